// Spreadsheets: the members, a group's attendance, the donations and the follow-up cases as CSV
// files (csv-files.js); member-import.js reads members back from such a file. Everything runs on
// the device, on the records it holds: a servant's device holds only what the server lets the
// servant see, so his files hold no more.

import {
  absenceStreaks,
  byDateNewestFirst,
  donTotal,
  groupMembers,
  ownMark,
  rosterOfMeeting,
} from "../figures/figures.js";
import { countedMeetings } from "../figures/twin-sets.js";
import { $, addDays, num, round2 } from "../format/format.js";
import {
  MARK_BADGE,
  NO_MARK_BADGE,
  caseState,
  classLabel,
  fieldHTML,
  inputHTML,
  inputValue,
  pairHTML,
  selectHTML,
  sheetActionsHTML,
  sortedByName,
} from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { ACTIONS, UI } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { activeRecords } from "../record/archived.js";
import {
  MT_CLASS,
  MT_FAMILY,
  asText,
  clsOf,
  famOf,
  hasOwn,
  mem,
  refText,
  svt,
  todayISO,
} from "../record/lookups.js";
import { FSTAT, state } from "../record/record.js";
import { csvPhone, csvText, downloadCSV, fileName } from "./csv-files.js";
import { donorShown } from "./donations.js";
import { byOpenedNewestFirst } from "./follow-up.js";

// Members
export var MEMBER_COLUMNS = [
  "الاسم",
  "الفصل",
  "المرحلة",
  "الأسرة",
  "النوع",
  "الموبايل",
  "تاريخ الميلاد",
  "العنوان",
  "ملاحظات",
  "نسبة الحضور آخر 12 أسبوع",
  "الغياب المتتالي",
];
var RECENT_WEEKS = 12;

// Each member's share of present marks among the meetings of the last twelve weeks whose roster
// holds the member, from one pass over those meetings' rosters.
function recentPresence(members) {
  var since = addDays(todayISO(), -7 * RECENT_WEEKS);
  var rosterOf = rosterOfMeeting();
  var counts = new Map();
  countedMeetings(state.meetings).forEach(function (mt) {
    if (!mt || asText(mt.date) < since) return;
    var att = mt.att && typeof mt.att === "object" ? mt.att : {};
    rosterOf(mt).forEach(function (m) {
      var c = counts.get(m);
      if (!c) counts.set(m, (c = { held: 0, present: 0 }));
      c.held++;
      if (hasOwn(att, m.id) && att[m.id] === "p") c.present++;
    });
  });
  return function (member) {
    var c = counts.get(member);
    return c && c.held ? Math.round((100 * c.present) / c.held) : "";
  };
}

// The current members, as the members screen and home count them: an archived member stays out
// (a file read back in would otherwise bring him back as a current member).
export function memberRows() {
  var members = sortedByName(activeRecords(state.members));
  var presence = recentPresence(members);
  var streaks = absenceStreaks();
  var rows = [MEMBER_COLUMNS];
  members.forEach(function (m) {
    var cls = m.classId ? clsOf(m.classId) : null;
    var family = m.familyId ? famOf(m.familyId) : null;
    rows.push([
      csvText(m.name),
      csvText(cls ? cls.name : ""),
      csvText(cls ? cls.stage : ""),
      csvText(family ? family.name : ""),
      csvText(m.gender),
      csvPhone(m.phone),
      csvText(m.birth),
      csvText(m.address),
      csvText(m.notes),
      presence(m),
      streaks.get(m.id) || 0,
    ]);
  });
  return rows;
}

ACTIONS.exportMembers = function () {
  downloadCSV(fileName("مخدومين"), memberRows());
};

// Attendance of one class or family over a period
function groupChoices() {
  var choices = [];
  state.classes.forEach(function (c) {
    if (c) choices.push([MT_CLASS + "|" + asText(c.id), classLabel(c)]);
  });
  state.families.forEach(function (f) {
    if (f) choices.push([MT_FAMILY + "|" + asText(f.id), asText(f.name)]);
  });
  return choices;
}

// A day of twin meetings is one column, with their marks together.
export function attendanceRows(type, groupId, from, to) {
  var meetings = state.meetings
    .filter(function (mt) {
      var day = asText(mt && mt.date);
      return (
        mt &&
        mt.type === type &&
        refText(mt.groupId) === refText(groupId) &&
        (!from || day >= from) &&
        (!to || day <= to)
      );
    })
    .sort(byDateNewestFirst)
    .reverse();
  meetings = countedMeetings(meetings);
  // The first meeting's roster holds the members archived during the period.
  var members = sortedByName(groupMembers(type, groupId, meetings[0]));
  var head = ["الاسم"].concat(
    meetings.map(function (mt) {
      return asText(mt.date);
    }),
    ["حاضر", "غايب", "بعذر", "النسبة"],
  );
  var perMeeting = meetings.map(function () {
    return { p: 0, a: 0, e: 0 };
  });
  var rows = [head];
  members.forEach(function (m) {
    var own = { p: 0, a: 0, e: 0 };
    var marks = meetings.map(function (mt, i) {
      var mark = ownMark(mt, m.id);
      if (!hasOwn(MARK_BADGE, mark)) return NO_MARK_BADGE[0];
      own[mark]++;
      perMeeting[i][mark]++;
      return MARK_BADGE[mark][0];
    });
    var pct = meetings.length ? Math.round((100 * own.p) / meetings.length) : "";
    rows.push([csvText(m.name)].concat(marks, [own.p, own.a, own.e, pct]));
  });
  [
    ["p", "إجمالي الحاضرين"],
    ["a", "إجمالي الغايبين"],
    ["e", "إجمالي بعذر"],
  ].forEach(function (line) {
    rows.push(
      [line[1]].concat(
        perMeeting.map(function (c) {
          return c[line[0]];
        }),
        ["", "", "", ""],
      ),
    );
  });
  return rows;
}

function periodFieldsHTML(prefix, from, to) {
  return pairHTML(
    fieldHTML("من", inputHTML(prefix + "From", from, { type: "date", num: true }), "grow"),
    fieldHTML("لحد", inputHTML(prefix + "To", to, { type: "date", num: true }), "grow"),
  );
}

ACTIONS.exportAttendance = function () {
  var choices = groupChoices();
  if (!choices.length) {
    toast("مفيش فصول ولا أسر", true);
    return;
  }
  var today = todayISO();
  openSheet(
    "شيت الحضور",
    fieldHTML("الفصل أو الأسرة", selectHTML("xGroup", choices, choices[0][0])) +
      periodFieldsHTML("x", addDays(today, -7 * RECENT_WEEKS), today),
    function (host) {
      $("#xSave", host).addEventListener("click", function () {
        var pick = inputValue("xGroup", host);
        var bar = pick.indexOf("|");
        var type = pick.slice(0, bar);
        var groupId = pick.slice(bar + 1);
        var named = choices.filter(function (c) {
          return c[0] === pick;
        })[0];
        var rows = attendanceRows(
          type,
          groupId,
          inputValue("xFrom", host),
          inputValue("xTo", host),
        );
        downloadCSV(fileName("حضور", named ? named[1] : ""), rows);
        closeSheet();
      });
    },
    sheetActionsHTML("xSave", "تنزيل"),
  );
};

// Donations over a period, with the totals of each type
export function donationRows(from, to) {
  var list = state.donations
    .filter(function (d) {
      var day = asText(d && d.date);
      return d && (!from || day >= from) && (!to || day <= to);
    })
    .sort(byDateNewestFirst)
    .reverse();
  var byId = new Map();
  state.members.forEach(function (m) {
    if (m && !byId.has(m.id)) byId.set(m.id, m);
  });
  var rows = [["رقم الإيصال", "التاريخ", "المتبرع", "النوع", "طريقة الدفع", "المبلغ"]];
  var totals = new Map();
  list.forEach(function (d) {
    var amount = round2(num(d.amount));
    var type = asText(d.type);
    totals.set(type, round2((totals.get(type) || 0) + amount));
    rows.push([
      csvText(d.no),
      csvText(d.date),
      csvText(donorShown(d, byId)),
      csvText(type),
      csvText(d.method),
      amount,
    ]);
  });
  rows.push([]);
  rows.push(["الإجمالي حسب النوع", "", "", "", "", ""]);
  totals.forEach(function (total, type) {
    rows.push(["", "", "", csvText(type), "", total]);
  });
  rows.push(["الإجمالي", "", "", "", "", round2(donTotal(list))]);
  return rows;
}

// The last day of a month given as YYYY-MM.
function monthEnd(month) {
  var parts = asText(month).split("-");
  return new Date(Date.UTC(Number(parts[0]), Number(parts[1]), 0)).toISOString().slice(0, 10);
}

// The period starts as the month the donations screen shows, up to today.
ACTIONS.exportDonations = function () {
  var month = asText(UI.donMonth) || todayISO().slice(0, 7);
  openSheet(
    "شيت التبرعات",
    periodFieldsHTML(
      "x",
      month + "-01",
      monthEnd(month) < todayISO() ? monthEnd(month) : todayISO(),
    ),
    function (host) {
      $("#xSave", host).addEventListener("click", function () {
        var rows = donationRows(inputValue("xFrom", host), inputValue("xTo", host));
        downloadCSV(fileName("تبرعات"), rows);
        closeSheet();
      });
    },
    sheetActionsHTML("xSave", "تنزيل"),
  );
};

// Follow-up cases
export function followRows() {
  var rows = [
    ["المخدوم", "السبب", "الحالة", "اتفتح", "آخر تواصل", "الميعاد الجاي", "المسؤول", "السجل"],
  ];
  state.followups
    .filter(Boolean)
    .sort(byOpenedNewestFirst)
    .forEach(function (c) {
      var member = mem(c.memberId);
      var servant = c.assignee ? svt(c.assignee) : null;
      var log = (Array.isArray(c.log) ? c.log : [])
        .map(function (entry) {
          return (
            asText(entry && entry.at) +
            " " +
            asText(entry && entry.by) +
            ": " +
            asText(entry && entry.text)
          );
        })
        .join("\n");
      rows.push([
        csvText(member ? member.name : "مخدوم محذوف"),
        csvText(c.reason),
        csvText(FSTAT[caseState(c.status)].label),
        csvText(c.openedAt),
        csvText(c.lastAt),
        csvText(c.nextAt),
        csvText(servant ? servant.name : ""),
        csvText(log),
      ]);
    });
  return rows;
}

ACTIONS.exportFollow = function () {
  downloadCSV(fileName("افتقاد"), followRows());
};
