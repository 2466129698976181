// Spreadsheets as .xlsx files that Excel, LibreOffice and Google Sheets open as they are: every
// sheet right to left with its bold head row frozen, text in shared-string cells (a cell that
// starts with "=" is text, never a formula, and needs no apostrophe), codes and phones as text
// cells in the text format so that their zeros stay, amounts and percentages as numbers, dates
// as date serials in the yyyy-mm-dd format, totals in bold.

import { asText } from "../record/lookups.js";
import { cellKind, cellValue } from "./sheet-cells.js";
import { zipBlob } from "./zip-files.js";

var MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
var RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
var PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
var XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';

// Cell formats by kind, in the order of cellXfs; the bold ones follow at BOLD places further.
var STYLE = { text: 0, code: 1, date: 2, amount: 3, percent: 4, number: 0 };
var BOLD = 5;
var FORMATS = [0, 49, 164, 165, 9];

var STYLES =
  XML_HEAD +
  '<styleSheet xmlns="' +
  MAIN +
  '"><numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd"/>' +
  '<numFmt numFmtId="165" formatCode="#,##0.00"/></numFmts>' +
  '<fonts count="2"><font><sz val="11"/><name val="Arial"/></font>' +
  '<font><b/><sz val="11"/><name val="Arial"/></font></fonts>' +
  '<fills count="2"><fill><patternFill patternType="none"/></fill>' +
  '<fill><patternFill patternType="gray125"/></fill></fills>' +
  '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
  '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
  '<cellXfs count="10">' +
  [0, 1]
    .map(function (font) {
      return FORMATS.map(function (format) {
        return (
          '<xf numFmtId="' +
          format +
          '" fontId="' +
          font +
          '" fillId="0" borderId="0" xfId="0"' +
          (format ? ' applyNumberFormat="1"' : "") +
          (font ? ' applyFont="1"' : "") +
          ' applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>'
        );
      }).join("");
    })
    .join("") +
  "</cellXfs>" +
  '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
  "</styleSheet>";

export function xmlText(value) {
  return asText(value)
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

export function columnName(index) {
  var name = "";
  for (var n = index + 1; n > 0; n = Math.floor((n - 1) / 26))
    name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
}

// Days since 1899-12-30, the serial of the 1900 date system, for a valid yyyy-mm-dd; else null.
export function dateSerial(text) {
  var parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(asText(text));
  if (!parts) return null;
  var at = Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]));
  if (new Date(at).toISOString().slice(0, 10) !== parts[0]) return null;
  return at / 86400000 + 25569;
}

function sheetName(name, used) {
  var base =
    asText(name)
      .replace(/[[\]:*?/\\]/g, " ")
      .trim()
      .slice(0, 31) || "شيت";
  var chosen = base;
  for (var n = 2; used.has(chosen); n++) chosen = base.slice(0, 28) + " " + n;
  used.add(chosen);
  return chosen;
}

// One cell's XML, or "" for an empty one; texts go to the shared strings.
function cellXML(cell, ref, bold, strings) {
  var kind = cellKind(cell);
  var value = cellValue(cell);
  var style = STYLE[kind] + (bold ? BOLD : 0);
  var at = ' r="' + ref + '"' + (style ? ' s="' + style + '"' : "");
  if (kind === "number" || kind === "amount" || kind === "percent") {
    var n = Number(value);
    if (value === "" || value === null || !isFinite(n)) return "";
    return "<c" + at + "><v>" + (kind === "percent" ? n / 100 : n) + "</v></c>";
  }
  if (kind === "date") {
    var serial = dateSerial(value);
    if (serial !== null) return "<c" + at + "><v>" + serial + "</v></c>";
    style = STYLE.text + (bold ? BOLD : 0);
    at = ' r="' + ref + '"' + (style ? ' s="' + style + '"' : "");
  }
  var text = asText(value);
  if (text === "") return "";
  return "<c" + at + ' t="s"><v>' + strings.index(text) + "</v></c>";
}

function sharedStrings() {
  var order = [];
  var found = new Map();
  return {
    index: function (text) {
      if (!found.has(text)) {
        found.set(text, order.length);
        order.push(text);
      }
      return found.get(text);
    },
    xml: function (uses) {
      return (
        XML_HEAD +
        '<sst xmlns="' +
        MAIN +
        '" count="' +
        uses +
        '" uniqueCount="' +
        order.length +
        '">' +
        order
          .map(function (text) {
            return '<si><t xml:space="preserve">' + xmlText(text) + "</t></si>";
          })
          .join("") +
        "</sst>"
      );
    },
  };
}

// Column widths from the longest text of each column, within reason.
function colsXML(rows) {
  var widths = [];
  rows.forEach(function (row) {
    row.forEach(function (cell, i) {
      var kind = cellKind(cell);
      var text = asText(cellValue(cell));
      var longest = text.split("\n").reduce(function (most, line) {
        return Math.max(most, line.length);
      }, 0);
      if (kind === "date") longest = 10;
      widths[i] = Math.max(widths[i] || 8, Math.min(longest + 2, 50));
    });
  });
  return widths.length
    ? "<cols>" +
        widths
          .map(function (width, i) {
            return (
              '<col min="' +
              (i + 1) +
              '" max="' +
              (i + 1) +
              '" width="' +
              width +
              '" customWidth="1"/>'
            );
          })
          .join("") +
        "</cols>"
    : "";
}

function sheetXML(sheet, first, strings, counter) {
  var rows = sheet.rows;
  var totalsFrom = rows.length - (sheet.totals || 0);
  var data = rows
    .map(function (row, r) {
      var bold = r === 0 || r >= totalsFrom;
      var cells = row
        .map(function (cell, c) {
          var xml = cellXML(cell, columnName(c) + (r + 1), bold, strings);
          if (xml.indexOf(' t="s"') >= 0) counter.uses++;
          return xml;
        })
        .join("");
      return '<row r="' + (r + 1) + '">' + cells + "</row>";
    })
    .join("");
  return (
    XML_HEAD +
    '<worksheet xmlns="' +
    MAIN +
    '" xmlns:r="' +
    RELS +
    '"><sheetViews><sheetView rightToLeft="1"' +
    (first ? ' tabSelected="1"' : "") +
    ' workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>' +
    '<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>' +
    '<sheetFormatPr defaultRowHeight="15"/>' +
    colsXML(rows) +
    "<sheetData>" +
    data +
    "</sheetData></worksheet>"
  );
}

// The files of the workbook, by name.
export function xlsxParts(sheets) {
  var strings = sharedStrings();
  var counter = { uses: 0 };
  var used = new Set();
  var names = sheets.map(function (sheet) {
    return sheetName(sheet.name, used);
  });
  var files = sheets.map(function (sheet, i) {
    return {
      name: "xl/worksheets/sheet" + (i + 1) + ".xml",
      text: sheetXML(sheet, i === 0, strings, counter),
    };
  });
  var n = sheets.length;
  return [
    {
      name: "[Content_Types].xml",
      text:
        XML_HEAD +
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
        files
          .map(function (file) {
            return (
              '<Override PartName="/' +
              file.name +
              '" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            );
          })
          .join("") +
        '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' +
        "</Types>",
    },
    {
      name: "_rels/.rels",
      text:
        XML_HEAD +
        '<Relationships xmlns="' +
        PACKAGE_RELS +
        '"><Relationship Id="rId1" Type="' +
        RELS +
        '/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    },
    {
      name: "xl/workbook.xml",
      text:
        XML_HEAD +
        '<workbook xmlns="' +
        MAIN +
        '" xmlns:r="' +
        RELS +
        '"><bookViews><workbookView activeTab="0"/></bookViews><sheets>' +
        names
          .map(function (name, i) {
            return (
              '<sheet name="' +
              xmlText(name) +
              '" sheetId="' +
              (i + 1) +
              '" r:id="rId' +
              (i + 1) +
              '"/>'
            );
          })
          .join("") +
        "</sheets></workbook>",
    },
    {
      name: "xl/_rels/workbook.xml.rels",
      text:
        XML_HEAD +
        '<Relationships xmlns="' +
        PACKAGE_RELS +
        '">' +
        files
          .map(function (file, i) {
            return (
              '<Relationship Id="rId' +
              (i + 1) +
              '" Type="' +
              RELS +
              '/worksheet" Target="worksheets/sheet' +
              (i + 1) +
              '.xml"/>'
            );
          })
          .join("") +
        '<Relationship Id="rId' +
        (n + 1) +
        '" Type="' +
        RELS +
        '/styles" Target="styles.xml"/><Relationship Id="rId' +
        (n + 2) +
        '" Type="' +
        RELS +
        '/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
    },
    { name: "xl/styles.xml", text: STYLES },
  ].concat(files, [{ name: "xl/sharedStrings.xml", text: strings.xml(counter.uses) }]);
}

export function xlsxBlob(sheets) {
  return zipBlob(xlsxParts(sheets));
}
