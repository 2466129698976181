// A donor's year statement in real Chromium: printed from the member's profile (read back from the
// PDF with pdftotext) and downloaded from the donations screen (read back with exceljs), for a
// member and for a donor known only by the typed name.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { tempFolder } from "../helpers.mjs";
import { TODAY, fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, show, toast } from "./screen.mjs";
import { columnSum, day, downloadedCsv, downloadedWorkbook } from "./workbooks.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const year = String(new Date(TODAY).getFullYear());
const lastYear = String(new Date(TODAY).getFullYear() - 1);

function pdfText(buffer) {
  const file = path.join(tempFolder("statement"), "statement.pdf");
  fs.writeFileSync(file, buffer);
  // pdftotext writes Arabic in reading order between direction marks, which are dropped here.
  return execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" }).replace(
    /[\u200e\u200f\u202a-\u202e]/g,
    "",
  );
}

function service() {
  const mina = fx.member({ name: "مينا عادل" });
  const other = fx.member({ name: "مريم" });
  const gift = (o) => fx.donation({ memberId: mina.id, method: "نقدي", type: "عطاء", ...o });
  const donations = [
    gift({ no: "R-003", date: `${lastYear}-12-31`, amount: 999 }),
    gift({ no: "R-020", date: `${year}-03-01`, amount: 12.5, type: "بخور" }),
    gift({ no: "R-010", date: `${year}-01-05`, amount: 150, method: "+فودافون" }),
    gift({ no: "R-015", date: `${year}-03-01`, amount: 37.5 }),
    fx.donation({ no: "R-011", memberId: other.id, date: `${year}-01-06`, amount: 5 }),
    fx.donation({ no: "R-012", donor: "@عم جرجس", date: `${year}-02-02`, amount: 300 }),
    fx.donation({ no: "", donor: "@عم جرجس", date: `${year}-02-09`, amount: 200.25 }),
  ];
  return { mina, state: fx.state({ members: [mina, other], donations }) };
}

test("the statement printed from the profile: the year's gifts oldest first, the total in figures and words", async (t) => {
  const { mina, state } = service();
  const { page } = await openOn(t, env, "member", { state, session: admin, args: { id: mina.id } });
  await page.evaluate(() => {
    window.__prints = 0;
    window.print = () => {
      window.__prints += 1;
    };
  });
  await page.click('[data-act="yearStatement"]');
  assert.equal(await page.inputValue("#ysDonor"), "m:" + mina.id);
  assert.deepEqual(await page.$$eval("#ysYear option", (list) => list.map((o) => o.value)), [
    year,
    lastYear,
  ]);
  await page.click("#ysPrint");
  await page.waitForFunction(() => window.__prints === 1);
  const doc = await page.evaluate(() => {
    const root = document.querySelector("#printArea .printdoc");
    const cells = (selector) =>
      Array.from(root.querySelectorAll(selector), (tr) =>
        Array.from(tr.children, (c) => c.textContent),
      );
    return {
      title: Array.from(root.querySelectorAll(".ph > div:last-child > *"), (el) => el.textContent),
      rows: cells("tbody tr"),
      total: cells("tfoot tr"),
      line: root.querySelector(":scope > p").textContent,
    };
  });
  assert.deepEqual(doc.title, [`كشف تبرعات سنة ${year}`, "مينا عادل"]);
  assert.deepEqual(doc.rows, [
    ["1", "R-010", `05 يناير ${year}`, "عطاء", "+فودافون", "150 ج.م"],
    ["2", "R-020", `01 مارس ${year}`, "بخور", "نقدي", "12.50 ج.م"],
    ["3", "R-015", `01 مارس ${year}`, "عطاء", "نقدي", "37.50 ج.م"],
  ]);
  assert.deepEqual(doc.total, [["الإجمالي", "200 ج.م"]]);
  assert.equal(doc.line, "عدد التبرعات: 3 · الإجمالي بالحروف: مائتا جنيه فقط لا غير");

  // On A4 only the statement is printed: the receipts of other years and donors stay out.
  const pdf = pdfText(await page.pdf({ format: "A4" }));
  for (const shown of [
    `كشف تبرعات سنة ${year}`,
    "مينا عادل",
    "مائتا جنيه فقط",
    "R-010",
    "R-020",
    "R-015",
    "150",
    "12.50",
    "37.50",
    "200",
  ])
    assert.ok(pdf.includes(shown), `${shown} in\n${pdf}`);
  for (const absent of ["R-003", "R-011", "R-012", "999"])
    assert.ok(!pdf.includes(absent), `${absent} not in\n${pdf}`);
  assert.ok(pdf.indexOf("R-010") < pdf.indexOf("R-020"), "oldest first");
  assert.ok(pdf.indexOf("R-020") < pdf.indexOf("R-015"), "one day in stored order");

  // A year without gifts prints nothing.
  await page.click('[data-act="yearStatement"]');
  await page.evaluate(() => {
    const field = document.getElementById("ysYear");
    field.add(new Option("1999", "1999"));
    field.value = "1999";
  });
  await page.click("#ysPrint");
  assert.deepEqual(await toast(page), { text: "مفيش تبرعات للمتبرع ده في السنة دي", error: true });
  assert.equal(await page.evaluate(() => window.__prints), 1);
});

test("the statement as a spreadsheet: the head in the first row, each gift in order, donor, year and total on their own sheet, formula-like text as text", async (t) => {
  const { mina, state } = service();
  const { page } = await openOn(t, env, "donations", { state, session: admin });
  const head = ["رقم الإيصال", "التاريخ", "النوع", "طريقة الدفع", "المبلغ"];
  const summaryHead = ["المتبرع", "السنة", "عدد التبرعات", "الإجمالي"];
  // [donor, year, file name, gifts, summary]
  const cases = [
    [
      "m:" + mina.id,
      year,
      `كشف تبرعات-مينا عادل ${year}`,
      [
        ["R-010", day(`${year}-01-05`), "عطاء", "+فودافون", 150],
        ["R-020", day(`${year}-03-01`), "بخور", "نقدي", 12.5],
        ["R-015", day(`${year}-03-01`), "عطاء", "نقدي", 37.5],
      ],
      ["مينا عادل", Number(year), 3, 200],
    ],
    [
      "n:@عم جرجس",
      year,
      `كشف تبرعات-@عم جرجس ${year}`,
      [
        ["R-012", day(`${year}-02-02`), "عطاء", "نقدي", 300],
        [null, day(`${year}-02-09`), "عطاء", "نقدي", 200.25],
      ],
      ["@عم جرجس", Number(year), 2, 500.25],
    ],
    [
      "m:" + mina.id,
      lastYear,
      `كشف تبرعات-مينا عادل ${lastYear}`,
      [["R-003", day(`${lastYear}-12-31`), "عطاء", "نقدي", 999]],
      ["مينا عادل", Number(lastYear), 1, 999],
    ],
  ];
  const open = async (donor, chosenYear, kind) => {
    await show(page, "donations");
    await page.click('.page-head [data-act="yearStatement"]');
    await page.selectOption("#ysDonor", donor);
    await page.selectOption("#ysYear", chosenYear);
    await page.selectOption("#xKind", kind);
    await page.click("#ysFile");
  };
  for (const [donor, chosenYear, name, gifts, summary] of cases) {
    const book = await downloadedWorkbook(page, () => open(donor, chosenYear, "xlsx"));
    assert.equal(book.name, `${name}-${isoDaysFromToday(0)}.xlsx`);
    assert.deepEqual(
      book.sheets.map((s) => [s.name, s.rightToLeft, s.frozenHead]),
      [
        ["التبرعات", true, true],
        ["الإجمالي", true, true],
      ],
      name,
    );
    assert.deepEqual(book.sheets[0].rows, [head, ...gifts], name);
    assert.deepEqual(book.sheets[1].rows, [summaryHead, summary], name);
    assert.equal(book.sheets[1].formats[1][3], "#,##0.00");
  }
  // As CSV the summary comes below the gifts, after an empty row, with the formula guard.
  const csv = await downloadedCsv(page, () => open("n:@عم جرجس", year, "csv"));
  assert.equal(csv.bom, "efbbbf");
  assert.equal(csv.name, `كشف تبرعات-@عم جرجس ${year}-${isoDaysFromToday(0)}.csv`);
  assert.deepEqual(csv.rows, [
    head,
    ["R-012", `${year}-02-02`, "عطاء", "نقدي", "300"],
    ["", `${year}-02-09`, "عطاء", "نقدي", "200.25"],
    [""],
    summaryHead,
    ["'@عم جرجس", year, "2", "500.25"],
  ]);
  assert.equal(columnSum(csv.sheet, 5), 500.25);
  // Donors are listed by name, members and typed names alike.
  await page.click('.page-head [data-act="yearStatement"]');
  assert.deepEqual(await page.$$eval("#ysDonor option", (list) => list.map((o) => o.textContent)), [
    "@عم جرجس",
    "مريم",
    "مينا عادل",
  ]);
});
