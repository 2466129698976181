// Spreadsheet files downloaded from the page, read back as other programs read them: .xlsx with
// exceljs (each cell's value with its type: a string, a number or a Date, null when empty; its
// number format; whether it is bold), CSV with exceljs and with papaparse (the raw texts, as
// Python's csv module gives them).
import assert from "node:assert/strict";
import fs from "node:fs";
import { Readable } from "node:stream";
import ExcelJS from "exceljs";
import Papa from "papaparse";

// A calendar day as exceljs gives a date cell: midnight UTC.
export const day = (iso) => new Date(`${iso}T00:00:00Z`);

function sheetOf(sheet) {
  const width = sheet.columnCount;
  const rows = [];
  const formats = [];
  const bold = [];
  for (let r = 1; r <= sheet.rowCount; r++) {
    const row = sheet.getRow(r);
    const cells = [];
    for (let c = 1; c <= width; c++) cells.push(row.getCell(c));
    rows.push(cells.map((cell) => (cell.value === undefined ? null : cell.value)));
    formats.push(cells.map((cell) => (cell.value === null ? null : cell.numFmt || "General")));
    bold.push(cells.some((cell) => cell.value !== null && cell.font && cell.font.bold));
  }
  const view = sheet.views[0] || {};
  return {
    name: sheet.name,
    rightToLeft: view.rightToLeft === true,
    frozenHead: view.state === "frozen" && view.ySplit === 1 && !view.xSplit,
    rows,
    formats,
    bold,
  };
}

// The file behind one click, for a check of the chosen kind.
async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent("download"), click()]);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

export async function downloadedWorkbook(page, click) {
  const { name, bytes } = await download(page, click);
  assert.equal(bytes.subarray(0, 4).toString("hex"), "504b0304", "not a zip container");
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(bytes);
  return { name, sheets: book.worksheets.map(sheetOf) };
}

export async function downloadedCsv(page, click) {
  const { name, bytes } = await download(page, click);
  const text = bytes.toString("utf8");
  const parsed = Papa.parse(text.replace(/^\uFEFF/, ""), { skipEmptyLines: false });
  assert.deepEqual(parsed.errors, []);
  const rows = parsed.data;
  if (rows.length && rows.at(-1).length === 1 && rows.at(-1)[0] === "") rows.pop();
  const book = new ExcelJS.Workbook();
  const sheet = await book.csv.read(Readable.from([text.replace(/^\uFEFF/, "")]));
  return { name, bom: bytes.subarray(0, 3).toString("hex"), rows, sheet };
}

// Summing a column as a volunteer does with SUM(F:F): every number in it.
export function columnSum(sheet, column) {
  let total = 0;
  sheet.getColumn(column).eachCell((cell) => {
    if (typeof cell.value === "number") total += cell.value;
  });
  return Math.round(total * 100) / 100;
}
