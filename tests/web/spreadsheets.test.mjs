// Spreadsheets in real Chromium: each file downloaded from its screen as .xlsx and as CSV and read
// back with exceljs (and the CSV also with papaparse, as Python's csv reads it), checked for the
// columns and their order, each cell's type and value, text that a spreadsheet would run, phones
// kept as text and totals kept out of the data; and members read from a file through the preview,
// with rows refused for the reasons the preview gives.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import Papa from "papaparse";
import { tempFolder } from "../helpers.mjs";
import { fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, show, stored, texts, parts } from "./screen.mjs";
import { columnSum, day as wbDay, downloadedCsv, downloadedWorkbook } from "./workbooks.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const day = isoDaysFromToday;
const today = day(0);

function service() {
  const c1 = fx.cls({ name: "أولى إعدادي", stage: "إعدادي" });
  const c2 = fx.cls({ name: "تالتة ابتدائي", stage: "ابتدائي" });
  const fam = fx.family({ name: "أسرة مار مرقس" });
  const servant = fx.servant({ name: "أبانوب" });
  const mina = fx.member({
    name: "مينا",
    classId: c1.id,
    phone: "01001234567",
    birth: "2010-05-01",
    address: 'شبرا، 12 شارع "النصر", القاهرة',
    notes: '=HYPERLINK("http://x")',
  });
  const mariam = fx.member({
    name: "مريم",
    gender: "مخدومة",
    classId: c1.id,
    familyId: fam.id,
    phone: "+201001234567",
    notes: "-سطر\nوسطر تاني",
  });
  const youssef = fx.member({ name: "يوسف", classId: c1.id, address: "@home" });
  const peter = fx.member({ name: "بيتر", classId: c2.id, phone: "0122 333 4444" });
  const meetings = [
    fx.meeting({
      type: "مدارس أحد",
      groupId: c1.id,
      date: day(-7),
      att: { [mina.id]: "p", [mariam.id]: "a" },
    }),
    fx.meeting({
      type: "مدارس أحد",
      groupId: c1.id,
      date: day(-14),
      att: { [mina.id]: "p", [mariam.id]: "e" },
    }),
    fx.meeting({
      type: "مدارس أحد",
      groupId: c1.id,
      date: day(-100),
      att: { [mina.id]: "a", [mariam.id]: "p" },
    }),
  ];
  const donations = [
    fx.donation({
      no: "R-003",
      date: day(-2),
      donor: "",
      memberId: "",
      type: "عطاء",
      amount: 100,
      method: "نقدي",
    }),
    fx.donation({
      no: "R-001",
      date: day(-5),
      memberId: mina.id,
      type: "عطاء",
      amount: 150.5,
      method: "نقدي",
    }),
    fx.donation({
      no: "R-002",
      date: day(-3),
      donor: "أم مينا",
      type: "بخور",
      amount: 20,
      method: "انستاباي",
    }),
    fx.donation({
      no: "R-000",
      date: day(-400),
      donor: "قديم",
      type: "عطاء",
      amount: 999,
      method: "نقدي",
    }),
  ];
  const followups = [
    fx.followup({
      memberId: mariam.id,
      reason: "غياب متكرر",
      status: "called",
      assignee: servant.id,
      openedAt: day(-10),
      lastAt: day(-5),
      nextAt: day(2),
      log: [
        { at: day(-9), by: "أبانوب", text: "مردتش" },
        { at: day(-5), by: "أبانوب", text: "اتصلت، جاية الجمعة" },
      ],
    }),
  ];
  return {
    c1,
    mina,
    state: fx.state({
      classes: [c1, c2],
      families: [fam],
      servants: [servant],
      members: [mina, mariam, youssef, peter],
      meetings,
      donations,
      followups,
    }),
  };
}

// Opens the file sheet of an export, picks the kind of file and downloads it.
async function pick(page, kind) {
  await page.waitForSelector("#xKind");
  await page.selectOption("#xKind", kind);
}
const asXlsx = (page, open) =>
  downloadedWorkbook(page, async () => {
    await open();
    await pick(page, "xlsx");
    await page.click("#xSave");
  });
const asCsv = (page, open) =>
  downloadedCsv(page, async () => {
    await open();
    await pick(page, "csv");
    await page.click("#xSave");
  });

const MEMBER_HEAD = [
  "الاسم",
  "الفصل",
  "المرحلة",
  "الأسرة",
  "النوع",
  "الموبايل",
  "تاريخ الميلاد",
  "العنوان",
  "ملاحظات",
  "نسبة الحضور آخر 12 أسبوع",
  "الغياب المتتالي",
];

test("the members workbook: a right-to-left sheet with a bold frozen head, phones as text with their zeros, dates as dates, percentages as numbers, formula-like text as text", async (t) => {
  const { state } = service();
  const { page } = await openOn(t, env, "members", { state, session: admin });
  // The file is made on the device: it comes without a network.
  await page.context().setOffline(true);
  const file = await asXlsx(page, () => page.click('[data-act="exportMembers"]'));
  assert.equal(file.name, `مخدومين-${today}.xlsx`);
  assert.equal(file.sheets.length, 1);
  const [sheet] = file.sheets;
  assert.equal(sheet.name, "المخدومين");
  assert.equal(sheet.rightToLeft, true);
  assert.equal(sheet.frozenHead, true);
  assert.deepEqual(sheet.bold, [true, false, false, false, false]);
  assert.deepEqual(sheet.rows, [
    MEMBER_HEAD,
    ["بيتر", "تالتة ابتدائي", "ابتدائي", null, "مخدوم", "0122 333 4444", null, null, null, null, 0],
    [
      "مريم",
      "أولى إعدادي",
      "إعدادي",
      "أسرة مار مرقس",
      "مخدومة",
      "+201001234567",
      null,
      null,
      "-سطر\nوسطر تاني",
      0,
      1,
    ],
    [
      "مينا",
      "أولى إعدادي",
      "إعدادي",
      null,
      "مخدوم",
      "01001234567",
      wbDay("2010-05-01"),
      'شبرا، 12 شارع "النصر", القاهرة',
      '=HYPERLINK("http://x")',
      1,
      0,
    ],
    ["يوسف", "أولى إعدادي", "إعدادي", null, "مخدوم", null, null, "@home", null, 0, 0],
  ]);
  // The phone is a text cell in the text format, the birth date a date, the share a percentage.
  assert.deepEqual(sheet.formats[3].slice(5, 7), ["@", "yyyy-mm-dd"]);
  assert.equal(sheet.formats[3][9], "0%");
  // The figures are the ones the app shows: the streak of the member's profile.
  const streaks = await page.evaluate(() =>
    torvane.record.members.map((m) => [m.name, torvane.names.absenceStreak(m.id)]),
  );
  for (const [name, streak] of streaks)
    assert.equal(sheet.rows.find((r) => r[0] === name)[10], streak, name);
});

test("the members file as CSV: phones as typed with nothing added, text that a spreadsheet would run after an apostrophe", async (t) => {
  const { state } = service();
  const { page } = await openOn(t, env, "members", { state, session: admin });
  const file = await asCsv(page, () => page.click('[data-act="exportMembers"]'));
  assert.equal(file.name, `مخدومين-${today}.csv`);
  assert.equal(file.bom, "efbbbf");
  assert.deepEqual(file.rows, [
    MEMBER_HEAD,
    ["بيتر", "تالتة ابتدائي", "ابتدائي", "", "مخدوم", "0122 333 4444", "", "", "", "", "0"],
    [
      "مريم",
      "أولى إعدادي",
      "إعدادي",
      "أسرة مار مرقس",
      "مخدومة",
      "'+201001234567",
      "",
      "",
      "'-سطر\nوسطر تاني",
      "0",
      "1",
    ],
    [
      "مينا",
      "أولى إعدادي",
      "إعدادي",
      "",
      "مخدوم",
      "01001234567",
      "2010-05-01",
      'شبرا، 12 شارع "النصر", القاهرة',
      '\'=HYPERLINK("http://x")',
      "100",
      "0",
    ],
    ["يوسف", "أولى إعدادي", "إعدادي", "", "مخدوم", "", "", "'@home", "", "0", "0"],
  ]);
  // The kind chosen last is offered first the next time.
  await page.click('[data-act="exportMembers"]');
  assert.equal(await page.inputValue("#xKind"), "csv");
});

test("the members file holds the current members: an archived member stays out, as on the members screen", async (t) => {
  const cls = fx.cls({ name: "أولى إعدادي" });
  const members = [
    fx.member({ name: "مينا", classId: cls.id }),
    fx.member({ name: "مريم", classId: cls.id, archivedAt: Date.now() - 86400000 }),
  ];
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ classes: [cls], members }),
    session: admin,
  });
  const file = await asXlsx(page, () => page.click('[data-act="exportMembers"]'));
  assert.deepEqual(
    file.sheets[0].rows.slice(1).map((r) => r[0]),
    ["مينا"],
  );
});

test("the attendance file of a class over a period: a column a meeting, the marks as shown, the counts of each meeting on their own sheet", async (t) => {
  const { state, c1 } = service();
  const { page } = await openOn(t, env, "att", { state, session: admin });
  const open = async (from) => {
    await page.click('[data-act="exportAttendance"]');
    await page.waitForSelector("#xGroup");
    assert.equal(await page.inputValue("#xGroup"), `مدارس أحد|${c1.id}`);
    await page.fill("#xFrom", from);
    await page.fill("#xTo", today);
  };
  const head = ["الاسم", day(-100), day(-14), day(-7), "حاضر", "غايب", "بعذر", "النسبة"];
  const book = await asXlsx(page, () => open(day(-120)));
  assert.equal(book.name, `حضور-فصل أولى إعدادي-${today}.xlsx`);
  assert.deepEqual(
    book.sheets.map((s) => [s.name, s.rightToLeft, s.frozenHead]),
    [
      ["الحضور", true, true],
      ["إجمالي كل اجتماع", true, true],
    ],
  );
  assert.deepEqual(book.sheets[0].rows, [
    head,
    ["مريم", "حاضر", "بعذر", "غايب", 1, 1, 1, 0.33],
    ["مينا", "غايب", "حاضر", "حاضر", 2, 1, 0, 0.67],
    ["يوسف", "مسجلش", "مسجلش", "مسجلش", 0, 0, 0, 0],
  ]);
  assert.equal(book.sheets[0].formats[1][7], "0%");
  assert.deepEqual(book.sheets[1].rows, [
    ["التاريخ", "حاضر", "غايب", "بعذر"],
    [wbDay(day(-100)), 1, 1, 0],
    [wbDay(day(-14)), 1, 0, 1],
    [wbDay(day(-7)), 1, 1, 0],
  ]);

  // As CSV the counts come below the marks, after an empty row.
  const csv = await asCsv(page, () => open(day(-120)));
  assert.equal(csv.name, `حضور-فصل أولى إعدادي-${today}.csv`);
  assert.deepEqual(csv.rows, [
    head,
    ["مريم", "حاضر", "بعذر", "غايب", "1", "1", "1", "33"],
    ["مينا", "غايب", "حاضر", "حاضر", "2", "1", "0", "67"],
    ["يوسف", "مسجلش", "مسجلش", "مسجلش", "0", "0", "0", "0"],
    [""],
    ["التاريخ", "حاضر", "غايب", "بعذر"],
    [day(-100), "1", "1", "0"],
    [day(-14), "1", "0", "1"],
    [day(-7), "1", "1", "0"],
  ]);

  // A shorter period leaves the older meeting out.
  const recent = await asXlsx(page, () => open(day(-30)));
  assert.deepEqual(recent.sheets[0].rows[0], [
    "الاسم",
    day(-14),
    day(-7),
    "حاضر",
    "غايب",
    "بعذر",
    "النسبة",
  ]);
});

test("a year of weekly meetings in one workbook: columns past Z, every mark in its column; awkward text kept as typed", async (t) => {
  const cls = fx.cls({ name: "تانية ثانوي" });
  const members = [
    fx.member({ name: "  بيشوي  ", classId: cls.id, notes: "جرس\u0007 هنا", birth: "2011-02-30" }),
    fx.member({ name: "كاراس", classId: cls.id, phone: "٠١٠٠٠٠٠٠٠٠٠", notes: "<b>&amp;</b>" }),
  ];
  const meetings = Array.from({ length: 40 }, (_, i) =>
    fx.meeting({
      type: "مدارس أحد",
      groupId: cls.id,
      date: day(-7 * (40 - i)),
      att: { [members[1].id]: i % 4 ? "p" : "a" },
    }),
  );
  const { page } = await openOn(t, env, "att", {
    state: fx.state({ classes: [cls], members, meetings }),
    session: admin,
  });
  const book = await asXlsx(page, async () => {
    await page.click('[data-act="exportAttendance"]');
    await page.waitForSelector("#xGroup");
    await page.fill("#xFrom", day(-400));
  });
  const [marks, counts] = book.sheets;
  assert.equal(marks.rows[0].length, 45);
  assert.deepEqual(marks.rows[0].slice(40), [day(-7), "حاضر", "غايب", "بعذر", "النسبة"]);
  const karas = marks.rows.find((r) => r[0] === "كاراس");
  assert.deepEqual(
    karas.slice(1, 41),
    meetings.map((_, i) => (i % 4 ? "حاضر" : "غايب")),
  );
  assert.deepEqual(karas.slice(41), [30, 10, 0, 0.75]);
  assert.equal(counts.rows.length, 41);

  const people = await asXlsx(page, async () => {
    await show(page, "members");
    await page.click('[data-act="exportMembers"]');
  });
  const rows = people.sheets[0].rows;
  const bishoy = rows.find((r) => r[0] && r[0].trim() === "بيشوي");
  // Spaces kept, a control character that XML cannot carry left out, a date the calendar lacks
  // kept as its text.
  assert.deepEqual([bishoy[0], bishoy[6], bishoy[8]], ["  بيشوي  ", "2011-02-30", "جرس هنا"]);
  const karasRow = rows.find((r) => r[0] === "كاراس");
  assert.deepEqual([karasRow[5], karasRow[8]], ["٠١٠٠٠٠٠٠٠٠٠", "<b>&amp;</b>"]);
});

test("a class named with the word «فصل» is not called «فصل» twice in the attendance choices and file name", async (t) => {
  const cls = fx.cls({ name: "فصل الملاك ميخائيل" });
  const { page } = await openOn(t, env, "att", {
    state: fx.state({ classes: [cls], members: [fx.member({ classId: cls.id })] }),
    session: admin,
  });
  await page.click('[data-act="exportAttendance"]');
  await page.waitForSelector("#xGroup");
  assert.deepEqual(await texts(page, "#xGroup option"), ["فصل الملاك ميخائيل"]);
  const file = await downloadedWorkbook(page, () => page.click("#xSave"));
  assert.equal(file.name, `حضور-فصل الملاك ميخائيل-${today}.xlsx`);
});

test("the donations file of a period: receipts in date order, amounts as numbers that sum to the total, the totals by type on their own sheet or below", async (t) => {
  const { state } = service();
  const { page } = await openOn(t, env, "donations", { state, session: admin });
  const open = async () => {
    await page.click('[data-act="exportDonations"]');
    await page.waitForSelector("#xFrom");
    await page.fill("#xFrom", day(-30));
    await page.fill("#xTo", today);
  };
  const head = ["رقم الإيصال", "التاريخ", "المتبرع", "النوع", "طريقة الدفع", "المبلغ"];
  const byType = ["النوع", "عدد التبرعات", "المبلغ"];
  const book = await asXlsx(page, open);
  assert.equal(book.name, `تبرعات-${today}.xlsx`);
  const [gifts, totals] = book.sheets;
  assert.deepEqual(gifts.rows, [
    head,
    ["R-001", wbDay(day(-5)), "مينا", "عطاء", "نقدي", 150.5],
    ["R-002", wbDay(day(-3)), "أم مينا", "بخور", "انستاباي", 20],
    ["R-003", wbDay(day(-2)), "فاعل خير", "عطاء", "نقدي", 100],
  ]);
  assert.deepEqual(gifts.formats[1], [
    "@",
    "yyyy-mm-dd",
    "General",
    "General",
    "General",
    "#,##0.00",
  ]);
  assert.deepEqual(
    [totals.name, totals.rightToLeft, totals.frozenHead],
    ["الإجمالي حسب النوع", true, true],
  );
  assert.deepEqual(totals.rows, [
    byType,
    ["عطاء", 2, 250.5],
    ["بخور", 1, 20],
    ["الإجمالي", 3, 270.5],
  ]);
  assert.deepEqual(totals.bold, [true, false, false, true]);
  assert.equal(totals.formats[3][2], "#,##0.00");

  // As CSV the totals come below the receipts, after an empty row and out of the amount column:
  // summing that column gives the total once.
  const csv = await asCsv(page, open);
  assert.equal(csv.name, `تبرعات-${today}.csv`);
  assert.equal(csv.bom, "efbbbf");
  assert.deepEqual(csv.rows, [
    head,
    ["R-001", day(-5), "مينا", "عطاء", "نقدي", "150.5"],
    ["R-002", day(-3), "أم مينا", "بخور", "انستاباي", "20"],
    ["R-003", day(-2), "فاعل خير", "عطاء", "نقدي", "100"],
    [""],
    byType,
    ["عطاء", "2", "250.5"],
    ["بخور", "1", "20"],
    ["الإجمالي", "3", "270.5"],
  ]);
  assert.equal(columnSum(csv.sheet, 6), 270.5);
});

test("the donations sheet starts at the month on screen: its first and last day, or today", async (t) => {
  const { page } = await openOn(t, env, null, { state: fx.state(), session: admin });
  const cases = [
    ["2024-02", "2024-02-01", "2024-02-29"],
    ["2023-11", "2023-11-01", "2023-11-30"],
    ["2023-12", "2023-12-01", "2023-12-31"],
    [today.slice(0, 7), today.slice(0, 8) + "01", today],
  ];
  for (const [month, from, to] of cases) {
    await page.evaluate((m) => {
      torvane.names.UI.donMonth = m;
    }, month);
    await show(page, "donations");
    await page.click('[data-act="exportDonations"]');
    await page.waitForSelector("#xFrom");
    assert.deepEqual(
      [await page.inputValue("#xFrom"), await page.inputValue("#xTo")],
      [from, to],
      month,
    );
    await page.click('.sheet [data-act="closeSheet"]');
    await page.waitForSelector("#xFrom", { state: "detached" });
  }
});

test("the follow-up file: each case with its state, dates as dates, assignee and log", async (t) => {
  const { state } = service();
  const { page } = await openOn(t, env, "follow", { state, session: admin });
  const log = `${day(-9)} أبانوب: مردتش\n${day(-5)} أبانوب: اتصلت، جاية الجمعة`;
  const head = [
    "المخدوم",
    "السبب",
    "الحالة",
    "اتفتح",
    "آخر تواصل",
    "الميعاد الجاي",
    "المسؤول",
    "السجل",
  ];
  const book = await asXlsx(page, () => page.click('[data-act="exportFollow"]'));
  assert.equal(book.name, `افتقاد-${today}.xlsx`);
  assert.deepEqual(book.sheets[0].rows, [
    head,
    [
      "مريم",
      "غياب متكرر",
      "تم الاتصال",
      wbDay(day(-10)),
      wbDay(day(-5)),
      wbDay(day(2)),
      "أبانوب",
      log,
    ],
  ]);
  const csv = await asCsv(page, () => page.click('[data-act="exportFollow"]'));
  assert.equal(csv.name, `افتقاد-${today}.csv`);
  assert.deepEqual(csv.rows, [
    head,
    ["مريم", "غياب متكرر", "تم الاتصال", day(-10), day(-5), day(2), "أبانوب", log],
  ]);
});

function csvFile(rows) {
  const file = path.join(tempFolder("csv"), "مخدومين.csv");
  fs.writeFileSync(file, "\uFEFF" + Papa.unparse(rows, { newline: "\r\n" }));
  return file;
}

test("importing members: a preview of what is added and what is refused and why, stored only on confirming", async (t) => {
  const { state } = service();
  const { page } = await openOn(t, env, "members", { state, session: admin });
  // The app's own file comes back as nothing new: every row is already in the service.
  const exported = await asCsv(page, () => page.click('[data-act="exportMembers"]'));
  const head = exported.rows[0];
  const row = (o) => head.map((h) => o[h] ?? "");
  const file = csvFile([
    head,
    row({
      الاسم: "كيرلس",
      الفصل: "أولى إعدادي",
      الأسرة: "أسرة مار مرقس",
      الموبايل: "\t01112223334",
      "تاريخ الميلاد": "2011-02-03",
      النوع: "مخدوم",
      العنوان: "'=cmd",
      ملاحظات: "جديد",
    }),
    row({ الاسم: "دميانة", النوع: "مخدومة", الموبايل: "٠١٢٣٤٥٦٧٨٩٠" }),
    row({ الاسم: "", الفصل: "أولى إعدادي" }),
    row({ الاسم: "بيشوي", الفصل: "فصل مش موجود" }),
    row({ الاسم: "أبانوب", الأسرة: "أسرة غريبة" }),
    row({ الاسم: "مينا", الموبايل: "\t01001234567" }),
    row({ الاسم: "كيرلس", الموبايل: "01112223334" }),
    row({ الاسم: "مارك", "تاريخ الميلاد": "31/2/2011" }),
    // As a spreadsheet saves a mobile number it took for a number.
    row({ الاسم: "ماريو", الموبايل: "1112223335" }),
    ...exported.rows.slice(1),
  ]);
  await page.context().setOffline(true);
  const before = (await stored(page)).members.length;
  await page.click('[data-act="importMembers"]');
  await page.setInputFiles("#iFile", file);
  await page.waitForSelector("#iAdd");
  assert.deepEqual(await parts(page, "#iAdd .item"), [
    ["كيرلس", "مخدوم · أولى إعدادي · 01112223334"],
    ["دميانة", "مخدومة · 01234567890"],
    ["ماريو", "مخدوم · 01112223335"],
  ]);
  assert.deepEqual(await parts(page, "#iRefused .item"), [
    ["سطر 4", "الاسم ناقص"],
    ["سطر 5 — بيشوي", "الفصل «فصل مش موجود» مش موجود"],
    ["سطر 6 — أبانوب", "الأسرة «أسرة غريبة» مش موجودة"],
    ["سطر 7 — مينا", "مكرر — موجود في الخدمة"],
    ["سطر 8 — كيرلس", "مكرر — زي سطر 2"],
    ["سطر 9 — مارك", "تاريخ الميلاد مش مفهوم"],
    ["سطر 11 — بيتر", "مكرر — موجود في الخدمة"],
    ["سطر 12 — مريم", "مكرر — موجود في الخدمة"],
    ["سطر 13 — مينا", "مكرر — موجود في الخدمة"],
    ["سطر 14 — يوسف", "مكرر — موجود في الخدمة"],
  ]);
  assert.equal((await stored(page)).members.length, before, "nothing is stored by the preview");

  await page.click("#iSave");
  await page.waitForSelector("#iFile", { state: "detached" });
  const after = await stored(page);
  assert.equal(after.members.length, before + 3);
  const added = after.members.slice(before).map(({ id, at, ...rest }) => rest);
  assert.deepEqual(added, [
    {
      name: "كيرلس",
      phone: "01112223334",
      gender: "مخدوم",
      birth: "2011-02-03",
      familyId: state.families[0].id,
      classId: state.classes[0].id,
      address: "=cmd",
      notes: "جديد",
    },
    {
      name: "دميانة",
      phone: "01234567890",
      gender: "مخدومة",
      birth: "",
      familyId: "",
      classId: "",
      address: "",
      notes: "",
    },
    {
      name: "ماريو",
      phone: "01112223335",
      gender: "مخدوم",
      birth: "",
      familyId: "",
      classId: "",
      address: "",
      notes: "",
    },
  ]);
  assert.ok(after.members.slice(before).every((m) => m.id && m.at > 0));
  await show(page, "members");
  assert.ok((await texts(page, "#mList .item")).some((t) => t.startsWith("كيرلس")));
});

test("importing members: every way of writing the gender and the birth date, the gender shown, an unknown one refused", async (t) => {
  const head = ["الاسم", "النوع", "تاريخ الميلاد"];
  // [gender cell, birth cell, gender stored, birth stored]; a gender of "" is refused.
  const cases = [
    ["ذكر", "15/03/2012", "مخدوم", "2012-03-15"],
    ["أنثى", "١٥/٠٣/٢٠١٢", "مخدومة", "2012-03-15"],
    ["انثي", "5-3-2012", "مخدومة", "2012-03-05"],
    ["ولد", "٢٠١٢-٠٣-١٥", "مخدوم", "2012-03-15"],
    ["بنت", "2012-03-15", "مخدومة", "2012-03-15"],
    ["مخدوم", "", "مخدوم", ""],
    ["مخدومة", "1/12/2010", "مخدومة", "2010-12-01"],
    ["M", "", "مخدوم", ""],
    ["f", "", "مخدومة", ""],
    ["Male", "", "مخدوم", ""],
    ["FEMALE", "", "مخدومة", ""],
    ["", "", "مخدوم", ""],
    ["غير معروف", "", "", ""],
    ["x", "", "", ""],
  ];
  const rows = cases.map(([gender, birth], i) => [`مخدوم ${i + 1}`, gender, birth]);
  const bad = [
    ["تاريخ 1", "بنت", "31/02/2012"],
    ["تاريخ 2", "بنت", "03/15/2012"],
    ["تاريخ 3", "بنت", "15.03.2012"],
    ["تاريخ 4", "بنت", "15/03-2012"],
  ];
  const { page } = await openOn(t, env, "members", { state: fx.state(), session: admin });
  await page.click('[data-act="importMembers"]');
  await page.setInputFiles("#iFile", csvFile([head, ...rows, ...bad]));
  await page.waitForSelector("#iAdd");
  const known = cases.map((c, i) => [i, c]).filter(([, c]) => c[2]);
  assert.deepEqual(
    await parts(page, "#iAdd .item"),
    known.map(([i, c]) => [`مخدوم ${i + 1}`, `${c[2]} · بدون رقم`]),
  );
  assert.deepEqual(await parts(page, "#iRefused .item"), [
    ...cases
      .map((c, i) => [i, c])
      .filter(([, c]) => !c[2])
      .map(([i, c]) => [
        `سطر ${i + 2} — مخدوم ${i + 1}`,
        `النوع «${c[0]}» مش مفهوم — اكتب ولد أو بنت`,
      ]),
    ...bad.map(([name], i) => [`سطر ${cases.length + i + 2} — ${name}`, "تاريخ الميلاد مش مفهوم"]),
  ]);
  await page.click("#iSave");
  await page.waitForSelector("#iFile", { state: "detached" });
  assert.deepEqual(
    (await stored(page)).members.map((m) => [m.name, m.gender, m.birth]),
    known.map(([i, c]) => [`مخدوم ${i + 1}`, c[2], c[3]]),
  );
});

test("importing a file without a name column says so and adds nothing", async (t) => {
  const { page } = await openOn(t, env, "members", { state: fx.state(), session: admin });
  await page.click('[data-act="importMembers"]');
  await page.setInputFiles(
    "#iFile",
    csvFile([
      ["name", "phone"],
      ["Mina", "0100"],
    ]),
  );
  await page.waitForFunction(() => document.querySelector("#iPreview").textContent.length > 0);
  assert.equal(await page.textContent("#iPreview"), "الملف مفيهوش عمود «الاسم»");
  assert.equal(await page.isDisabled("#iSave"), true);
});

const SHEETS = path.join(import.meta.dirname, "sheets");

// A zip of [name, text] entries, deflated; `claimed` overrides the size an entry declares.
function zipOf(entries, claimed = {}) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const nameBytes = Buffer.from(name);
    const data = Buffer.isBuffer(text) ? text : Buffer.from(text);
    const packed = zlib.deflateRawSync(data, { level: 9 });
    const size = claimed[name] ?? data.length;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(zlib.crc32(data), 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(0x0800, 8);
    entry.writeUInt16LE(8, 10);
    entry.writeUInt32LE(zlib.crc32(data), 16);
    entry.writeUInt32LE(packed.length, 20);
    entry.writeUInt32LE(size, 24);
    entry.writeUInt16LE(nameBytes.length, 28);
    entry.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, packed);
    central.push(entry, nameBytes);
    offset += 30 + nameBytes.length + packed.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// A workbook's parts around one sheet's XML, the sheet kept outside the usual folder.
function workbookParts(sheetXML, { date1904 = false } = {}) {
  return [
    [
      "[Content_Types].xml",
      `<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>`,
    ],
    [
      "xl/workbook.xml",
      `<x:workbook xmlns:x="${MAIN_NS}" xmlns:r="${REL_NS}"><x:workbookPr date1904="${date1904 ? 1 : 0}"/><x:sheets><x:sheet name="الأعضاء" sheetId="7" r:id="rIdA"/></x:sheets></x:workbook>`,
    ],
    [
      "xl/_rels/workbook.xml.rels",
      `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdA" Type="${REL_NS}/worksheet" Target="/xl/data/members.xml"/><Relationship Id="rIdS" Type="${REL_NS}/styles" Target="styles.xml"/></Relationships>`,
    ],
    [
      "xl/styles.xml",
      `<styleSheet xmlns="${MAIN_NS}"><numFmts count="1"><numFmt numFmtId="170" formatCode="[$-ar-EG]d mmmm yyyy"/></numFmts><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="170"/></cellXfs></styleSheet>`,
    ],
    ["xl/data/members.xml", sheetXML],
  ];
}

async function importFile(page, file) {
  await page.click('[data-act="importMembers"]');
  await page.setInputFiles("#iFile", file);
  await page.waitForFunction(() => document.querySelector("#iPreview").textContent.length > 0);
}

test("importing members from .xlsx as exceljs and LibreOffice save it: shared and rich strings, date cells, a phone saved as a number gets its zero back, the first sheet only, a refused line named by its row", async (t) => {
  for (const fixture of ["members-exceljs.xlsx", "members-libreoffice.xlsx"]) {
    const { state } = service();
    const { page } = await openOn(t, env, "members", { state, session: admin });
    const before = (await stored(page)).members.length;
    await importFile(page, path.join(SHEETS, fixture));
    assert.deepEqual(
      await parts(page, "#iAdd .item"),
      [
        ["كيرلس", "مخدوم · أولى إعدادي · 01112223334"],
        ["دميانة", "مخدومة · 01234567890"],
      ],
      fixture,
    );
    // Row 4 is empty; row 6 is a member the service has.
    assert.deepEqual(
      await parts(page, "#iRefused .item"),
      [
        ["سطر 5 — مارك", "الفصل «فصل مش موجود» مش موجود"],
        ["سطر 6 — مريم", "مكرر — موجود في الخدمة"],
      ],
      fixture,
    );
    await page.click("#iSave");
    await page.waitForSelector("#iFile", { state: "detached" });
    const added = (await stored(page)).members.slice(before).map(({ id, at, ...rest }) => rest);
    assert.deepEqual(
      added,
      [
        {
          name: "كيرلس",
          phone: "01112223334",
          gender: "مخدوم",
          birth: "2011-02-03",
          familyId: state.families[0].id,
          classId: state.classes[0].id,
          address: "=cmd",
          notes: "جديد جدا",
        },
        {
          name: "دميانة",
          phone: "01234567890",
          gender: "مخدومة",
          birth: "2012-03-15",
          familyId: "",
          classId: "",
          address: "",
          notes: "",
        },
      ],
      fixture,
    );
  }
});

test("importing the app's own workbook brings nothing new: every member is already in the service", async (t) => {
  const { state } = service();
  const { page } = await openOn(t, env, "members", { state, session: admin });
  const folder = tempFolder("xlsx");
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    (async () => {
      await page.click('[data-act="exportMembers"]');
      await page.waitForSelector("#xKind");
      await page.selectOption("#xKind", "xlsx");
      await page.click("#xSave");
    })(),
  ]);
  const file = path.join(folder, download.suggestedFilename());
  await download.saveAs(file);
  await page.waitForSelector("#xKind", { state: "detached" });
  await importFile(page, file);
  assert.deepEqual(await texts(page, "#iAdd .item"), []);
  assert.deepEqual(
    (await parts(page, "#iRefused .item")).map((p) => p[1]),
    state.members.map(() => "مكرر — موجود في الخدمة"),
  );
  assert.equal(await page.isDisabled("#iSave"), true);
});

test("importing an .xlsx as other programs write it: inline strings, formula results, cells without references, 1904 dates, a sheet in its own folder", async (t) => {
  const row = (r, cells) => `<x:row r="${r}">${cells}</x:row>`;
  const inline = (text) => `<x:c t="inlineStr"><x:is><x:t>${text}</x:t></x:is></x:c>`;
  const sheet = (date1904) =>
    `<x:worksheet xmlns:x="${MAIN_NS}"><x:sheetData>` +
    row(1, inline("الاسم") + inline("النوع") + inline("تاريخ الميلاد") + inline("الموبايل")) +
    row(
      3,
      inline("أبانوب") +
        `<x:c t="str"><x:f>"ولد"</x:f><x:v>ولد</x:v></x:c>` +
        `<x:c s="1"><x:v>${date1904 ? 38428.75 : 39890.75}</x:v></x:c>` +
        inline("01099998888"),
    ) +
    row(
      4,
      `<x:c r="A4" t="inlineStr"><x:is><x:r><x:t>مار</x:t></x:r><x:r><x:t>ينا</x:t></x:r></x:is></x:c><x:c r="B4" t="inlineStr"><x:is><x:t>بنت</x:t></x:is></x:c><x:c r="C4" s="2"><x:v>${date1904 ? 36160 : 37622}</x:v></x:c>`,
    ) +
    "</x:sheetData></x:worksheet>";
  for (const date1904 of [false, true]) {
    const file = path.join(tempFolder("xlsx"), "أعضاء.xlsx");
    fs.writeFileSync(file, zipOf(workbookParts(sheet(date1904), { date1904 })));
    const { page } = await openOn(t, env, "members", { state: fx.state(), session: admin });
    await importFile(page, file);
    assert.deepEqual(await texts(page, "#iRefused .item"), [], String(date1904));
    await page.click("#iSave");
    await page.waitForSelector("#iFile", { state: "detached" });
    assert.deepEqual(
      (await stored(page)).members.map((m) => [m.name, m.gender, m.birth, m.phone]),
      [
        ["أبانوب", "مخدوم", "2009-03-18", "01099998888"],
        ["مارينا", "مخدومة", "2003-01-01", ""],
      ],
      String(date1904),
    );
  }
});

test("an .xls, .ods, password-protected, oversized, zip-bomb or broken file gets one sentence and nothing is imported", async (t) => {
  const folder = tempFolder("refused");
  const write = (name, bytes) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  const fine = `<worksheet xmlns="${MAIN_NS}"><sheetData><row r="1"><c t="inlineStr"><is><t>الاسم</t></is></c></row><row r="2"><c t="inlineStr"><is><t>مينا</t></is></c></row></sheetData></worksheet>`;
  // Sixty-four megabytes of one letter deflate to some sixty kilobytes.
  const huge = Buffer.alloc(64 * 1024 * 1024, "a");
  const cases = [
    [
      path.join(SHEETS, "members.xls"),
      "ده ملف Excel قديم (xls)، افتحه في Excel واحفظه بصيغة xlsx أو CSV وجرب تاني.",
    ],
    [
      path.join(SHEETS, "members.ods"),
      "ده ملف LibreOffice (ods)، احفظه بصيغة xlsx أو CSV وجرب تاني.",
    ],
    [
      path.join(SHEETS, "members-password.xlsx"),
      "الملف محمي بكلمة سر، شيل كلمة السر واحفظه تاني وجرب.",
    ],
    [
      write("big.xlsx", Buffer.concat([zipOf(workbookParts(fine)), Buffer.alloc(6 * 1024 * 1024)])),
      "الملف أكبر من إنه يكون شيت مخدومين، ومفيش حاجة اتضافت منه.",
    ],
    [
      write("bomb.xlsx", zipOf(workbookParts(huge), { "xl/data/members.xml": 4096 })),
      "الملف أكبر من إنه يكون شيت مخدومين، ومفيش حاجة اتضافت منه.",
    ],
    [
      write("bomb-told.xlsx", zipOf(workbookParts(huge))),
      "الملف أكبر من إنه يكون شيت مخدومين، ومفيش حاجة اتضافت منه.",
    ],
    [
      write("cut.xlsx", zipOf(workbookParts(fine)).subarray(0, 300)),
      "الملف ده بايظ أو مش شيت نعرف نقراه، ومفيش حاجة اتضافت منه.",
    ],
    [
      write("photo.xlsx", Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70])),
      "الملف ده بايظ أو مش شيت نعرف نقراه، ومفيش حاجة اتضافت منه.",
    ],
  ];
  const { page } = await openOn(t, env, "members", { state: fx.state(), session: admin });
  // The same workbook without its padding is read: the refusals are for what each file is.
  await importFile(page, write("fine.xlsx", zipOf(workbookParts(fine))));
  assert.deepEqual(await texts(page, "#iAdd .item .t"), ["مينا"]);
  await page.click('.sheet [data-act="closeSheet"]');
  for (const [file, sentence] of cases) {
    await importFile(page, file);
    assert.equal(await page.textContent("#iPreview"), sentence, path.basename(file));
    assert.equal(await page.isDisabled("#iSave"), true, path.basename(file));
    await page.click('.sheet [data-act="closeSheet"]');
    await page.waitForSelector("#iFile", { state: "detached" });
  }
  assert.deepEqual((await stored(page)).members, []);
});
