// CSV files as Excel and LibreOffice open them with the Arabic intact (UTF-8 with a byte-order
// mark): writing, reading back, their names, their download and the button that offers it.
//
// A text cell that starts with "=", "+", "-", "@", a tab or a carriage return (or with an
// apostrophe, so that the rule reads back exactly) is written after an apostrophe, so that a
// spreadsheet shows it as text instead of running it. A phone of digits is written after a tab, so
// that the spreadsheet keeps it as text with its leading zero.

import { esc } from "../format/format.js";
import { downloadFile } from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { asText, todayISO } from "../record/lookups.js";

var CSV_BOM = "\uFEFF";
var CSV_RISKY_START = /^[=+\-@\t\r']/;

export function csvText(value) {
  var text = asText(value);
  return CSV_RISKY_START.test(text) ? "'" + text : text;
}
export function csvPhone(value) {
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
export function csvValue(field) {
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
