// Reading the first sheet of an .xlsx file as rows of texts, as Excel, LibreOffice and Google
// Sheets save it: shared strings (rich text included), inline strings, formula results, numbers,
// and date serials (1900 or 1904 date system) as yyyy-mm-dd. A file that is not such a workbook
// gives an error word instead of rows: "xls" (the older binary format), "ods", "encrypted",
// "tooBig" or "broken".

import { entryBytes, isZip, zipEntries } from "./zip-files.js";

// Enough for tens of thousands of members; a file past it is not a members sheet.
var PART_LIMIT = 40 * 1024 * 1024;

var OLE_SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

function startsWith(bytes, signature) {
  return signature.every(function (b, i) {
    return bytes[i] === b;
  });
}

// Excel keeps a password-protected workbook in an OLE container with an "EncryptionInfo" stream
// (its name in UTF-16); without it the container is an .xls workbook.
function oleKind(bytes) {
  var name = "EncryptionInfo";
  var limit = Math.min(bytes.length, 4 * 1024 * 1024);
  for (var at = 0; at + name.length * 2 <= limit; at++) {
    var i = 0;
    while (
      i < name.length &&
      bytes[at + 2 * i] === name.charCodeAt(i) &&
      bytes[at + 2 * i + 1] === 0
    )
      i++;
    if (i === name.length) return "encrypted";
  }
  return "xls";
}

export function isSpreadsheetContainer(bytes) {
  return isZip(bytes) || startsWith(bytes, OLE_SIGNATURE);
}

function children(node, name) {
  return Array.prototype.filter.call(node.childNodes, function (child) {
    return child.nodeType === 1 && child.localName === name;
  });
}
function all(node, name) {
  return Array.prototype.slice.call(node.getElementsByTagNameNS("*", name));
}
function attribute(node, name) {
  for (var i = 0; i < node.attributes.length; i++)
    if (node.attributes[i].localName === name) return node.attributes[i].value;
  return null;
}

// The text of a string item: its own <t>, or its runs' <t> in order; phonetic runs left out.
function itemText(item) {
  var text = "";
  Array.prototype.forEach.call(item.childNodes, function (child) {
    if (child.nodeType !== 1) return;
    if (child.localName === "t") text += child.textContent;
    else if (child.localName === "r")
      children(child, "t").forEach(function (t) {
        text += t.textContent;
      });
  });
  return text;
}

// Built-in number formats that show a date, and custom ones with a day or a year in them.
var DATE_FORMATS = new Set([
  14, 15, 16, 17, 22, 27, 28, 29, 30, 31, 34, 35, 36, 50, 51, 52, 53, 54, 57, 58,
]);
function isDateCode(code) {
  var bare = code
    .replace(/"[^"]*"/g, "")
    .replace(/\\./g, "")
    .replace(/\[[^\]]*\]/g, "");
  return /[dy]/i.test(bare);
}
function dateStyles(styles) {
  if (!styles) return [];
  var custom = new Map();
  all(styles, "numFmt").forEach(function (fmt) {
    custom.set(Number(attribute(fmt, "numFmtId")), attribute(fmt, "formatCode") || "");
  });
  var xfs = all(styles, "cellXfs")[0];
  return xfs
    ? children(xfs, "xf").map(function (xf) {
        var id = Number(attribute(xf, "numFmtId") || 0);
        return custom.has(id) ? isDateCode(custom.get(id)) : DATE_FORMATS.has(id);
      })
    : [];
}

function serialDate(serial, date1904) {
  var days = Math.floor(serial) + (date1904 ? 1462 : 0);
  var at = (days - 25569) * 86400000;
  if (!isFinite(at) || days < 1) return String(serial);
  return new Date(at).toISOString().slice(0, 10);
}

function columnIndex(ref) {
  var letters = /^([A-Z]+)/i.exec(ref || "");
  if (!letters) return -1;
  var n = 0;
  for (var i = 0; i < letters[1].length; i++)
    n = n * 26 + (letters[1].toUpperCase().charCodeAt(i) - 64);
  return n - 1;
}

// A part's path from a relationship's target, which may be absolute or relative to xl/.
function partPath(target) {
  if (target.charAt(0) === "/") return target.slice(1);
  var parts = ("xl/" + target).split("/");
  var out = [];
  parts.forEach(function (part) {
    if (part === "..") out.pop();
    else if (part && part !== ".") out.push(part);
  });
  return out.join("/");
}

async function readPart(bytes, entries, name) {
  var entry = entries.get(name);
  if (!entry) return { error: "", doc: null };
  var read = await entryBytes(bytes, entry, PART_LIMIT);
  if (read.error) return { error: read.error, doc: null };
  var doc = new DOMParser().parseFromString(
    new TextDecoder().decode(read.bytes),
    "application/xml",
  );
  if (doc.getElementsByTagName("parsererror").length) return { error: "broken", doc: null };
  return { error: "", doc: doc };
}

function sheetRows(sheet, strings, dates, date1904) {
  var rows = [];
  var rowAt = -1;
  all(sheet, "row").forEach(function (row) {
    var r = Number(attribute(row, "r"));
    rowAt = r > 0 ? r - 1 : rowAt + 1;
    var cells = [];
    var colAt = -1;
    children(row, "c").forEach(function (c) {
      var col = columnIndex(attribute(c, "r"));
      colAt = col >= 0 ? col : colAt + 1;
      var type = attribute(c, "t") || "n";
      var v = children(c, "v")[0];
      var raw = v ? v.textContent : "";
      var text = "";
      if (type === "s") text = strings[Number(raw)] || "";
      else if (type === "inlineStr") {
        var is = children(c, "is")[0];
        text = is ? itemText(is) : "";
      } else if (type === "str" || type === "b") text = raw;
      else if (type === "n" && raw !== "") {
        var n = Number(raw);
        text = dates[Number(attribute(c, "s") || 0)] ? serialDate(n, date1904) : String(n);
      }
      cells[colAt] = text;
    });
    for (var i = 0; i < cells.length; i++) if (cells[i] === undefined) cells[i] = "";
    rows[rowAt] = cells;
  });
  for (var i = 0; i < rows.length; i++) if (!rows[i]) rows[i] = [];
  return rows;
}

// { error, rows } of the workbook's first sheet.
export async function xlsxRows(bytes) {
  var fail = function (error) {
    return { error: error, rows: [] };
  };
  if (startsWith(bytes, OLE_SIGNATURE)) return fail(oleKind(bytes));
  if (!isZip(bytes)) return fail("broken");
  var zip = zipEntries(bytes);
  if (zip.error) return fail(zip.error);
  var entries = zip.entries;
  if (!entries.has("xl/workbook.xml"))
    return fail(entries.has("mimetype") || entries.has("content.xml") ? "ods" : "broken");
  var workbook = await readPart(bytes, entries, "xl/workbook.xml");
  var rels = await readPart(bytes, entries, "xl/_rels/workbook.xml.rels");
  if (workbook.error || rels.error) return fail(workbook.error || rels.error);
  if (!workbook.doc) return fail("broken");
  var targets = new Map();
  var stringsPath = "xl/sharedStrings.xml";
  var stylesPath = "xl/styles.xml";
  (rels.doc ? all(rels.doc, "Relationship") : []).forEach(function (rel) {
    var type = attribute(rel, "Type") || "";
    var path = partPath(attribute(rel, "Target") || "");
    targets.set(attribute(rel, "Id"), path);
    if (/\/sharedStrings$/.test(type)) stringsPath = path;
    if (/\/styles$/.test(type)) stylesPath = path;
  });
  var first = all(workbook.doc, "sheet")[0];
  var sheetPath = first ? targets.get(attribute(first, "id")) : "";
  if (!sheetPath) sheetPath = "xl/worksheets/sheet1.xml";
  var pr = all(workbook.doc, "workbookPr")[0];
  var date1904 = !!pr && /^(1|true)$/.test(attribute(pr, "date1904") || "");
  var stringsPart = await readPart(bytes, entries, stringsPath);
  var stylesPart = await readPart(bytes, entries, stylesPath);
  var sheetPart = await readPart(bytes, entries, sheetPath);
  var error = stringsPart.error || stylesPart.error || sheetPart.error;
  if (error) return fail(error);
  if (!sheetPart.doc) return fail("broken");
  var strings = stringsPart.doc ? all(stringsPart.doc, "si").map(itemText) : [];
  return {
    error: "",
    rows: sheetRows(sheetPart.doc, strings, dateStyles(stylesPart.doc), date1904),
  };
}
