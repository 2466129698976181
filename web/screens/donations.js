// Said wherever a donation recorded offline, past the device's numbers, still has none.

import { byDateNewestFirst, donTotal, monthDons } from "../figures/figures.js";
import {
  $,
  asciiDigits,
  countedText,
  esc,
  fmtDate,
  isoHTML,
  ltrHTML,
  money,
  num,
  round2,
  uid,
} from "../format/format.js";
import {
  NOUN,
  addButtonHTML,
  emptyHTML,
  fieldHTML,
  inputHTML,
  inputValue,
  pageHeadHTML,
  pairHTML,
  plainChoices,
  removeRecord,
  selectHTML,
  sheetActionsHTML,
  trimmed,
} from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { ACTIONS, SCREENS, UI, render, route } from "../frame/frame.js";
import { slicedRows } from "../frame/long-lists.js";
import { closeSheet, memberPickerHTML, openSheet } from "../frame/sheet-and-events.js";
import { provided } from "../record/hooks.js";
import { asText, mem, todayISO } from "../record/lookups.js";
import { save, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { exportButtonHTML } from "./csv-files.js";
import { statementButtonHTML } from "./year-statement.js";

export const RECEIPT_NO_LATER = "رقم الإيصال هييجي مع المزامنة الجاية";

export function receiptNo(counter) {
  return "R-" + String(counter).padStart(3, "0");
}

// The next receipt number for a new donation, from the device's own counter; the accounts layer
// replaces it on a device of a shared service. An empty text means the number comes later.
export function takeReceiptNo(donation) {
  const other = provided("takeReceiptNo");
  if (other) return other(donation, ownReceiptNo);
  return ownReceiptNo();
}

function ownReceiptNo() {
  const counter = num(state.seq.receipt);
  state.seq.receipt = counter + 1;
  return receiptNo(counter);
}

// First record of each id, as mem() finds it; built once per drawing of a long list instead of
// scanning the members for every row.
export function membersById() {
  const byId = new Map();
  state.members.forEach(function (member) {
    if (member && !byId.has(member.id)) byId.set(member.id, member);
  });
  return byId;
}

export function donorShown(donation, byId) {
  const member = donation.memberId
    ? byId
      ? byId.get(donation.memberId)
      : mem(donation.memberId)
    : null;
  if (member) return asText(member.name);
  return asText(donation.donor) || "فاعل خير";
}

function monthDonationsSorted(month) {
  // monthDons('') would match every donation; a cleared month field shows none.
  if (!month) return [];
  // Newest first, and within a day the last recorded first: a new gift lands on top (the sort keeps
  // the order of equal dates, so the stored order is turned round before it).
  return monthDons(month).reverse().sort(byDateNewestFirst);
}

function totalsByType(list) {
  const totals = new Map();
  list.forEach(function (donation) {
    const type = asText(donation.type);
    totals.set(type, round2((totals.get(type) || 0) + num(donation.amount)));
  });
  return totals;
}

// Masks of app.css: hundreds of inline vector elements made parsing a month's rows slow.
const ROW_ICON_PRINT = '<i class="row-ic print"></i>';
const ROW_ICON_TRASH = '<i class="row-ic trash"></i>';

function donationItemHTML(donation, byId) {
  const parts = [isoHTML(donation.type), esc(fmtDate(donation.date)), isoHTML(donation.method)];
  if (donation.no) parts.push(ltrHTML(donation.no));
  return (
    '<div class="item lazy-row">' +
    '<div class="row between"><div class="t grow ellip">' +
    esc(donorShown(donation, byId)) +
    "</div>" +
    '<div class="amt" style="color:var(--ok)">' +
    esc(money(donation.amount)) +
    "</div></div>" +
    '<div class="row between"><div class="s grow">' +
    parts.join(" · ") +
    "</div>" +
    '<button class="btn xs gray" data-act="printDon" data-id="' +
    esc(donation.id) +
    '" title="طباعة">' +
    ROW_ICON_PRINT +
    "</button>" +
    (may("donations", "delete", donation)
      ? '<button class="btn xs danger-soft" data-act="delDon" data-id="' +
        esc(donation.id) +
        '" title="حذف">' +
        ROW_ICON_TRASH +
        "</button>"
      : "") +
    "</div>" +
    (donation.note ? '<div class="s">' + esc(donation.note) + "</div>" : "") +
    "</div>"
  );
}

// The log of deleted donations lives on the sync server; the accounts layer puts its button here.
export function donationLogButtonHTML() {
  const other = provided("donationLogButtonHTML");
  return other ? other() : "";
}

SCREENS.donations = function () {
  const month = asText(UI.donMonth);
  const list = monthDonationsSorted(month);
  const total = donTotal(list);
  let html = pageHeadHTML({
    title: "التبرعات والعطاء",
    sub: countedText(list.length, NOUN.donation) + " في الشهر",
    action:
      donationLogButtonHTML() +
      exportButtonHTML("exportDonations", "تنزيل شيت التبرعات") +
      statementButtonHTML() +
      addButtonHTML("newDonation", "تبرع"),
  });
  html += fieldHTML(
    "الشهر",
    '<input class="inp num" type="month" id="donMonth" value="' + esc(month) + '">',
  );
  html +=
    '<div class="stats">' +
    '<div class="stat b3"><div class="lbl">إجمالي الشهر</div><div class="val money">' +
    esc(money(total)) +
    "</div></div>" +
    '<div class="stat b1"><div class="lbl">عدد التبرعات</div><div class="val">' +
    list.length +
    "</div></div>" +
    "</div>";
  if (list.length) {
    let rows = "";
    totalsByType(list).forEach(function (amount, type) {
      rows +=
        '<div class="row between" style="padding:4px 0"><span>' +
        esc(type) +
        "</span><b>" +
        esc(money(amount)) +
        "</b></div>";
    });
    html +=
      '<div class="card"><div class="card-h"><div class="card-t">تفصيل بالنوع</div></div>' +
      rows +
      "</div>";
    const byId = membersById();
    // A month of a large service holds hundreds of gifts; beyond the first rows they arrive in slices.
    html +=
      '<div class="list">' +
      slicedRows(
        list,
        function (donation) {
          return donationItemHTML(donation, byId);
        },
        84,
      ) +
      "</div>";
  } else {
    html += emptyHTML("card", "مفيش تبرعات في الشهر ده");
  }
  return html;
};

ACTIONS.newDonation = function () {
  const settings = state.settings || {};
  // A donor who is not a member only where the role may record such a gift.
  const visitors = may("donations", "create", { memberId: "" });
  const body =
    fieldHTML(
      "من مين",
      memberPickerHTML("dMem", "", visitors ? "— مش مخدوم (اكتب الاسم تحت) —" : undefined),
    ) +
    (visitors
      ? fieldHTML(
          "اسم المتبرع (لو مش مخدوم)",
          inputHTML("dName", "", { hint: "مثال: أسرة المرحوم…" }),
        )
      : "") +
    pairHTML(
      fieldHTML("النوع", selectHTML("dType", plainChoices(settings.donTypes), ""), "grow"),
      fieldHTML(
        "المبلغ",
        inputHTML("dAmt", "", { num: true, extra: 'inputmode="decimal" autocomplete="off"' }),
        "grow",
      ),
    ) +
    pairHTML(
      fieldHTML("الطريقة", selectHTML("dMethod", plainChoices(settings.methods), ""), "grow"),
      fieldHTML("التاريخ", inputHTML("dDate", todayISO(), { type: "date", num: true }), "grow"),
    ) +
    fieldHTML("ملاحظة", inputHTML("dNote", "", { hint: "تذكار / عيد / خدمة…" }));
  openSheet(
    "تسجيل تبرع",
    body,
    function (host) {
      const button = $("#dSave", host);
      if (button)
        button.addEventListener("click", function () {
          saveDonation(host);
        });
    },
    sheetActionsHTML("dSave", "حفظ التبرع"),
  );
};

function saveDonation(host) {
  const typed = trimmed(asciiDigits(inputValue("dAmt", host)));
  const amount = num(typed);
  if (!typed) {
    toast("اكتب المبلغ", true);
    return;
  }
  if (amount < 0 || /^[-−]/.test(typed)) {
    toast("المبلغ مينفعش يكون بالسالب", true);
    return;
  }
  if (amount === 0) {
    toast("المبلغ لازم يكون أكبر من صفر", true);
    return;
  }
  const counterBefore = state.seq.receipt;
  const donation = {
    id: uid("d"),
    no: "",
    memberId: inputValue("dMem", host),
    donor: trimmed(inputValue("dName", host)),
    type: inputValue("dType", host),
    amount: amount,
    method: inputValue("dMethod", host),
    date: inputValue("dDate", host) || todayISO(),
    note: trimmed(inputValue("dNote", host)),
  };
  const no = takeReceiptNo(donation);
  donation.no = no;
  state.donations.push(donation);
  if (!save([])) {
    // Withdraw the record and the counter step, so a second press cannot make a second donation.
    removeRecord(state.donations, donation);
    state.seq.receipt = counterBefore;
    return;
  }
  closeSheet();
  toast(no ? "اتسجل التبرع — " + no : "اتسجل التبرع — " + RECEIPT_NO_LATER);
  route("donations");
}

ACTIONS.delDon = function (element) {
  const id = element.getAttribute("data-id");
  const donation = state.donations.find(function (d) {
    return d && d.id === id;
  });
  if (!may("donations", "delete", donation)) return;
  if (!confirm("حذف التبرع؟")) return;
  state.donations = state.donations.filter(function (donation) {
    return donation.id !== id;
  });
  save([]);
  render();
};
