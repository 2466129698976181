// The cells of an exported spreadsheet, before it is written as .xlsx or as CSV. A text is a plain
// string and a count a plain number; the other kinds say what the .xlsx file stores and shows:
// a code (a phone, a receipt number) is text that must stay exactly as typed, an amount a number
// shown with two decimals, a percentage a whole number of percent, a date a calendar day.
//
// A sheet is { name, rows, totals }: its first row is the head, and its last `totals` rows are
// labelled totals, written in bold.

import { asText } from "../record/lookups.js";

export function codeCell(value) {
  return { kind: "code", value: asText(value).trim() };
}
export function amountCell(value) {
  return { kind: "amount", value: value };
}
export function percentCell(value) {
  return value === "" ? "" : { kind: "percent", value: value };
}
export function dateCell(value) {
  return { kind: "date", value: asText(value) };
}

export function cellKind(cell) {
  if (typeof cell === "number") return "number";
  return cell && typeof cell === "object" ? cell.kind : "text";
}
export function cellValue(cell) {
  return cell && typeof cell === "object" ? cell.value : cell;
}

export function sheetOf(name, rows, totals) {
  return { name: name, rows: rows, totals: totals || 0 };
}
