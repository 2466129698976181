// Downloading sheets as the volunteer chose: an .xlsx workbook (each sheet its own tab) or one CSV
// file (the sheets one below the other). The choice is remembered until the page closes.

import { downloadFile, fieldHTML, inputValue, selectHTML } from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { UI } from "../frame/frame.js";
import { closeSheet } from "../frame/sheet-and-events.js";
import { csvOfSheets, csvTable, fileName } from "./csv-files.js";
import { xlsxBlob } from "./xlsx-files.js";

var KINDS = [
  ["xlsx", "شيت Excel ‏(xlsx)"],
  ["csv", "ملف CSV"],
];

export function fileKindFieldHTML() {
  return fieldHTML("نوع الملف", selectHTML("xKind", KINDS, UI.fileKind || "xlsx"));
}

export function chosenFileKind(host) {
  var kind = inputValue("xKind", host) === "csv" ? "csv" : "xlsx";
  UI.fileKind = kind;
  return kind;
}

export function downloadSheets(what, detail, sheets, kind) {
  var name = fileName(what, detail, kind);
  var made =
    kind === "csv"
      ? Promise.resolve(
          new Blob([csvTable(csvOfSheets(sheets))], { type: "text/csv;charset=utf-8" }),
        )
      : xlsxBlob(sheets);
  return made.then(
    function (blob) {
      downloadFile(blob, name);
      toast("اتنزل الملف " + name);
      return true;
    },
    function () {
      toast("الملف ماتعملش، جرب تاني", true);
      return false;
    },
  );
}

// The file goes to the browser before the sheet closes (a click made for a download just after a
// sheet closed would be taken for a second press and dropped); the button waits meanwhile, and a
// file that could not be made leaves the sheet open to try again.
export function downloadAndClose(button, what, detail, sheets, kind) {
  button.disabled = true;
  return downloadSheets(what, detail, sheets, kind).then(function (done) {
    button.disabled = false;
    if (done) closeSheet();
  });
}
