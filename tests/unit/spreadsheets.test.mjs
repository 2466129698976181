// The spreadsheet files' bytes: CSV that a spreadsheet reads back with the Arabic, the phones and
// every awkward value intact, read here with a real CSV parser (papaparse) and with the app's own
// reader; the rows of the members and donations files; and members read back from a file.
import "./no-page.mjs";
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import Papa from "papaparse";
import { fx, isoDaysFromToday, TODAY } from "../web/harness.mjs";
import { setState } from "../../web/record/record.js";
import { webNames } from "./web-names.mjs";

const {
  MEMBER_COLUMNS,
  csvOfSheets,
  csvRows,
  csvTable,
  csvText,
  donationRows,
  donationSheets,
  fileName,
  importPlan,
  memberRows,
} = await webNames("screens", [
  "MEMBER_COLUMNS",
  "csvOfSheets",
  "csvRows",
  "csvTable",
  "csvText",
  "donationRows",
  "donationSheets",
  "fileName",
  "importPlan",
  "memberRows",
]);

mock.timers.enable({ apis: ["Date"], now: TODAY });

// The file as a spreadsheet program gets it: UTF-8 bytes, read by a CSV parser.
function readBack(rows) {
  const bytes = Buffer.from(csvTable(rows), "utf8");
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], "a byte-order mark first");
  const text = bytes.toString("utf8");
  assert.ok(text.endsWith("\r\n"), "lines end in CRLF");
  const parsed = Papa.parse(text.slice(1), { delimiter: "," });
  assert.deepEqual(parsed.errors, []);
  return parsed.data.slice(0, -1); // the empty line after the last line end
}

test("every value of a cell reads back as written; text a spreadsheet would run is written as text", () => {
  // [value, written cell, as the reader shows it]
  const CASES = [
    ["مينا", "مينا"],
    ['شبرا، 12 شارع "النصر", القاهرة', 'شبرا، 12 شارع "النصر", القاهرة'],
    ["سطر\nوسطر تاني", "سطر\nوسطر تاني"],
    ["سطر\r\nوسطر", "سطر\r\nوسطر"],
    [" حوله مسافات ", " حوله مسافات "],
    ['=HYPERLINK("http://x")', `'=HYPERLINK("http://x")`],
    ["+201001234567", "'+201001234567"],
    ["-سطر", "'-سطر"],
    ["@home", "'@home"],
    ["\tمخفي", "'\tمخفي"],
    ["\rمخفي", "'\rمخفي"],
    ["'اقتباس", "''اقتباس"],
    ["R-001", "R-001"],
    [null, ""],
    [undefined, ""],
  ];
  // The writer guards text cells itself; csvText is that guard.
  const rows = CASES.map(([value]) => [value]);
  assert.deepEqual(
    readBack(rows).map((row) => row[0]),
    CASES.map(([, cell]) => cell),
  );
  assert.deepEqual(
    CASES.map(([value]) => csvText(value)),
    CASES.map(([, cell]) => cell),
  );
  assert.deepEqual(
    csvRows(csvTable(rows)),
    CASES.filter(([, cell]) => cell !== "").map(([, cell]) => [cell]),
    "the app's own reader",
  );
  assert.deepEqual(
    readBack([[12.5, 0, -3, "نص"]]),
    [["12.5", "0", "-3", "نص"]],
    "numbers as numbers",
  );
});

test("the app's reader takes what other programs write: LF or CRLF, no byte-order mark, blank lines, no last line end", () => {
  for (const [name, text, rows] of [
    [
      "CRLF with a mark",
      '\uFEFFأ,ب\r\n"ج,د","ه""و"\r\n',
      [
        ["أ", "ب"],
        ["ج,د", 'ه"و'],
      ],
    ],
    [
      "LF without a mark",
      "أ,ب\nج,د\n",
      [
        ["أ", "ب"],
        ["ج", "د"],
      ],
    ],
    ["blank lines and no last line end", "أ\n\n , \r\nب", [["أ"], ["ب"]]],
    ["a quoted line end", '"أ\nب",ج', [["أ\nب", "ج"]]],
    ["nothing", "", []],
  ])
    assert.deepEqual(csvRows(text), rows, name);
});

test("file names carry what they hold and today's date, without characters a file name cannot hold", () => {
  assert.equal(fileName("مخدومين"), `مخدومين-${isoDaysFromToday(0)}.csv`);
  assert.equal(fileName("حضور", ' فصل: "أولى"/ب '), `حضور-فصل أولى ب-${isoDaysFromToday(0)}.csv`);
});

function service() {
  const cls = fx.cls({ name: "أولى إعدادي", stage: "إعدادي" });
  const fam = fx.family({ name: "أسرة مار مرقس" });
  const members = [
    fx.member({ name: "يوسف", classId: cls.id, address: "@home", phone: "0122 333 4444" }),
    fx.member({
      name: "مريم",
      gender: "مخدومة",
      familyId: fam.id,
      classId: cls.id,
      phone: "01001234567",
      birth: "2010-05-01",
      notes: '=HYPERLINK("http://x")\nسطر تاني',
    }),
    fx.member({ name: "مينا", archivedAt: TODAY - 86400000 }),
  ];
  const meetings = [-7, -14, -21, -200].map((days, i) =>
    fx.meeting({
      type: "مدارس أحد",
      groupId: cls.id,
      date: isoDaysFromToday(days),
      att: { [members[0].id]: i === 0 ? "a" : "p", [members[1].id]: i < 3 ? "a" : "p" },
    }),
  );
  return fx.state({ classes: [cls], families: [fam], members, meetings });
}

test("the members file: the current members by name, recent attendance and streaks, read back whole", () => {
  const source = service();
  setState(source);
  const written = csvTable(memberRows());
  const rows = readBack(memberRows());
  assert.deepEqual(rows[0], MEMBER_COLUMNS);
  assert.deepEqual(
    rows.slice(1).map((row) => [row[0], row[5], row[9], row[10]]),
    [
      ["مريم", "01001234567", "0", "3"],
      ["يوسف", "0122 333 4444", "67", "1"],
    ],
    "by name, the archived member left out, phones as typed, the old meeting outside the twelve weeks",
  );

  // The file read into the same service without its members gives the same members back.
  setState({ ...source, members: [] });
  const plan = importPlan(csvRows(written));
  assert.deepEqual(plan.refused, []);
  const [cls, fam] = [source.classes[0].id, source.families[0].id];
  assert.deepEqual(
    plan.add.map((m) => [
      m.name,
      m.phone,
      m.gender,
      m.birth,
      m.classId,
      m.familyId,
      m.address,
      m.notes,
    ]),
    [
      [
        "مريم",
        "01001234567",
        "مخدومة",
        "2010-05-01",
        cls,
        fam,
        "",
        '=HYPERLINK("http://x")\nسطر تاني',
      ],
      ["يوسف", "01223334444", "مخدوم", "", cls, "", "@home", ""],
    ],
  );
});

test("members read from a file: what is refused and why", () => {
  const source = service();
  setState(source);
  const head = ["الاسم", "الفصل", "الأسرة", "الموبايل", "تاريخ الميلاد", "النوع"];
  const lines = [
    ["سارة", "أولى إعدادي", "", "٠١٠٠٠٠٠٠٠٠١", "5/3/2012", "بنت"],
    ["", "", "", "", "", ""],
    ["بولا", "تانية", "", "", "", ""],
    ["بولا", "", "أسرة غايبة", "", "", ""],
    ["بولا", "", "", "", "31/2/2012", ""],
    ["بولا", "", "", "", "", "مش عارف"],
    ["  يوسف ", "", "", "0122 333 4444", "", "ولد"],
    ["سارة", "", "", "01000000001", "", "أنثى"],
    ["سارة", "", "", "", "2012-03-05", "F"],
  ];
  const plan = importPlan([head, ...lines]);
  assert.equal(plan.error, "");
  assert.deepEqual(
    plan.add.map((m) => [m.name, m.phone, m.birth, m.gender]),
    [
      ["سارة", "01000000001", "2012-03-05", "مخدومة"],
      ["سارة", "", "2012-03-05", "مخدومة"],
    ],
  );
  // An empty row, as spreadsheets leave between blocks, is passed over, not refused.
  assert.deepEqual(
    plan.refused.map((r) => [r.line, r.why]),
    [
      [4, "الفصل «تانية» مش موجود"],
      [5, "الأسرة «أسرة غايبة» مش موجودة"],
      [6, "تاريخ الميلاد مش مفهوم"],
      [7, "النوع «مش عارف» مش مفهوم — اكتب ولد أو بنت"],
      [8, "مكرر — موجود في الخدمة"],
      [9, "مكرر — زي سطر 2"],
    ],
  );
  assert.deepEqual(importPlan([["اسم"], ["مينا"]]), {
    error: "الملف مفيهوش عمود «الاسم»",
    add: [],
    refused: [],
  });
});

test("the donations file of a period: receipts in date order, the donor shown, totals by type", () => {
  const member = fx.member({ name: "مينا" });
  setState(
    fx.state({
      members: [member],
      donations: [
        fx.donation({
          no: "R-003",
          date: "2024-03-20",
          type: "بخور",
          amount: "0.2",
          memberId: member.id,
          donor: "غيره",
        }),
        fx.donation({ no: "R-001", date: "2024-03-02", type: "عطاء", amount: 0.1 }),
        fx.donation({
          no: "R-002",
          date: "2024-03-10",
          type: "بخور",
          amount: 0.1,
          memberId: "gone",
          donor: "أسرة يوسف",
        }),
        fx.donation({ no: "R-004", date: "2024-04-01", type: "عطاء", amount: 50 }),
        fx.donation({ no: "=R-005", date: "2024-03-31", type: "عطاء", amount: "1,000.005" }),
      ],
    }),
  );
  // The CSV file: the donations, then after an empty row the totals under their own head, so
  // that summing the amount column of the data counts each gift once.
  assert.deepEqual(readBack(csvOfSheets(donationSheets("2024-03-01", "2024-03-31"))), [
    ["رقم الإيصال", "التاريخ", "المتبرع", "النوع", "طريقة الدفع", "المبلغ"],
    ["R-001", "2024-03-02", "فاعل خير", "عطاء", "نقدي", "0.1"],
    ["R-002", "2024-03-10", "أسرة يوسف", "بخور", "نقدي", "0.1"],
    ["R-003", "2024-03-20", "مينا", "بخور", "نقدي", "0.2"],
    ["'=R-005", "2024-03-31", "فاعل خير", "عطاء", "نقدي", "1000.01"],
    [""],
    ["النوع", "عدد التبرعات", "المبلغ"],
    ["عطاء", "2", "1000.11"],
    ["بخور", "2", "0.3"],
    ["الإجمالي", "4", "1000.41"],
  ]);
  assert.equal(donationRows("", "").length, 1 + 5, "no period: every donation");
});
