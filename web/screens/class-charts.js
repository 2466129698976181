// Each class's attendance week by week on the reports screen as small inline SVG line charts, the
// classes that fell most, the period's sheet and the printed copy.

import { biggestFallers, classSeries, sharePct, signedPct } from "../figures/attendance-trends.js";
import { $, addDays, esc, fmtDate, ltrHTML } from "../format/format.js";
import { fieldHTML, inputHTML, inputValue, pairHTML, sheetActionsHTML } from "../format/markup.js";
import { icon } from "../format/toast-and-icons.js";
import { ACTIONS, UI, render } from "../frame/frame.js";
import { drawnLaterHTML } from "../frame/long-lists.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { todayISO } from "../record/lookups.js";
import { docFootHTML, docHead, printDoc } from "./printing.js";

// One small line chart a class, in few shapes so that forty of them stay cheap to lay out: the 0,
// 50 and 100 % rules, the line broken over weeks without a meeting, a dot a week with one, the
// newest week at the left; the first and last weeks named under it.
function weeklyLineHTML(weeks) {
  var width = 360;
  var topY = 8;
  var bottomY = 52;
  // Labels of 14.5 units stay above 12 px on a phone, where the chart is drawn some 308 px wide.
  var slot = weeks.length > 1 ? (width - 52) / (weeks.length - 1) : 0;
  var xOf = function (i) {
    return (weeks.length > 1 ? width - 10 - i * slot : width / 2).toFixed(1);
  };
  var yOf = function (pct) {
    return (bottomY - ((bottomY - topY) * pct) / 100).toFixed(1);
  };
  var line = "";
  var dots = "";
  var drawing = false;
  weeks.forEach(function (week, i) {
    if (week.pct === null) {
      drawing = false;
      return;
    }
    var at = xOf(i) + " " + yOf(week.pct);
    line += (drawing ? "L" : "M") + at;
    dots += "M" + at + "h0";
    drawing = true;
  });
  var label = function (i, anchor) {
    var start = weeks[i].start;
    return (
      '<text x="' +
      xOf(i) +
      '" y="70" font-size="14.5" text-anchor="' +
      anchor +
      '" fill="#41586a">' +
      start.slice(8, 10) +
      "/" +
      start.slice(5, 7) +
      "</text>"
    );
  };
  return (
    '<svg class="chart-svg" viewBox="0 0 ' +
    width +
    ' 74" role="img" aria-label="نسبة الحضور أسبوع بأسبوع">' +
    '<path d="M38 ' +
    yOf(0) +
    "H" +
    width +
    '" stroke="#132a35" stroke-width="0.8"/>' +
    '<path d="M38 ' +
    yOf(50) +
    "H" +
    width +
    "M38 " +
    yOf(100) +
    "H" +
    width +
    '" stroke="#9aa9b4" stroke-width="0.6" stroke-dasharray="3 3"/>' +
    '<text x="0" y="' +
    (Number(yOf(100)) + 5) +
    '" font-size="14.5" fill="#41586a">100%</text><text x="8" y="' +
    (Number(yOf(50)) + 5) +
    '" font-size="14.5" fill="#41586a">50%</text>' +
    (line ? '<path d="' + line + '" fill="none" stroke="#132a35" stroke-width="1.6"/>' : "") +
    (dots
      ? '<path d="' + dots + '" stroke="#132a35" stroke-width="5" stroke-linecap="round"/>'
      : "") +
    (weeks.length
      ? label(weeks.length - 1, "start") + (weeks.length > 1 ? label(0, "end") : "")
      : "") +
    "</svg>"
  );
}

// A class's weeks as text, newest last, for readers and the printed copy: "04/01 50%, ...".
function weekPoints(weeks) {
  return weeks
    .filter(function (week) {
      return week.pct !== null;
    })
    .map(function (week) {
      return week.start + ":" + week.pct;
    })
    .join(",");
}

export function trendPeriod() {
  var to = UI.trendTo || todayISO();
  var from = UI.trendFrom || addDays(to, -7 * 12 + 1);
  return from <= to ? { from: from, to: to } : { from: to, to: from };
}

function fallersHTML(fallers) {
  if (!fallers.length) return '<div class="muted small">مفيش فصل حضوره نزل</div>';
  return fallers
    .map(function (row) {
      return (
        '<div class="row between setrow faller" data-id="' +
        esc(row.cls.id) +
        '" data-change="' +
        row.change +
        '"><span class="grow">' +
        esc(row.cls.name) +
        '</span><span class="xs muted">من ' +
        ltrHTML(row.before + "%") +
        " لـ " +
        ltrHTML(row.now + "%") +
        "</span>" +
        '<span class="badge canceled">' +
        ltrHTML(signedPct(row.change)) +
        "</span></div>"
      );
    })
    .join("");
}

export function trendClassHTML(entry) {
  var mean = sharePct(
    entry.weeks.reduce(
      function (sum, w) {
        return { p: sum.p + w.p, total: sum.total + w.total };
      },
      { p: 0, total: 0 },
    ),
  );
  var points = weekPoints(entry.weeks);
  var latest = points ? ltrHTML(points.slice(points.lastIndexOf(":") + 1) + "%") : "";
  return (
    '<div class="trend-class" data-id="' +
    esc(entry.cls.id) +
    '" data-points="' +
    points +
    '"><div class="row between"><span class="b small">' +
    esc(entry.cls.name) +
    '</span><span class="xs muted">' +
    (mean === null
      ? "مفيش اجتماعات"
      : "آخر أسبوع " + latest + " · المتوسط " + ltrHTML(mean + "%")) +
    "</span></div>" +
    weeklyLineHTML(entry.weeks) +
    "</div>"
  );
}

// The reports' cards: the classes' weeks over the chosen period, and the classes that fell most.
// Their figures take a pass over every class meeting and forty charts take long to lay out, so the
// screen shows first, then the cards, then their figures and the charts a few classes a task.
var TREND_SLICE = 4;
var trendFill = { token: 0 };

export function classTrendCardsHTML() {
  return drawnLaterHTML(classTrendCardsNowHTML, 640);
}

function classTrendCardsNowHTML() {
  var period = trendPeriod();
  var token = ++trendFill.token;
  setTimeout(function () {
    fillTrend(token);
  }, 0);
  var waiting = '<div class="muted small trend-wait">بيحسب…</div>';
  return (
    '<div class="card chart" id="classTrend"><div class="card-h"><div class="card-t">حضور الفصول أسبوع بأسبوع</div>' +
    '<button class="card-a" data-act="printTrend">' +
    icon("print") +
    "طباعة</button></div>" +
    '<button class="btn sm gray mb8" data-act="trendPeriod">' +
    icon("clock") +
    "من " +
    esc(fmtDate(period.from)) +
    " لحد " +
    esc(fmtDate(period.to)) +
    "</button>" +
    '<div id="trendBody" data-token="' +
    token +
    '">' +
    waiting +
    "</div></div>" +
    '<div class="card"><div class="card-h"><div class="card-t">الفصول اللي حضورها نزل (آخر ٨ أسابيع عن الـ٨ اللي قبلها)</div></div>' +
    '<div id="fallBody">' +
    waiting +
    "</div></div>"
  );
}

function trendBox(token) {
  var box = document.getElementById("trendBody");
  return box && box.getAttribute("data-token") === String(token) ? box : null;
}

function fillTrend(token) {
  if (!trendBox(token)) return;
  var period = trendPeriod();
  var series = classSeries(period.from, period.to);
  var fall = document.getElementById("fallBody");
  if (fall) fall.innerHTML = fallersHTML(biggestFallers(series, 5));
  var box = trendBox(token);
  if (!series.length) {
    box.innerHTML = '<div class="muted small">مفيش فصول</div>';
    return;
  }
  var next = 0;
  var slice = function () {
    var target = trendBox(token);
    if (!target) return;
    var end = Math.min(next + TREND_SLICE, series.length);
    var html = series.slice(next, end).map(trendClassHTML).join("");
    if (next) target.insertAdjacentHTML("beforeend", html);
    else target.innerHTML = html;
    next = end;
    if (next < series.length) setTimeout(slice, 0);
    else target.setAttribute("data-done", "1");
  };
  // The figures in one task, the charts in the next ones.
  setTimeout(slice, 0);
}

ACTIONS.printTrend = function () {
  var period = trendPeriod();
  printDoc(
    docHead(
      "حضور الفصول أسبوع بأسبوع",
      esc(fmtDate(period.from)) + " — " + esc(fmtDate(period.to)),
    ) +
      '<div class="chart two">' +
      classSeries(period.from, period.to).map(trendClassHTML).join("") +
      "</div>" +
      docFootHTML("توقيع أمين الخدمة: "),
  );
};

// The period's own sheet: date fields cost too much layout to stand on the reports screen.
ACTIONS.trendPeriod = function () {
  var period = trendPeriod();
  openSheet(
    "فترة حضور الفصول",
    pairHTML(
      fieldHTML("من", inputHTML("tFrom", period.from, { type: "date", num: true }), "grow"),
      fieldHTML("لحد", inputHTML("tTo", period.to, { type: "date", num: true }), "grow"),
    ),
    function (host) {
      $("#tSave", host).addEventListener("click", function () {
        UI.trendFrom = inputValue("tFrom", host) || period.from;
        UI.trendTo = inputValue("tTo", host) || period.to;
        closeSheet();
        render();
      });
    },
    sheetActionsHTML("tSave", "عرض"),
  );
};
