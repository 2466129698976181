// Printouts as an office gets them: the PDF the browser makes of the liturgy attendance sheet of a
// large service, a servant's cases sheet and a receipt, read back with pdftotext. Every page names
// the service and the document and counts the pages, dates stay on one line, and the text copied
// or searched in the PDF reads as typed (lam-alef as its two letters, in order).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { tempFolder } from "../helpers.mjs";
import { addLiturgy, buildLargeService } from "../../bench/web/large-service.mjs";
import { fx } from "./harness.mjs";
import {
  useShellAndBrowser,
  openOn,
  show,
  linesOnPaper,
  pagesOnPaper,
  readRightToLeft,
} from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const TODAY = new Date(2026, 2, 18);

function savedPdf(buffer) {
  const file = path.join(tempFolder("pdf"), "printed.pdf");
  fs.writeFileSync(file, buffer);
  return file;
}

// pdftotext's reading of each page, as a reader copying or searching the PDF gets it.
function pagesOf(file) {
  const text = execFileSync("pdftotext", [file, "-"], {
    encoding: "utf8",
    maxBuffer: 256 * 1024 * 1024,
  });
  return text
    .split("\f")
    .slice(0, -1)
    .map((page) => page.replace(/[\u202a-\u202e]/g, ""));
}

// Stands in for the print dialog and prints the latest document to A4 once the app asked for it.
async function catchPrints(page) {
  await page.evaluate(() => {
    window.__prints = 0;
    window.print = () => {
      window.__prints += 1;
    };
  });
}

async function printedPdf(page, count) {
  await page.waitForFunction((n) => window.__prints >= n, count, { timeout: 10000 });
  return savedPdf(await page.pdf({ format: "A4" }));
}

// Each page: the service's name and the document's title (page 1 in its header, the others in
// the running head) and "صفحة x من y" at its foot, read off the paper right to left (pdftotext's
// own reading moves numbers about in a right-to-left line, whatever the font).
function assertPageHeads(file, name, title) {
  const pages = pagesOnPaper(file).map((lines) => lines.map(readRightToLeft));
  pages.forEach((lines, index) => {
    const where = `page ${index + 1} of ${pages.length}:\n${lines.join("\n")}`;
    assert.ok(
      lines.some((line) => line.includes(name)),
      `the service's name on ${where}`,
    );
    assert.ok(
      lines.some((line) => line.includes(title)),
      `the title on ${where}`,
    );
    assert.ok(lines.includes(`صفحة ${index + 1} من ${pages.length}`), `the page count on ${where}`);
  });
  return pages.length;
}

// Words in which lam-alef reads the wrong way round when a font draws it as one glyph. Short
// vowels come out before the letter they sit on whatever the font, so they are left out.
const VOWELS = /[\u064b-\u0652]/g;
function assertReadsAsTyped(paper, typed) {
  const text = paper.replace(VOWELS, "");
  const words = typed.map((word) => word.replace(VOWELS, ""));
  for (const word of words) {
    const turned = word.replace(/لا/g, "ال");
    assert.ok(text.includes(word), `"${word}" reads as typed in:\n${text.slice(0, 2000)}`);
    if (turned !== word && !words.includes(turned))
      assert.ok(!text.includes(turned), `no "${turned}" for "${word}"`);
  }
}

test("the liturgy attendance sheet of a large service: every page headed, counted and readable", async (t) => {
  const record = buildLargeService({ today: TODAY });
  record.church = { ...record.church, name: "خدمة الشباب بكنيسة السلام" };
  const liturgy = addLiturgy(record, { today: TODAY });
  const { page } = await openOn(t, env, null, { state: record, session: admin });
  await catchPrints(page);
  await show(page, "meeting", { id: liturgy.id });
  await page.click(`[data-act="printAtt"][data-id="${liturgy.id}"]`);
  const file = await printedPdf(page, 1);
  const pages = pagesOf(file);

  assert.ok(pages.length > 20, `2,000 members take many pages, not ${pages.length}`);
  assert.equal(assertPageHeads(file, "خدمة الشباب بكنيسة السلام", "كشف حضور"), pages.length);
  pages.forEach((text, index) =>
    assertReadsAsTyped(text, index === 0 ? ["الاسم", "السلام"] : ["الاسم"]),
  );
  // Every member's name is found by a search of the PDF.
  const all = pages.join("\n");
  const missing = record.members.map((m) => m.name).filter((name) => !all.includes(name));
  assert.deepEqual([...new Set(missing)], [], "names a search of the PDF misses");
});

test("a servant's cases sheet keeps every date on one line and reads as typed", async (t) => {
  const record = buildLargeService({ today: TODAY });
  const counts = new Map();
  for (const c of record.followups)
    if (c.assignee && c.status !== "done")
      counts.set(c.assignee, (counts.get(c.assignee) || 0) + 1);
  const [busiest] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
  const servant = record.servants.find((s) => s.id === busiest);
  const cases = record.followups.filter((c) => c.assignee === busiest && c.status !== "done");
  const { page } = await openOn(t, env, null, { state: record, session: admin });
  await catchPrints(page);
  await page.click('[data-act="go"][data-screen="more"]');
  await page.click('[data-act="go"][data-screen="lists"]');
  await page.selectOption("#plServant", busiest);
  await page.click('[data-act="printCases"]');
  const file = await printedPdf(page, 1);

  const dates = await page.evaluate(
    (list) => list.map((d) => torvane.names.fmtDate(d)),
    [...new Set(cases.flatMap((c) => [c.openedAt, c.nextAt]).filter(Boolean))],
  );
  assert.ok(dates.length > 5, "the sheet has dates to show");
  const lines = linesOnPaper(file).map(readRightToLeft);
  const split = dates.filter((date) => !lines.some((line) => line.includes(date)));
  assert.deepEqual(split, [], "dates broken over two lines");

  assertPageHeads(file, record.church.name, "افتقاد الخادم");
  assertReadsAsTyped(pagesOf(file).join("\n"), [servant.name, "حالة مفتوحة"]);
});

test("a receipt is headed, counted as one page and reads as typed", async (t) => {
  const member = fx.member({ name: "سلامة فلاح" });
  const donation = fx.donation({
    no: "R-077",
    memberId: member.id,
    type: "بناء وتعمير",
    amount: 1250,
    method: "نقدي",
    date: "2026-03-05",
    note: "لأجل الإسلاميات",
  });
  const { page } = await openOn(t, env, null, {
    state: fx.state({
      church: { name: "خدمة ملائكة السلام", footer: "ربنا يبارك" },
      members: [member],
      donations: [donation],
    }),
    session: admin,
  });
  await page.evaluate(() => {
    torvane.names.UI.donMonth = "2026-03";
  });
  await show(page, "donations");
  await catchPrints(page);
  await page.click(`[data-act="printDon"][data-id="${donation.id}"]`);
  const file = await printedPdf(page, 1);
  const pages = pagesOf(file);

  assert.equal(pages.length, 1);
  assertPageHeads(file, "خدمة ملائكة السلام", "إيصال تبرع");
  assertReadsAsTyped(pages[0], [
    "سلامة فلاح",
    "ألف ومائتان وخمسون جنيهاً فقط لا غير",
    "لأجل الإسلاميات",
    "المبلغ بالحروف",
  ]);
});
