// Printing: the receipt and the attendance sheet in the print area, and what the browser prints.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { tempFolder } from "../helpers.mjs";
import { fx } from "./harness.mjs";
import { useShellAndBrowser, openOn, show, texts } from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const hasPdfToText = (() => {
  try {
    execFileSync("pdftotext", ["-v"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

// Counts print dialogs instead of opening them.
async function catchPrints(page) {
  await page.evaluate(() => {
    window.__prints = 0;
    window.print = () => {
      window.__prints += 1;
    };
  });
}

async function printed(page, count) {
  await page.waitForFunction((n) => window.__prints >= n, count, { timeout: 2000 });
  return page.evaluate(() => {
    const area = document.getElementById("printArea");
    const doc = area.querySelector(":scope > .printdoc");
    return {
      docs: area.children.length,
      head: Array.from(doc.querySelectorAll(".ph > div:first-child > *"), (el) => el.textContent),
      title: Array.from(doc.querySelectorAll(".ph > div:last-child > *"), (el) => el.textContent),
      heads: Array.from(doc.querySelectorAll("thead th"), (el) => el.textContent),
      rows: Array.from(doc.querySelectorAll("tbody tr"), (tr) =>
        Array.from(tr.children, (c) => c.textContent),
      ),
      lines: Array.from(doc.querySelectorAll(":scope > p"), (el) => el.textContent),
      foot: Array.from(doc.querySelectorAll(".foot > *"), (el) => el.textContent),
    };
  });
}

function pdfText(buffer) {
  const dir = tempFolder("pdf");
  const file = path.join(dir, "out.pdf");
  fs.writeFileSync(file, buffer);
  return execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
}

const church = {
  name: "خدمة مارجرجس",
  tagline: "كنيسة مارجرجس بشبرا",
  priest: "أبونا مكاري",
  phone: "0222",
  address: "شبرا",
  logo: "خ",
  footer: "ربنا يبارك",
};

test("receipts: five rows without a note, six with one, the amount in words, and only the latest document is printed", async (t) => {
  const member = fx.member({ name: "مينا" });
  const plain = fx.donation({
    no: "R-041",
    memberId: member.id,
    type: "بخور",
    amount: 1250,
    method: "نقدي",
    date: "2024-03-05",
  });
  const noted = fx.donation({
    no: "R-042",
    donor: "أسرة المرحوم",
    type: "عطاء",
    amount: 12.5,
    method: "انستاباي",
    date: "2024-03-06",
    note: "تذكار <عيد>",
  });
  const bare = fx.donation({
    no: "",
    donor: "",
    memberId: "m-gone",
    method: "",
    date: "2024-03-07",
  });
  const { page } = await openOn(t, env, null, {
    state: fx.state({ church, members: [member], donations: [plain, noted, bare] }),
    session: admin,
  });
  await page.evaluate(() => {
    torvane.names.UI.donMonth = "2024-03";
  });
  await show(page, "donations");
  await catchPrints(page);

  await page.click(`[data-act="printDon"][data-id="${plain.id}"]`);
  let doc = await printed(page, 1);
  assert.deepEqual(doc.head, ["خدمة مارجرجس", "كنيسة مارجرجس بشبرا", "أبونا مكاري", "0222 — شبرا"]);
  assert.deepEqual(doc.title, ["إيصال تبرع", "رقم R-041 · 05 مارس 2024"]);
  assert.deepEqual(doc.rows, [
    ["المتبرع", "مينا"],
    ["نوع التبرع", "بخور"],
    ["المبلغ", "1,250 ج.م"],
    ["المبلغ بالحروف", "ألف ومائتان وخمسون جنيهاً فقط لا غير"],
    ["طريقة الدفع", "نقدي"],
  ]);
  assert.deepEqual(doc.foot, ["توقيع المستلم: ....................", "ربنا يبارك"]);

  await page.click(`[data-act="printDon"][data-id="${noted.id}"]`);
  doc = await printed(page, 2);
  assert.equal(doc.docs, 1, "the second document replaces the first");
  assert.deepEqual(doc.rows, [
    ["المتبرع", "أسرة المرحوم"],
    ["نوع التبرع", "عطاء"],
    ["المبلغ", "12.50 ج.م"],
    ["المبلغ بالحروف", "اثنا عشر جنيهاً وخمسون قرشاً فقط لا غير"],
    ["طريقة الدفع", "انستاباي"],
    ["ملاحظة", "تذكار <عيد>"],
  ]);
  assert.equal(await page.evaluate(() => window.__prints), 2);

  if (hasPdfToText) {
    const pdf = pdfText(await page.pdf({ format: "A4" }));
    assert.ok(pdf.includes("R-042"), pdf);
    // The donations list on screen names R-041 as well: its absence shows that neither the first
    // receipt nor the app itself is printed.
    assert.ok(!pdf.includes("R-041"), pdf);
  } else {
    t.diagnostic("pdftotext missing: the printed PDF was not read");
  }

  // A donation recorded offline past the device's numbers says when its number comes.
  await page.click(`[data-act="printDon"][data-id="${bare.id}"]`);
  doc = await printed(page, 3);
  assert.deepEqual(doc.title, [
    "إيصال تبرع",
    "رقم الإيصال هييجي مع المزامنة الجاية · 07 مارس 2024",
  ]);
  assert.deepEqual(
    doc.rows.map((r) => r[1]),
    ["فاعل خير", "عطاء", "100 ج.م", "مائة جنيه فقط لا غير", ""],
  );
});

test("attendance sheet: the whole roster with marks, the summary and the notes", async (t) => {
  const cls = fx.cls({ name: "تانية إعدادي" });
  const members = [
    fx.member({ name: "أنطون", classId: cls.id, phone: "0100" }),
    fx.member({ name: "بولس", classId: cls.id }),
    fx.member({ name: "توما", classId: cls.id }),
    fx.member({ name: "جرجس", classId: cls.id }),
    fx.member({ name: "خارج الفصل" }),
  ];
  const [a, b, c, , outside] = members;
  const meeting = fx.meeting({
    type: "مدارس أحد",
    groupId: cls.id,
    date: "2024-03-05",
    notes: "درس يوسف",
    att: { [a.id]: "p", [b.id]: "a", [c.id]: "e", [outside.id]: "p" },
  });
  const empty = fx.meeting({ type: "اجتماع أسرة", groupId: "fam-gone", date: "2024-03-06" });
  const { page } = await openOn(t, env, null, {
    state: fx.state({
      church: { ...church, priest: "", phone: "", address: "", tagline: "" },
      classes: [cls],
      members,
      meetings: [meeting, empty],
    }),
    session: admin,
  });
  await catchPrints(page);
  await show(page, "meeting", { id: meeting.id });
  await page.fill("#attSearch", "أنطون");
  await page.click(`[data-act="printAtt"][data-id="${meeting.id}"]`);
  let doc = await printed(page, 1);
  assert.deepEqual(
    doc.head,
    ["خدمة مارجرجس", "", ""],
    "no priest line; empty tagline and contact lines",
  );
  assert.deepEqual(doc.title, ["كشف حضور", "مدارس أحد — تانية إعدادي · 05 مارس 2024"]);
  assert.deepEqual(doc.heads, ["#", "الاسم", "الموبايل", "الحالة"]);
  assert.deepEqual(
    doc.rows,
    [
      ["1", "أنطون", "0100", "حاضر"],
      ["2", "بولس", "—", "غايب"],
      ["3", "توما", "—", "بعذر"],
      ["4", "جرجس", "—", "—"],
    ],
    "the whole roster, whatever the search",
  );
  assert.deepEqual(doc.lines, ["حاضر: 1 · غايب: 1 · بعذر: 1 · النسبة: 25%", "درس يوسف"]);
  assert.deepEqual(doc.foot, ["توقيع الخادم: ....................", "ربنا يبارك"]);

  await show(page, "meeting", { id: empty.id });
  await page.click(`[data-act="printAtt"][data-id="${empty.id}"]`);
  doc = await printed(page, 2);
  assert.deepEqual(
    doc.title,
    ["كشف حضور", "اجتماع أسرة — أسرة · 06 مارس 2024"],
    "a lost family is named as such",
  );
  assert.deepEqual(doc.rows, []);

  await page.evaluate(() => torvane.names.ACTIONS.printAtt({ getAttribute: () => "mt-none" }));
  await page.waitForTimeout(150);
  assert.equal(await page.evaluate(() => window.__prints), 2, "an unknown id prints nothing");
  assert.deepEqual(await texts(page, "#printArea .printdoc .ph .b"), ["كشف حضور"]);
});

test("an attendance sheet of an empty roster prints heads and zeros", async (t) => {
  const cls = fx.cls({ name: "فصل فاضي" });
  const meeting = fx.meeting({ type: "مدارس أحد", groupId: cls.id });
  const { page } = await openOn(t, env, null, {
    state: fx.state({ classes: [cls], members: [fx.member()], meetings: [meeting] }),
    session: admin,
  });
  await catchPrints(page);
  await page.evaluate(
    (id) => torvane.names.ACTIONS.printAtt({ getAttribute: () => id }),
    meeting.id,
  );
  const doc = await printed(page, 1);
  assert.deepEqual(doc.heads, ["#", "الاسم", "الموبايل", "الحالة"]);
  assert.deepEqual(doc.rows, []);
  assert.deepEqual(doc.lines, ["حاضر: 0 · غايب: 0 · بعذر: 0 · النسبة: 0%"]);
});
