import { attStats, groupMembers, groupName } from "../figures/figures.js";
import { dayMarks } from "../figures/twin-sets.js";
import { amountInWords } from "../format/amount-in-words.js";
import { esc, fmtDate, isoHTML, ltrHTML, money } from "../format/format.js";
import { SIGNATURE_DOTS } from "../format/markup.js";
import { ACTIONS, APP } from "../frame/frame.js";
import { meetOf } from "../record/lookups.js";
import { state } from "../record/record.js";
import { RECEIPT_NO_LATER, donorShown } from "./donations.js";

const PRINT_FONT = '12px "Torvane Naskh"';

function cssString(text) {
  return (
    '"' +
    String(text)
      .replace(/[\\"]/g, "\\$&")
      .replace(/[\n\r\f]+/g, " ") +
    '"'
  );
}

// The pages after the first repeat the document's own heading: the service's name at the start
// edge and the title at the other, over the page count of app.css.
function setPageHeads(doc) {
  const name = doc.querySelector(".ph h2");
  const title = doc.querySelector(".ph .b");
  let style = document.getElementById("printHeads");
  if (!style) {
    style = document.createElement("style");
    style.id = "printHeads";
    document.head.appendChild(style);
  }
  const box = function (where, element) {
    return (
      "@" +
      where +
      "{content:" +
      cssString(element ? element.textContent : "") +
      ';font:9px "Torvane Naskh","Segoe UI",Tahoma,sans-serif}'
    );
  };
  style.textContent =
    "@page{" +
    box("top-right", name) +
    box("top-left", title) +
    "}@page:first{@top-right{content:none}@top-left{content:none}}";
}

// Prints once the print font is ready, so that no page comes out in a fallback face.
function printFontReady() {
  if (!document.fonts || !document.fonts.load) return Promise.resolve();
  return document.fonts.load(PRINT_FONT, "ا").catch(function () {});
}

export function printDoc(html) {
  const area = document.getElementById("printArea");
  if (!area) return;
  area.innerHTML = '<div class="printdoc">' + html + "</div>";
  setPageHeads(area.firstChild);
  printFontReady().then(function () {
    setTimeout(function () {
      window.print();
    }, 60);
  });
}

// `subHTML` is markup: its numbers and codes come isolated.
export function docHead(title, subHTML) {
  const church = state.church || {};
  const contact =
    (church.phone ? ltrHTML(church.phone) : "") +
    (church.address ? " — " + esc(church.address) : "");
  return (
    '<div class="ph">' +
    "<div><h2>" +
    esc(church.name || APP.name) +
    "</h2>" +
    '<div style="min-height:1.3em">' +
    esc(church.tagline) +
    "</div>" +
    (church.priest ? "<div>" + esc(church.priest) + "</div>" : "") +
    '<div style="min-height:1.3em">' +
    contact +
    "</div></div>" +
    '<div style="text-align:left"><div class="b">' +
    esc(title) +
    "</div><div>" +
    subHTML +
    "</div></div>" +
    "</div>"
  );
}

export function docFootHTML(signature) {
  return (
    '<div class="foot"><span>' +
    esc(signature) +
    SIGNATURE_DOTS +
    "</span><span>" +
    esc((state.church || {}).footer) +
    "</span></div>"
  );
}

const PRINT_MARK = { p: "حاضر", a: "غايب", e: "بعذر" };

export function printAttendance(meeting) {
  const roster = groupMembers(meeting.type, meeting.groupId, meeting);
  const stats = attStats(meeting);
  const marks = dayMarks(meeting);
  const rows = roster
    .map(function (member, index) {
      return (
        "<tr><td>" +
        (index + 1) +
        "</td><td>" +
        esc(member.name) +
        '</td><td class="phone">' +
        (member.phone ? ltrHTML(member.phone) : "—") +
        "</td><td>" +
        esc(PRINT_MARK[marks[member.id]] || "—") +
        "</td></tr>"
      );
    })
    .join("");
  const html =
    docHead(
      "كشف حضور",
      esc(meeting.type) + " — " + isoHTML(groupName(meeting)) + " · " + esc(fmtDate(meeting.date)),
    ) +
    "<table><thead><tr><th>#</th><th>الاسم</th><th>الموبايل</th><th>الحالة</th></tr></thead><tbody>" +
    rows +
    "</tbody></table>" +
    "<p><b>حاضر:</b> " +
    stats.p +
    " · <b>غايب:</b> " +
    stats.a +
    " · <b>بعذر:</b> " +
    stats.e +
    " · <b>النسبة:</b> " +
    stats.pct +
    "%</p>" +
    (meeting.notes ? "<p>" + esc(meeting.notes) + "</p>" : "") +
    docFootHTML("توقيع الخادم: ");
  printDoc(html);
}

export function printReceipt(donation) {
  const rows = [
    ["المتبرع", esc(donorShown(donation))],
    ["نوع التبرع", esc(donation.type)],
    ["المبلغ", '<b style="font-size:1.2em">' + esc(money(donation.amount)) + "</b>"],
    ["المبلغ بالحروف", esc(amountInWords(donation.amount, state.settings.currency))],
    ["طريقة الدفع", esc(donation.method)],
  ];
  if (donation.note) rows.push(["ملاحظة", esc(donation.note)]);
  const html =
    docHead(
      "إيصال تبرع",
      (donation.no ? "رقم " + ltrHTML(donation.no) : esc(RECEIPT_NO_LATER)) +
        " · " +
        esc(fmtDate(donation.date)),
    ) +
    "<table><tbody>" +
    rows
      .map(function (row) {
        return '<tr><th style="width:35%">' + row[0] + "</th><td>" + row[1] + "</td></tr>";
      })
      .join("") +
    "</tbody></table>" +
    docFootHTML("توقيع المستلم: ");
  printDoc(html);
}

ACTIONS.printAtt = function (element) {
  const meeting = meetOf(element.getAttribute("data-id"));
  if (meeting) printAttendance(meeting);
};

ACTIONS.printDon = function (element) {
  const id = element.getAttribute("data-id");
  const donation = state.donations.find(function (record) {
    return record.id === id;
  });
  if (donation) printReceipt(donation);
};
