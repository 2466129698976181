// CSV files, the second choice beside .xlsx for programs that read plain text: UTF-8 with a
// byte-order mark, so that Excel and LibreOffice open them with the Arabic intact; writing,
// reading back and their names.
//
// A CSV cell has no type, so the spreadsheet guesses one. A text cell that starts with "=", "+",
// "-", "@", a tab or a carriage return (or with an apostrophe, so that the rule reads back exactly)
// is written after an apostrophe, so that a spreadsheet shows it as text instead of running it.
// Phones and codes are written as typed, nothing added: a program that guesses types may read
// "01001234567" as a number and drop its zero, which the .xlsx file does not allow.

import { esc } from "../format/format.js";
import { icon } from "../format/toast-and-icons.js";
import { asText, todayISO } from "../record/lookups.js";
import { cellKind, cellValue } from "./sheet-cells.js";

var CSV_BOM = "\uFEFF";
var CSV_RISKY_START = /^[=+\-@\t\r']/;

export function csvText(value) {
  var text = asText(value);
  return CSV_RISKY_START.test(text) ? "'" + text : text;
}
// Numbers that the service computed are written as they are, so that sums work in the spreadsheet.
function csvField(cell) {
  var kind = cellKind(cell);
  var value = cellValue(cell);
  var text =
    kind === "number" || kind === "amount" || kind === "percent" ? asText(value) : csvText(value);
  return /[",\r\n]/.test(text) || /^\s|\s$/.test(text)
    ? '"' + text.replace(/"/g, '""') + '"'
    : text;
}
// The sheets one below the other, an empty row between them and each under its own head: the
// totals come after the data, never in a row of it, so summing a column of the data counts each
// amount once.
export function csvOfSheets(sheets) {
  var rows = [];
  sheets.forEach(function (sheet, i) {
    if (i) rows.push([]);
    Array.prototype.push.apply(rows, sheet.rows);
  });
  return rows;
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
export function fileName(what, detail, extension) {
  var parts = [what];
  if (detail)
    parts.push(
      asText(detail)
        .replace(/[\\/:*?"<>|\s]+/g, " ")
        .trim(),
    );
  parts.push(fileDay());
  return parts.join("-") + "." + (extension || "csv");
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
