// The member's attendance month by month as an inline SVG chart on the profile, in shapes that
// read in black and white (solid, hatched and outlined bars), each month's figures also written as
// numbers; and its printed copy.

import { memberMonthly } from "../figures/attendance-trends.js";
import { countedText, esc, isoHTML } from "../format/format.js";
import { NOUN } from "../format/markup.js";
import { icon } from "../format/toast-and-icons.js";
import { ACTIONS } from "../frame/frame.js";
import { drawnLaterHTML } from "../frame/long-lists.js";
import { mem } from "../record/lookups.js";
import { AR_M } from "../record/record.js";
import { groupShown } from "./members.js";
import { monthName } from "./printed-lists.js";
import { docFootHTML, docHead, printDoc } from "./printing.js";

var chartIds = 0;

// The fills of the three marks, told apart without colour: solid, hatched, outlined.
function markPatternsHTML(id) {
  return (
    '<defs><pattern id="' +
    id +
    '" width="4" height="4" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">' +
    '<rect width="4" height="4" fill="#fff"/><line x1="0" y1="0" x2="0" y2="4" stroke="#8a5a00" stroke-width="2.2"/>' +
    "</pattern></defs>"
  );
}
function markFill(mark, patternId) {
  if (mark === "p") return 'fill="#1d6b4a"';
  if (mark === "e") return 'fill="url(#' + patternId + ')" stroke="#8a5a00" stroke-width="0.8"';
  return 'fill="#fff" stroke="#b42318" stroke-width="1.2"';
}

function legendHTML(patternId) {
  var swatch = function (mark, label) {
    return (
      '<span class="legend-i"><svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">' +
      (mark === "e" ? markPatternsHTML(patternId + "l") : "") +
      '<rect x="1" y="1" width="10" height="10" ' +
      markFill(mark, patternId + "l") +
      "/></svg>" +
      esc(label) +
      "</span>"
    );
  };
  return (
    '<div class="legend xs muted">' +
    swatch("p", "حاضر") +
    swatch("e", "بعذر") +
    swatch("a", "غايب") +
    "</div>"
  );
}

// Twelve stacked bars, the oldest month at the right as Arabic reads; each bar's height is the
// month's meetings, its parts present, excused and absent from the bottom, with the count of
// presents over meetings written under it.
function monthlyChartHTML(months) {
  var id = "mk" + ++chartIds;
  var top = 1;
  months.forEach(function (m) {
    if (m.held > top) top = m.held;
  });
  var width = 360;
  var height = 150;
  var base = 112;
  var slot = width / months.length;
  var bar = slot * 0.6;
  var scale = 96 / top;
  var shapes = "";
  months.forEach(function (m, i) {
    var x = width - (i + 1) * slot + (slot - bar) / 2;
    var y = base;
    shapes +=
      '<g class="bar" data-month="' +
      m.month +
      '" data-p="' +
      m.p +
      '" data-e="' +
      m.e +
      '" data-a="' +
      m.a +
      '" data-held="' +
      m.held +
      '">';
    if (m.held) {
      shapes +=
        '<rect x="' +
        x.toFixed(1) +
        '" y="' +
        (base - m.held * scale).toFixed(1) +
        '" width="' +
        bar.toFixed(1) +
        '" height="' +
        (m.held * scale).toFixed(1) +
        '" fill="none" stroke="#9aa9b4" stroke-dasharray="2 2"/>';
    }
    ["p", "e", "a"].forEach(function (mark) {
      if (!m[mark]) return;
      var h = m[mark] * scale;
      y -= h;
      shapes +=
        '<rect x="' +
        x.toFixed(1) +
        '" y="' +
        y.toFixed(1) +
        '" width="' +
        bar.toFixed(1) +
        '" height="' +
        h.toFixed(1) +
        '" ' +
        markFill(mark, id) +
        "/>";
    });
    var middle = (x + bar / 2).toFixed(1);
    shapes +=
      '<text x="' +
      middle +
      '" y="126" font-size="9" text-anchor="middle" fill="#132a35">' +
      (m.held ? m.p + "/" + m.held : "—") +
      "</text>" +
      '<text x="' +
      middle +
      '" y="140" font-size="8.5" text-anchor="middle" fill="#41586a">' +
      esc(AR_M[Number(m.month.slice(5, 7)) - 1] || m.month) +
      "</text></g>";
  });
  return (
    '<svg class="chart-svg" viewBox="0 0 ' +
    width +
    " " +
    height +
    '" role="img" aria-label="الحضور شهر بشهر">' +
    markPatternsHTML(id) +
    '<line x1="0" y1="' +
    base +
    '" x2="' +
    width +
    '" y2="' +
    base +
    '" stroke="#132a35" stroke-width="1"/>' +
    shapes +
    "</svg>" +
    legendHTML(id)
  );
}

export function memberChartCardHTML(member) {
  var months = memberMonthly(member);
  var held = 0;
  var present = 0;
  months.forEach(function (m) {
    held += m.held;
    present += m.p;
  });
  return (
    '<div class="card chart" id="memberChart"><div class="card-h"><div class="card-t">الحضور آخر ١٢ شهر</div>' +
    '<div class="xs muted grow">' +
    (held ? "حضر " + present + " من " + countedText(held, NOUN.meeting) : "") +
    "</div>" +
    (held
      ? '<button class="card-a" data-act="printMemberChart" data-id="' +
        esc(member.id) +
        '">' +
        icon("print") +
        "طباعة</button>"
      : "") +
    "</div>" +
    (held
      ? drawnLaterHTML(function () {
          // A region that scrolls on a narrow screen is reached by the keyboard too.
          return (
            '<div class="chart-scroll" tabindex="0" role="region" aria-label="الحضور شهر بشهر">' +
            monthlyChartHTML(months) +
            "</div>"
          );
        }, 180)
      : '<div class="muted small">مفيش اجتماعات في آخر ١٢ شهر</div>') +
    "</div>"
  );
}

// The member's months on paper: the chart and the same figures as a table.
ACTIONS.printMemberChart = function (el) {
  var member = mem(el.dataset.id);
  if (!member) return;
  var months = memberMonthly(member);
  var group = groupShown(member);
  printDoc(
    docHead(
      "حضور المخدوم آخر ١٢ شهر",
      isoHTML(member.name) + (group ? " · " + isoHTML(group) : ""),
    ) +
      '<div class="chart">' +
      monthlyChartHTML(months) +
      "</div>" +
      "<table><thead><tr><th>الشهر</th><th>حاضر</th><th>بعذر</th><th>غايب</th><th>مسجلش</th><th>الاجتماعات</th></tr></thead><tbody>" +
      months
        .slice()
        .reverse()
        .map(function (m) {
          return (
            "<tr><td>" +
            esc(monthName(m.month)) +
            "</td><td>" +
            m.p +
            "</td><td>" +
            m.e +
            "</td><td>" +
            m.a +
            "</td><td>" +
            (m.held - m.p - m.e - m.a) +
            "</td><td>" +
            m.held +
            "</td></tr>"
          );
        })
        .join("") +
      "</tbody></table>" +
      docFootHTML("توقيع الخادم: "),
  );
};
