import { newestTrendHTML } from "../figures/attendance-trends.js";
import {
  bdText,
  birthdaysThisMonth,
  donTotal,
  followThreshold,
  groupName,
  lateFollows,
  meetingsNewestFirst,
  monthDons,
  needsFollow,
  rosterCounter,
} from "../figures/figures.js";
import { countedText, esc, fmtDay, money } from "../format/format.js";
import { NOUN, emptyHTML, pctBadge } from "../format/markup.js";
import { icon } from "../format/toast-and-icons.js";
import { SCREENS } from "../frame/frame.js";
import { drawnLaterHTML } from "../frame/long-lists.js";
import { newProgramHTML } from "../frame/new-program.js";
import { activeRecords } from "../record/archived.js";
import { todayISO } from "../record/lookups.js";
import { state } from "../record/record.js";
import { birthdayButtonHTML, birthdaysThisWeek } from "./messages.js";

SCREENS.home = function () {
  // One order of the meetings and one count of the rosters serve the newest meetings and the
  // newest one's change against those before it.
  var ordered = meetingsNewestFirst();
  var statsOf = rosterCounter();
  var recent = ordered.slice(0, 3);
  var recentStats = recent.map(statsOf);
  var newest = recent[0];
  var newestStats = recentStats[0];
  var openCount = state.followups.filter(function (f) {
    return f && f.status !== "done";
  }).length;
  var late = lateFollows();
  var dons = monthDons(todayISO().slice(0, 7));

  var html =
    '<div class="page-head"><div><h1 class="page-title">أهلاً بيك</h1><div class="page-sub">' +
    esc(fmtDay(todayISO())) +
    '</div></div><button class="btn sm" data-act="newMeeting">' +
    icon("plus") +
    " حضور</button></div>";
  html += newProgramHTML();

  html +=
    '<div class="stats">' +
    statTile(
      "b1",
      "المخدومين",
      String(activeRecords(state.members).length),
      countedText(activeRecords(state.servants).length, NOUN.servant),
      "",
    ) +
    statTile(
      "b2",
      "حضور آخر اجتماع",
      newestStats ? newestStats.pct + "%" : "—",
      newest ? groupName(newest) : "مفيش اجتماعات",
      "",
      newestTrendHTML(newest, ordered, statsOf),
    ) +
    statTile("b4", "افتقاد مفتوح", String(openCount), late.length + " متأخر", "") +
    statTile(
      "b3",
      "تبرعات الشهر",
      money(donTotal(dons)),
      countedText(dons.length, NOUN.donation),
      "font-size:16px",
    ) +
    "</div>";

  html +=
    '<div class="quick">' +
    quickButton("check", "تسجيل حضور", 'data-act="newMeeting"') +
    quickButton("heart", "افتقاد جديد", 'data-act="newFollow"') +
    quickButton("card", "تسجيل تبرع", 'data-act="newDonation"') +
    quickButton("users", "المخدومين", 'data-act="go" data-screen="members"') +
    "</div>";

  html += homeAlertsHTML();

  html +=
    '<div class="card"><div class="card-h"><div class="card-t">آخر الاجتماعات</div>' +
    '<button class="card-a" data-act="go" data-screen="att">الكل ' +
    icon("back") +
    "</button></div>";
  if (!recent.length) {
    html += emptyHTML("check", "لسه مفيش اجتماعات — سجّل أول حضور");
  } else {
    html +=
      '<div class="list">' +
      recent
        .map(function (mt, i) {
          var s = recentStats[i];
          return (
            '<div class="item" role="button" tabindex="0" data-act="openMeeting" data-id="' +
            esc(mt.id) +
            '">' +
            '<div class="row between"><div class="t ellip grow">' +
            esc(mt.type) +
            " — " +
            esc(groupName(mt)) +
            "</div>" +
            pctBadge(s.pct) +
            "</div>" +
            '<div class="s">' +
            esc(fmtDay(mt.date)) +
            " · حاضر " +
            s.p +
            " · غايب " +
            s.a +
            " · بعذر " +
            s.e +
            "</div></div>"
          );
        })
        .join("") +
      "</div>";
  }
  return html + "</div>";
};

var ALERTS_HEAD =
  '<div class="card alerts"><div class="card-h"><div class="card-t">تنبيهات الخدمة</div></div>';

// Whether the last drawing found members who need a visit; null before the first.
var needsRowSeen = null;
// The height of that row: two lines (22.5 and 18 px, app.css sets their line height) beside a
// 40 px icon, 11 px above and below, and its rule.
var NEEDS_ROW_PX = 63;

function needsRowHTML() {
  var needs = needsFollow();
  needsRowSeen = needs.length > 0;
  if (!needs.length) return "";
  return alertRow(
    "bell",
    "var(--danger-bg)",
    "var(--danger)",
    needs.length + " محتاجين افتقاد",
    "غايبين " + countedText(followThreshold(), NOUN.times) + " ورا بعض",
    true,
  );
}

// The alerts card. The members who need a visit walk every meeting and every member, so their
// row follows in the next task, in room kept for it: room for one row when the last drawing had
// it (before the first, when the service has meetings at all, without which no one is away), so
// the cards below do not jump when it comes. The other rows are cheap and drawn at once; a card
// left without rows hides itself (app.css).
function homeAlertsHTML() {
  var late = lateFollows();
  var birthdays = birthdaysThisMonth();
  // This week's birthdays may reach into next month, whose list the row shows when this month's
  // is empty.
  var soon = birthdaysThisWeek(birthdays);
  var expectNeeds = needsRowSeen === null ? state.meetings.length > 0 : needsRowSeen;
  var html = "";
  // Expecting no card at all: the box follows all the same, and holds the whole card should the
  // row come after all.
  if (!expectNeeds && !late.length && !birthdays.length && !soon.length) {
    return drawnLaterHTML(function () {
      var row = needsRowHTML();
      return row ? ALERTS_HEAD + row + "</div>" : "";
    }, 0);
  }
  html += ALERTS_HEAD + drawnLaterHTML(needsRowHTML, expectNeeds ? NEEDS_ROW_PX : 0);
  if (late.length) {
    html += alertRow(
      "clock",
      "var(--warn-bg)",
      "var(--warn)",
      late.length + " افتقاد متأخر",
      "فات ميعاده — محتاج متابعة",
      true,
    );
  }
  if (birthdays.length || soon.length) {
    var shown = birthdays.length
      ? birthdays
      : soon.map(function (entry) {
          return entry.member;
        });
    var named = shown
      .slice(0, 4)
      .map(function (m) {
        return m.name + " — " + bdText(m);
      })
      .join(" · ");
    html += alertRow(
      "cake",
      "#efe8fb",
      "#6a3fb8",
      (birthdays.length ? "أعياد ميلاد الشهر (" : "أعياد ميلاد الأسبوع (") + shown.length + ")",
      named,
      false,
      birthdayButtonHTML(soon),
    );
  }
  html += "</div>";
  return html;
}

function statTile(style, label, value, small, valueStyle, moreHTML) {
  return (
    '<div class="stat ' +
    style +
    '"><div class="lbl">' +
    esc(label) +
    '</div><div class="val"' +
    (valueStyle ? ' style="' + valueStyle + '"' : "") +
    ">" +
    esc(value) +
    '</div><div class="sub">' +
    esc(small) +
    "</div>" +
    (moreHTML || "") +
    "</div>"
  );
}

function quickButton(iconName, label, attrs) {
  return (
    "<button " +
    attrs +
    '><span class="qi">' +
    icon(iconName) +
    "</span>" +
    esc(label) +
    "</button>"
  );
}

// The icon carries its own colour: the row styles would paint every icon in the brand colour.
function alertRow(iconName, background, colour, title, line, opensFollow, endHTML) {
  var open = opensFollow
    ? '<button class="setrow" data-act="go" data-screen="follow">'
    : '<div class="setrow" style="align-items:flex-start">';
  var tinted = icon(iconName).replace("<svg", '<svg style="color:' + colour + '"');
  return (
    open +
    '<span class="btn-ic" style="background:' +
    background +
    '">' +
    tinted +
    '</span><div class="grow">' +
    '<div class="b">' +
    esc(title) +
    '</div><div class="xs muted">' +
    esc(line) +
    "</div></div>" +
    (endHTML || "") +
    (opensFollow ? icon("back") + "</button>" : "</div>")
  );
}
