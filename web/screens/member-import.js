// Reading members back from a spreadsheet, an .xlsx workbook's first sheet or a CSV file: the
// members file's columns by their heads, the class and family by name. Nothing is stored until the
// preview's button is pressed; a file that cannot be read says why in one sentence.

import {
  $,
  asciiDigits,
  countedText,
  digits,
  esc,
  foldText,
  isoHTML,
  ltrHTML,
  uid,
} from "../format/format.js";
import { NOUN, fieldHTML, removeRecord, sheetActionsHTML, trimmed } from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, render } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { clsOf, famOf } from "../record/lookups.js";
import { save, state } from "../record/record.js";
import { csvRows, csvValue } from "./csv-files.js";
import { isSpreadsheetContainer, xlsxRows } from "./xlsx-reading.js";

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

// A spreadsheet that took a mobile number for a number dropped its leading zero (01001234567 came
// back as 1001234567); the zero is put back, as waNum reads such a number.
function importPhone(cell) {
  var phone = digits(cell);
  return /^1\d{9}$/.test(phone) ? "0" + phone : phone;
}

function blankRow(row) {
  return !(row || []).some(function (field) {
    return csvValue(field) !== "";
  });
}

// The first row that holds anything is the head; an .xlsx sheet's rows keep their numbers, so a
// refused line is named as the spreadsheet numbers it.
export function importPlan(rows) {
  var headAt = 0;
  while (headAt < rows.length && blankRow(rows[headAt])) headAt++;
  var head = (rows[headAt] || []).map(csvValue);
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
  for (var r = headAt + 1; r < rows.length; r++) {
    if (blankRow(rows[r])) continue;
    var get = function (name) {
      var i = col(name);
      return i < 0 ? "" : csvValue(rows[r][i]);
    };
    var line = r + 1;
    var name = get("الاسم");
    var className = get("الفصل");
    var familyName = get("الأسرة");
    var phone = importPhone(get("الموبايل"));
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

// A members file is a few hundred kilobytes; five megabytes is far past any service's.
var FILE_LIMIT = 5 * 1024 * 1024;
var UNREADABLE = {
  xls: "ده ملف Excel قديم (xls)، افتحه في Excel واحفظه بصيغة xlsx أو CSV وجرب تاني.",
  ods: "ده ملف LibreOffice (ods)، احفظه بصيغة xlsx أو CSV وجرب تاني.",
  encrypted: "الملف محمي بكلمة سر، شيل كلمة السر واحفظه تاني وجرب.",
  tooBig: "الملف أكبر من إنه يكون شيت مخدومين، ومفيش حاجة اتضافت منه.",
  broken: "الملف ده بايظ أو مش شيت نعرف نقراه، ومفيش حاجة اتضافت منه.",
};

// The rows of a chosen file: { error, rows }, error one sentence for the volunteer.
export function fileRows(file) {
  var fail = function (why) {
    return { error: UNREADABLE[why] || UNREADABLE.broken, rows: [] };
  };
  if (file.size > FILE_LIMIT) return Promise.resolve(fail("tooBig"));
  return file.arrayBuffer().then(
    function (buffer) {
      var bytes = new Uint8Array(buffer);
      if (isSpreadsheetContainer(bytes))
        return xlsxRows(bytes).then(
          function (read) {
            return read.error ? fail(read.error) : { error: "", rows: read.rows };
          },
          function () {
            return fail("broken");
          },
        );
      if (/\.(xlsx|xls|ods)$/i.test(file.name) || bytes.indexOf(0) >= 0) return fail("broken");
      return { error: "", rows: csvRows(new TextDecoder().decode(bytes)) };
    },
    function () {
      return fail("broken");
    },
  );
}

ACTIONS.importMembers = function () {
  var plan = null;
  openSheet(
    "استيراد مخدومين من شيت",
    '<div class="small muted">شيت xlsx أو ملف CSV بنفس أعمدة شيت المخدومين؛ الفصل والأسرة بالاسم.</div>' +
      fieldHTML(
        "الملف",
        '<input class="inp" type="file" id="iFile" accept=".xlsx,.csv,text/csv,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet">',
      ) +
      '<div id="iPreview"></div>',
    function (host) {
      var button = $("#iSave", host);
      button.disabled = true;
      $("#iFile", host).addEventListener("change", function (e) {
        var file = e.target.files && e.target.files[0];
        if (!file) return;
        button.disabled = true;
        plan = null;
        fileRows(file).then(function (read) {
          // A file chosen after this one is the one to show.
          if (e.target.files[0] !== file) return;
          plan = read.error ? { error: read.error, add: [], refused: [] } : importPlan(read.rows);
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
