// A donor's year statement: every gift of one donor in one calendar year, oldest first, with its
// receipt number and date, and the total; printed on A4 or downloaded as a spreadsheet. A donor is
// a member (the gifts whose member is that member) or, for gifts from outside the service, the
// name typed on them. Archived members keep their statements: they are history.

import { donTotal } from "../figures/figures.js";
import { amountInWords } from "../format/amount-in-words.js";
import { $, esc, fmtDate, ltrHTML, money, num, round2 } from "../format/format.js";
import {
  fieldHTML,
  inputValue,
  nameCollator,
  plainChoices,
  selectHTML,
  sheetActionsHTML,
  trimmed,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { asText, todayISO } from "../record/lookups.js";
import { state } from "../record/record.js";
import { donorShown, membersById } from "./donations.js";
import { docFootHTML, docHead, printDoc } from "./printing.js";
import { amountCell, codeCell, dateCell, sheetOf } from "./sheet-cells.js";
import { chosenFileKind, downloadAndClose, fileKindFieldHTML } from "./spreadsheet-files.js";

var STATEMENT_COLUMNS = ["رقم الإيصال", "التاريخ", "النوع", "طريقة الدفع", "المبلغ"];

// The donor a gift belongs to: "m" and the member's id, or "n" and the typed name.
function donorKey(donation, byId) {
  var member = donation.memberId ? byId.get(donation.memberId) : null;
  if (member) return "m:" + member.id;
  var name = trimmed(donation.donor);
  return name ? "n:" + name : "";
}

// Every donor with at least one gift, by name: [key, name] pairs.
function statementDonors(byId) {
  var names = new Map();
  state.donations.forEach(function (d) {
    if (!d) return;
    var key = donorKey(d, byId);
    if (key && !names.has(key)) names.set(key, donorShown(d, byId));
  });
  return Array.from(names.entries()).sort(function (a, b) {
    return nameCollator().compare(a[1], b[1]);
  });
}

function statementYears() {
  var years = new Set([todayISO().slice(0, 4)]);
  state.donations.forEach(function (d) {
    var year = asText(d && d.date).slice(0, 4);
    if (/^\d{4}$/.test(year)) years.add(year);
  });
  return Array.from(years).sort().reverse();
}

// The donor's gifts of the year, oldest first; gifts of one day keep their stored order.
function statementGifts(key, year, byId) {
  return state.donations
    .filter(function (d) {
      return d && donorKey(d, byId) === key && asText(d.date).slice(0, 4) === year;
    })
    .sort(function (a, b) {
      var x = asText(a.date),
        y = asText(b.date);
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

function yearStatement(key, year) {
  var byId = membersById();
  var gifts = statementGifts(key, year, byId);
  var name = key.slice(0, 2) === "m:" ? asText(byId.get(key.slice(2)).name) : key.slice(2);
  return { name: name, year: year, gifts: gifts, total: donTotal(gifts) };
}

function printStatement(statement) {
  var rows = statement.gifts
    .map(function (d, index) {
      return (
        "<tr><td>" +
        (index + 1) +
        "</td><td>" +
        (d.no ? ltrHTML(d.no) : "—") +
        "</td><td>" +
        esc(fmtDate(d.date)) +
        "</td><td>" +
        esc(d.type) +
        "</td><td>" +
        esc(d.method) +
        "</td><td>" +
        esc(money(d.amount)) +
        "</td></tr>"
      );
    })
    .join("");
  printDoc(
    docHead("كشف تبرعات سنة " + statement.year, esc(statement.name)) +
      "<table><thead><tr><th>#</th>" +
      STATEMENT_COLUMNS.map(function (head) {
        return "<th>" + esc(head) + "</th>";
      }).join("") +
      "</tr></thead><tbody>" +
      rows +
      '</tbody><tfoot><tr><th colspan="5">الإجمالي</th><th>' +
      esc(money(statement.total)) +
      "</th></tr></tfoot></table>" +
      "<p><b>عدد التبرعات:</b> " +
      statement.gifts.length +
      " · <b>الإجمالي بالحروف:</b> " +
      esc(amountInWords(statement.total, state.settings.currency)) +
      "</p>" +
      docFootHTML("توقيع أمين الخدمة: "),
  );
}

// The spreadsheet: the head in the first row and one row a gift; the donor, the year and the
// total on a second sheet, so that programs find the columns and the amounts sum to the total.
function statementSheets(statement) {
  var rows = [STATEMENT_COLUMNS].concat(
    statement.gifts.map(function (d) {
      return [
        codeCell(d.no),
        dateCell(d.date),
        asText(d.type),
        asText(d.method),
        amountCell(round2(num(d.amount))),
      ];
    }),
  );
  var summary = [
    ["المتبرع", "السنة", "عدد التبرعات", "الإجمالي"],
    [statement.name, Number(statement.year), statement.gifts.length, amountCell(statement.total)],
  ];
  return [sheetOf("التبرعات", rows), sheetOf("الإجمالي", summary)];
}

export function statementLinkHTML(memberId) {
  return (
    '<button class="card-a" data-act="yearStatement" data-id="' +
    esc(memberId) +
    '">' +
    icon("print") +
    "كشف السنة</button>"
  );
}

export function statementButtonHTML() {
  return (
    '<button class="btn-ic" data-act="yearStatement" title="كشف تبرعات سنوي لمتبرع" aria-label="كشف تبرعات سنوي لمتبرع">' +
    icon("print") +
    "</button>"
  );
}

// From a member's profile the sheet starts on that member; from the donations screen on the first
// donor by name.
ACTIONS.yearStatement = function (element) {
  var byId = membersById();
  var donors = statementDonors(byId);
  var memberId = element && element.getAttribute("data-id");
  var start = memberId ? "m:" + memberId : "";
  if (memberId && !byId.has(memberId)) start = "";
  if (
    start &&
    !donors.some(function (pair) {
      return pair[0] === start;
    })
  )
    donors.unshift([start, asText(byId.get(memberId).name)]);
  if (!donors.length) {
    toast("مفيش تبرعات مسجلة", true);
    return;
  }
  var years = statementYears();
  openSheet(
    "كشف تبرعات سنوي",
    fieldHTML("المتبرع", selectHTML("ysDonor", donors, start)) +
      fieldHTML("السنة", selectHTML("ysYear", plainChoices(years), years[0])) +
      fileKindFieldHTML() +
      '<button type="button" class="btn ghost block" id="ysFile">' +
      icon("download") +
      "تنزيل شيت</button>",
    function (host) {
      var chosen = function () {
        var statement = yearStatement(inputValue("ysDonor", host), inputValue("ysYear", host));
        if (statement.gifts.length) return statement;
        toast("مفيش تبرعات للمتبرع ده في السنة دي", true);
        return null;
      };
      $("#ysPrint", host).addEventListener("click", function () {
        var statement = chosen();
        if (!statement) return;
        closeSheet();
        printStatement(statement);
      });
      $("#ysFile", host).addEventListener("click", function (e) {
        var statement = chosen();
        if (!statement) return;
        downloadAndClose(
          e.currentTarget,
          "كشف تبرعات",
          statement.name + " " + statement.year,
          statementSheets(statement),
          chosenFileKind(host),
        );
      });
    },
    sheetActionsHTML("ysPrint", "طباعة"),
  );
};
