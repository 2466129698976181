// Spreadsheets: the members, a group's attendance, the donations and the follow-up cases, as .xlsx
// or CSV files (spreadsheet-files.js); member-import.js reads members back from such a file. Totals
// go on a sheet of their own, never into a column of the data. Everything runs on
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
import { openSheet } from "../frame/sheet-and-events.js";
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
import { donorShown } from "./donations.js";
import { byOpenedNewestFirst } from "./follow-up.js";
import { amountCell, codeCell, dateCell, percentCell, sheetOf } from "./sheet-cells.js";
import { chosenFileKind, downloadAndClose, fileKindFieldHTML } from "./spreadsheet-files.js";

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
    return c && c.held ? percentCell(Math.round((100 * c.present) / c.held)) : "";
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
      asText(m.name),
      asText(cls ? cls.name : ""),
      asText(cls ? cls.stage : ""),
      asText(family ? family.name : ""),
      asText(m.gender),
      codeCell(m.phone),
      dateCell(m.birth),
      asText(m.address),
      asText(m.notes),
      presence(m),
      streaks.get(m.id) || 0,
    ]);
  });
  return rows;
}

// A sheet that asks only for the kind of file, for the files that need nothing else.
function offerFile(title, what, sheets) {
  openSheet(
    title,
    fileKindFieldHTML(),
    function (host) {
      $("#xSave", host).addEventListener("click", function (e) {
        downloadAndClose(e.currentTarget, what, "", sheets(), chosenFileKind(host));
      });
    },
    sheetActionsHTML("xSave", "تنزيل"),
  );
}

ACTIONS.exportMembers = function () {
  offerFile("شيت المخدومين", "مخدومين", function () {
    return [sheetOf("المخدومين", memberRows())];
  });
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

// A day of twin meetings is one column, with their marks together. The counts of each meeting go
// on a second sheet, a row a meeting.
export function attendanceSheets(type, groupId, from, to) {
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
    var pct = meetings.length ? percentCell(Math.round((100 * own.p) / meetings.length)) : "";
    rows.push([asText(m.name)].concat(marks, [own.p, own.a, own.e, pct]));
  });
  var counts = [["التاريخ", "حاضر", "غايب", "بعذر"]].concat(
    meetings.map(function (mt, i) {
      var c = perMeeting[i];
      return [dateCell(mt.date), c.p, c.a, c.e];
    }),
  );
  return [sheetOf("الحضور", rows), sheetOf("إجمالي كل اجتماع", counts)];
}

export function attendanceRows(type, groupId, from, to) {
  return attendanceSheets(type, groupId, from, to)[0].rows;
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
      periodFieldsHTML("x", addDays(today, -7 * RECENT_WEEKS), today) +
      fileKindFieldHTML(),
    function (host) {
      $("#xSave", host).addEventListener("click", function (e) {
        var button = e.currentTarget;
        var pick = inputValue("xGroup", host);
        var bar = pick.indexOf("|");
        var type = pick.slice(0, bar);
        var groupId = pick.slice(bar + 1);
        var named = choices.filter(function (c) {
          return c[0] === pick;
        })[0];
        var sheets = attendanceSheets(
          type,
          groupId,
          inputValue("xFrom", host),
          inputValue("xTo", host),
        );
        downloadAndClose(button, "حضور", named ? named[1] : "", sheets, chosenFileKind(host));
      });
    },
    sheetActionsHTML("xSave", "تنزيل"),
  );
};

// Donations over a period; the totals of each type and of all go on a second sheet, so that the
// amount column sums to the total.
export function donationSheets(from, to) {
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
    var total = totals.get(type) || { count: 0, amount: 0 };
    totals.set(type, { count: total.count + 1, amount: round2(total.amount + amount) });
    rows.push([
      codeCell(d.no),
      dateCell(d.date),
      asText(donorShown(d, byId)),
      type,
      asText(d.method),
      amountCell(amount),
    ]);
  });
  var byType = [["النوع", "عدد التبرعات", "المبلغ"]];
  totals.forEach(function (total, type) {
    byType.push([type, total.count, amountCell(total.amount)]);
  });
  byType.push(["الإجمالي", list.length, amountCell(round2(donTotal(list)))]);
  return [sheetOf("التبرعات", rows), sheetOf("الإجمالي حسب النوع", byType, 1)];
}

export function donationRows(from, to) {
  return donationSheets(from, to)[0].rows;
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
    ) + fileKindFieldHTML(),
    function (host) {
      $("#xSave", host).addEventListener("click", function (e) {
        var button = e.currentTarget;
        var sheets = donationSheets(inputValue("xFrom", host), inputValue("xTo", host));
        downloadAndClose(button, "تبرعات", "", sheets, chosenFileKind(host));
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
        asText(member ? member.name : "مخدوم محذوف"),
        asText(c.reason),
        asText(FSTAT[caseState(c.status)].label),
        dateCell(c.openedAt),
        dateCell(c.lastAt),
        dateCell(c.nextAt),
        asText(servant ? servant.name : ""),
        log,
      ]);
    });
  return rows;
}

ACTIONS.exportFollow = function () {
  offerFile("شيت الافتقاد", "افتقاد", function () {
    return [sheetOf("الافتقاد", followRows())];
  });
};
