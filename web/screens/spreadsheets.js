// Spreadsheets: the members, a group's attendance, the donations and the follow-up cases as CSV
// files that Excel and LibreOffice open with the Arabic intact (UTF-8 with a byte-order mark), and
// members read back from such a file. Everything runs on the device, on the records it holds: a
// servant's device holds only what the server lets the servant see, so his files hold no more.
//
// A text cell that starts with "=", "+", "-", "@", a tab or a carriage return (or with an
// apostrophe, so that the rule reads back exactly) is written after an apostrophe, so that a
// spreadsheet shows it as text instead of running it. A phone of digits is written after a tab, so
// that the spreadsheet keeps it as text with its leading zero.

import {
  absenceStreaks,
  byDateNewestFirst,
  donTotal,
  groupMembers,
  ownMark,
  rosterOfMeeting,
} from "../figures/figures.js";
import { countedMeetings } from "../figures/twin-sets.js";
import {
  $,
  addDays,
  asciiDigits,
  countedText,
  digits,
  esc,
  foldText,
  isoHTML,
  ltrHTML,
  num,
  round2,
  uid,
} from "../format/format.js";
import {
  MARK_BADGE,
  NOUN,
  NO_MARK_BADGE,
  caseState,
  classLabel,
  downloadFile,
  fieldHTML,
  inputHTML,
  inputValue,
  pairHTML,
  removeRecord,
  selectHTML,
  sheetActionsHTML,
  sortedByName,
  trimmed,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, UI, render } from "../frame/frame.js";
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
import { FSTAT, save, state } from "../record/record.js";
import { donorShown } from "./donations.js";
import { byOpenedNewestFirst } from "./follow-up.js";

var CSV_BOM = "\uFEFF";
var CSV_RISKY_START = /^[=+\-@\t\r']/;

export function csvText(value) {
  var text = asText(value);
  return CSV_RISKY_START.test(text) ? "'" + text : text;
}
function csvPhone(value) {
  var text = asText(value).trim();
  return /^[0-9][0-9 ]*$/.test(text) ? "\t" + text : csvText(text);
}
// Numbers that the service computed are written as they are, so that sums work in the spreadsheet.
function csvField(cell) {
  var text = typeof cell === "number" ? String(cell) : asText(cell);
  return /[",\r\n]/.test(text) || /^\s|\s$/.test(text)
    ? '"' + text.replace(/"/g, '""') + '"'
    : text;
}
export function csvTable(rows) {
  return (
    CSV_BOM +
    rows
      .map(function (row) {
        return row.map(csvField).join(",");
      })
      .join("\r\n") +
    "\r\n"
  );
}

// Rows of fields from CSV text (quotes, doubled quotes, CRLF or LF, a leading byte-order mark).
export function csvRows(text) {
  var s = asText(text);
  if (s.charAt(0) === CSV_BOM) s = s.slice(1);
  var rows = [];
  var row = [];
  var field = "";
  var quoted = false;
  for (var i = 0; i < s.length; i++) {
    var c = s.charAt(i);
    if (quoted) {
      if (c !== '"') field += c;
      else if (s.charAt(i + 1) === '"') {
        field += '"';
        i++;
      } else quoted = false;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && s.charAt(i + 1) === "\n") i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else field += c;
  }
  if (field !== "" || row.length) {
    row.push(field);
    rows.push(row);
  }
  return rows.filter(function (r) {
    return r.some(function (f) {
      return f.trim() !== "";
    });
  });
}
// A written text cell back to the text it holds.
function csvValue(field) {
  var text = asText(field);
  if (text.charAt(0) === "'" && CSV_RISKY_START.test(text.slice(1))) text = text.slice(1);
  return text.trim();
}

function fileDay() {
  return todayISO();
}
export function fileName(what, detail) {
  var parts = [what];
  if (detail)
    parts.push(
      asText(detail)
        .replace(/[\\/:*?"<>|\s]+/g, " ")
        .trim(),
    );
  parts.push(fileDay());
  return parts.join("-") + ".csv";
}

export function downloadCSV(name, rows) {
  downloadFile(new Blob([csvTable(rows)], { type: "text/csv;charset=utf-8" }), name);
  toast("اتنزل الملف " + name);
}

export function exportButtonHTML(act, title) {
  return (
    '<button class="btn-ic" data-act="' +
    act +
    '" title="' +
    esc(title) +
    '" aria-label="' +
    esc(title) +
    '">' +
    icon("download") +
    "</button>"
  );
}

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

// Reading members back: the members file's columns by their heads, the class and family by name.
// Nothing is stored until the preview's button is pressed.
function nameKey(name, phone) {
  return foldText(name).replace(/\s+/g, " ").trim() + "|" + digits(phone);
}
function byName(list) {
  var found = new Map();
  list.forEach(function (r) {
    var key = r ? trimmed(r.name) : "";
    if (key && !found.has(key)) found.set(key, r);
  });
  return found;
}

// The gender words a file may carry, folded as search folds them (أنثى and انثي alike).
var IMPORT_GENDERS = new Map();
[
  ["مخدوم", ["مخدوم", "ذكر", "ولد", "m", "male"]],
  ["مخدومة", ["مخدومة", "أنثى", "بنت", "f", "female"]],
].forEach(function (entry) {
  entry[1].forEach(function (word) {
    IMPORT_GENDERS.set(foldText(word), entry[0]);
  });
});

// The member's gender from the file's cell: "" for a word it does not know. An empty cell is the
// form's first choice, as a member added by hand without choosing.
function importGender(cell) {
  var word = foldText(cell).trim();
  if (!word) return "مخدوم";
  return IMPORT_GENDERS.get(word) || "";
}

// A birth date as yyyy-mm-dd from yyyy-mm-dd, or from d/m/yyyy or d-m-yyyy (day first, as dates
// are written here), in either digit form; "" for anything else, or a day the calendar lacks.
function importDate(cell) {
  var text = asciiDigits(cell).trim();
  var parts = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(text);
  var year, month, day;
  if (parts) {
    year = Number(parts[1]);
    month = Number(parts[2]);
    day = Number(parts[3]);
  } else {
    parts = /^(\d{1,2})([-/])(\d{1,2})\2(\d{4})$/.exec(text);
    if (!parts) return "";
    day = Number(parts[1]);
    month = Number(parts[3]);
    year = Number(parts[4]);
  }
  var date = new Date(Date.UTC(year, month - 1, day));
  if (
    date.getUTCFullYear() !== year ||
    date.getUTCMonth() !== month - 1 ||
    date.getUTCDate() !== day
  )
    return "";
  return date.toISOString().slice(0, 10);
}

export function importPlan(rows) {
  var head = (rows[0] || []).map(csvValue);
  var col = function (name) {
    return head.indexOf(name);
  };
  if (col("الاسم") < 0) return { error: "الملف مفيهوش عمود «الاسم»", add: [], refused: [] };
  var classes = byName(state.classes);
  var families = byName(state.families);
  var seen = new Map();
  state.members.forEach(function (m) {
    if (m) seen.set(nameKey(m.name, m.phone), 0);
  });
  var plan = { error: "", add: [], refused: [] };
  for (var r = 1; r < rows.length; r++) {
    var get = function (name) {
      var i = col(name);
      return i < 0 ? "" : csvValue(rows[r][i]);
    };
    var line = r + 1;
    var name = get("الاسم");
    var className = get("الفصل");
    var familyName = get("الأسرة");
    var phone = digits(get("الموبايل"));
    var birthCell = get("تاريخ الميلاد");
    var birth = birthCell ? importDate(birthCell) : "";
    var genderCell = get("النوع");
    var gender = importGender(genderCell);
    var key = nameKey(name, phone);
    var why = "";
    if (!name) why = "الاسم ناقص";
    else if (className && !classes.has(className)) why = "الفصل «" + className + "» مش موجود";
    else if (familyName && !families.has(familyName)) why = "الأسرة «" + familyName + "» مش موجودة";
    else if (birthCell && !birth) why = "تاريخ الميلاد مش مفهوم";
    else if (!gender) why = "النوع «" + genderCell + "» مش مفهوم — اكتب ولد أو بنت";
    else if (seen.has(key))
      why = seen.get(key) ? "مكرر — زي سطر " + seen.get(key) : "مكرر — موجود في الخدمة";
    if (why) {
      plan.refused.push({ line: line, name: name, why: why });
      continue;
    }
    seen.set(key, line);
    plan.add.push({
      name: name,
      phone: phone,
      gender: gender,
      birth: birth,
      familyId: familyName ? families.get(familyName).id : "",
      classId: className ? classes.get(className).id : "",
      address: get("العنوان"),
      notes: get("ملاحظات"),
    });
  }
  return plan;
}

function importPreviewHTML(plan) {
  if (plan.error)
    return '<div class="small" style="color:var(--danger)">' + esc(plan.error) + "</div>";
  var html =
    '<div class="b mt8">هيتضاف ' +
    esc(countedText(plan.add.length, NOUN.member)) +
    '</div><div class="list" id="iAdd">' +
    plan.add
      .map(function (m) {
        var cls = m.classId ? clsOf(m.classId) : null;
        var family = m.familyId ? famOf(m.familyId) : null;
        var group = cls ? cls.name : family ? family.name : "";
        return (
          '<div class="item"><div class="t">' +
          esc(m.name) +
          '</div><div class="s">' +
          esc(m.gender) +
          " · " +
          (group ? isoHTML(group) + " · " : "") +
          (m.phone ? ltrHTML(m.phone) : "بدون رقم") +
          "</div></div>"
        );
      })
      .join("") +
    "</div>";
  if (plan.refused.length)
    html +=
      '<div class="b mt8">مش هيتضاف (' +
      plan.refused.length +
      ')</div><div class="list" id="iRefused">' +
      plan.refused
        .map(function (row) {
          return (
            '<div class="item"><div class="t">سطر ' +
            row.line +
            (row.name ? " — " + esc(row.name) : "") +
            '</div><div class="s">' +
            esc(row.why) +
            "</div></div>"
          );
        })
        .join("") +
      "</div>";
  return html;
}

ACTIONS.importMembers = function () {
  var plan = null;
  openSheet(
    "استيراد مخدومين من شيت",
    '<div class="small muted">ملف CSV بنفس أعمدة شيت المخدومين؛ الفصل والأسرة بالاسم.</div>' +
      fieldHTML("الملف", '<input class="inp" type="file" id="iFile" accept=".csv,text/csv">') +
      '<div id="iPreview"></div>',
    function (host) {
      var button = $("#iSave", host);
      button.disabled = true;
      $("#iFile", host).addEventListener("change", function (e) {
        var file = e.target.files && e.target.files[0];
        if (!file) return;
        file.text().then(function (text) {
          plan = importPlan(csvRows(text));
          $("#iPreview", host).innerHTML = importPreviewHTML(plan);
          button.disabled = !plan.add.length;
        });
      });
      button.addEventListener("click", function () {
        if (!plan || !plan.add.length) return;
        var at = Date.now();
        var added = plan.add.map(function (values) {
          return Object.assign({ id: uid("m"), at: at }, values);
        });
        Array.prototype.push.apply(state.members, added);
        if (!save([])) {
          added.forEach(function (m) {
            removeRecord(state.members, m);
          });
          return;
        }
        closeSheet();
        toast("اتضاف " + countedText(added.length, NOUN.member));
        render();
      });
    },
    sheetActionsHTML("iSave", "إضافة"),
  );
};

export function importButtonHTML() {
  return (
    '<button class="btn-ic" data-act="importMembers" title="استيراد من شيت" aria-label="استيراد من شيت">' +
    icon("upload") +
    "</button>"
  );
}
