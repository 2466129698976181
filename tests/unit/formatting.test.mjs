// Formatting helpers as the screens use them: numbers, sums and money, dates in the local
// calendar, phone numbers for chat links, initials, ids, escaping and search folding.
import { test } from "node:test";
import assert from "node:assert/strict";

// Cairo is where the users are; its daylight-saving switch happens at local midnight.
process.env.TZ = "Africa/Cairo";

const format = await import("../../web/format/format.js");
const { pad2, todayISO } = await import("../../web/record/lookups.js");
const record = await import("../../web/record/record.js");
const { defaultState, setState } = record;
const { addDays, digits, esc, fmtDate, fmtDay, fmtQ, initials, money, num, round2, sum } = format;
const { uid, waNum } = format;

function checkAll(cases) {
  for (const [name, got, want] of cases) assert.deepEqual(got(), want, name);
}

function withCurrency(currency, fn) {
  const kept = record.state.settings.currency;
  record.state.settings.currency = currency;
  try {
    return fn();
  } finally {
    record.state.settings.currency = kept;
  }
}

test("numbers, sums and money", () => {
  setState(defaultState());
  checkAll([
    ["num grouped", () => num("1,250"), 1250],
    ["num with currency word", () => num("12.5 ج.م"), 12.5],
    ["num range", () => num("3-4"), 3],
    ["num two points", () => num("1.2.3"), 1.2],
    ["num lone hyphen", () => num("-"), 0],
    ["num Arabic-Indic digits", () => num("١٢٣"), 123],
    ["num Eastern Arabic-Indic digits and the Arabic decimal point", () => num("۱٢٫٥"), 12.5],
    ["num null", () => num(null), 0],
    ["num undefined", () => num(undefined), 0],
    ["num negative", () => num("-7.25"), -7.25],
    ["num number", () => num(42), 42],
    ["num Infinity", () => num(Infinity), 0],
    ["num NaN", () => num(NaN), 0],
    ["num of a computed near-zero", () => num(0.1 + 0.2 - 0.3) < 1e-15, true],
    ["num of a huge number", () => num(1e21), 1e21],
    ["round2 of a computed near-zero", () => round2(0.1 + 0.2 - 0.3), 0],
    ["sum that cancels out", () => sum([0.1, 0.2, -0.3]), 0],
    ["round2 1.005", () => round2(1.005), 1.01],
    ["round2 2.675", () => round2(2.675), 2.68],
    ["round2 text", () => round2("1,234.567"), 1234.57],
    ["sum 0.1 + 0.2", () => sum([0.1, 0.2]), 0.3],
    [
      "sum with picker",
      () => sum([{ amount: "1,000" }, { amount: 2.5 }, {}], (x) => x.amount),
      1002.5,
    ],
    ["sum empty", () => sum([]), 0],
    ["sum of nothing", () => sum(undefined), 0],
    ["money whole", () => money(1250), "1,250 ج.م"],
    ["money fraction", () => money(12.5), "12.50 ج.م"],
    ["money zero", () => money(0), "0 ج.م"],
    ["money of a tiny negative", () => [money(-0.001), fmtQ(-0.001)], ["0 ج.م", "0"]],
    ["money millions", () => money("1234567.891"), "1,234,567.89 ج.م"],
    ["money own currency", () => withCurrency("USD", () => money(5)), "5 USD"],
    ["money currency emptied", () => withCurrency("", () => money(7.1)), "7.10 ج.م"],
    ["money currency of blanks", () => withCurrency("  ", () => money(7)), "7 ج.م"],
    ["fmtQ whole", () => fmtQ(1250), "1,250"],
    ["fmtQ one decimal", () => fmtQ(12.5), "12.5"],
    ["fmtQ rounds", () => fmtQ(12.345), "12.35"],
    ["pad2", () => [pad2(5), pad2(12)], ["05", "12"]],
    ["digits", () => digits("+20 (100) 12-3"), "20100123"],
    ["digits of Arabic-Indic digits", () => digits("٠١٠ ١٢"), "01012"],
    ["digits empty", () => digits(null), ""],
  ]);
});

test("money of a record without settings still names the pound", () => {
  setState({ ...defaultState(), settings: undefined });
  try {
    assert.equal(money(3), "3 ج.م");
  } finally {
    setState(defaultState());
  }
});

test("dates in the local calendar", () => {
  checkAll([
    ["fmtDate empty", () => fmtDate(""), "—"],
    ["fmtDate missing", () => fmtDate(undefined), "—"],
    ["fmtDate date", () => fmtDate("2024-03-05"), "05 مارس 2024"],
    ["fmtDate date and time", () => fmtDate("2024-12-25T10:30"), "25 ديسمبر 2024"],
    ["fmtDate no hyphens", () => fmtDate("غدا"), "غدا"],
    ["fmtDate month only", () => fmtDate("2024-03"), "2024-03"],
    ["fmtDay date", () => fmtDay("2024-03-05"), "الثلاثاء 05 مارس 2024"],
    ["fmtDay Sunday", () => fmtDay("2024-03-03"), "الأحد 03 مارس 2024"],
    ["fmtDay on the daylight-saving day", () => fmtDay("2024-04-26"), "الجمعة 26 أبريل 2024"],
    ["fmtDay empty", () => fmtDay(""), "—"],
    ["fmtDay no date", () => fmtDay("مش تاريخ"), "—"],
    ["fmtDay impossible day", () => [fmtDay("2024-02-30"), fmtDay("2023-02-29")], ["—", "—"]],
    ["fmtDay leap day", () => fmtDay("2024-02-29"), "الخميس 29 فبراير 2024"],
    ["addDays over a month end", () => addDays("2024-02-28", 2), "2024-03-01"],
    ["addDays over a year end", () => addDays("2024-12-31", 1), "2025-01-01"],
    ["addDays backwards into a leap day", () => addDays("2024-03-01", -1), "2024-02-29"],
    ["addDays over the daylight-saving switch", () => addDays("2024-04-25", 2), "2024-04-27"],
    ["addDays a week back", () => addDays("2025-01-03", -7), "2024-12-27"],
    ["todayISO of a date", () => todayISO(new Date(2024, 0, 5, 23, 59)), "2024-01-05"],
    ["todayISO of now", () => todayISO() === todayISO(Date.now()), true],
  ]);
});

test("phone numbers for chat links, initials, ids and escaping", () => {
  checkAll([
    ["waNum empty", () => waNum(""), ""],
    ["waNum letters only", () => waNum("مفيش"), ""],
    ["waNum mobile with its 0", () => waNum("01001234567"), "201001234567"],
    ["waNum mobile with +20 and spaces", () => waNum("+20 100 123 4567"), "201001234567"],
    ["waNum mobile without its 0", () => waNum("1001234567"), "201001234567"],
    ["waNum mobile with 00 and the country code", () => waNum("0020 1001234567"), "201001234567"],
    ["waNum mobile in Arabic-Indic digits", () => waNum("٠١٠٠١٢٣٤٥٦٧"), "201001234567"],
    ["waNum landline", () => waNum("02-2123-4567"), "20221234567"],
    ["waNum foreign number", () => waNum("+966 50 123 4567"), "966501234567"],
    ["waNum eleven digits beginning with 1", () => waNum("+1 415 555 0100"), "14155550100"],
    ["initials two words", () => initials("مينا عادل جرجس"), "مع"],
    ["initials one word", () => initials("مينا"), "م"],
    ["initials blanks around", () => initials("  مريم \t  يوسف "), "مي"],
    ["initials empty", () => initials(""), ""],
    ["initials null", () => initials(null), ""],
    [
      "esc all five",
      () => esc(`<b>"Tom" & 'Jerry'</b>`),
      "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;",
    ],
    ["esc null and undefined", () => [esc(null), esc(undefined)], ["", ""]],
    ["esc numbers and false", () => [esc(0), esc(false)], ["0", "false"]],
    [
      "uid prefix and clock",
      () => {
        const before = Date.now();
        const id = uid("m");
        const time = parseInt(id.slice(1, 1 + before.toString(36).length), 36);
        return (
          /^m[0-9a-z]+$/.test(id) &&
          time >= before &&
          time <= Date.now() &&
          id.length <= 1 + before.toString(36).length + 4
        );
      },
      true,
    ],
    ["uid default prefix", () => uid().startsWith("id"), true],
    [
      "uid differs, also for thousands made in one millisecond",
      () => {
        const realNow = Date.now;
        Date.now = () => 1767052800000;
        try {
          return new Set(Array.from({ length: 5000 }, () => uid("d"))).size;
        } finally {
          Date.now = realNow;
        }
      },
      5000,
    ],
  ]);
});

test("search folds letters and digits and finds a phone by its digits", () => {
  const { foldText, matchesSearch, searchQuery } = format;
  checkAll([
    ["alef forms, final ya, ta marbuta", () => foldText("أإآٱ مرىم فاطمة"), "اااا مريم فاطمه"],
    ["tatweel and short vowels", () => foldText("مـــيـنَا"), "مينا"],
    ["Latin in lower case, Arabic-Indic digits", () => foldText("Mina ١٢"), "mina 12"],
    [
      "a query of digits and phone marks",
      () => searchQuery(" 010-1111 2222 "),
      { text: "010-1111 2222", digits: "01011112222" },
    ],
    ["a query of words has no digits", () => searchQuery("مينا 2"), { text: "مينا 2", digits: "" }],
  ]);
  const record = { name: "إيرينى", phone: "010 1111 2222" };
  for (const [query, want] of [
    ["", true],
    ["ايريني", true],
    ["01011112222", true],
    ["٠١٠١١١١", true],
    ["مينا", false],
    ["0109", false],
  ])
    assert.equal(matchesSearch(record, searchQuery(query)), want, query);
  record.name = "مينا";
  assert.equal(matchesSearch(record, searchQuery("مينا")), true, "a changed name is folded again");
});

test("counted nouns agree with their count", () => {
  const forms = ["مخدوم", "مخدومين", "مخدومين اتنين"];
  checkAll([
    ["one", () => format.countedText(1, forms), "1 مخدوم"],
    ["two with a dual", () => format.countedText(2, forms), "مخدومين اتنين"],
    ["two without one", () => format.countedText(2, forms.slice(0, 2)), "2 مخدوم"],
    [
      "three to ten",
      () => [3, 10].map((n) => format.countedText(n, forms)),
      ["3 مخدومين", "10 مخدومين"],
    ],
    [
      "eleven and up",
      () => [11, 100].map((n) => format.countedText(n, forms)),
      ["11 مخدوم", "100 مخدوم"],
    ],
    [
      "isolated values",
      () => [format.ltrHTML("R-<1>"), format.isoHTML("م")],
      ['<bdi dir="ltr">R-&lt;1&gt;</bdi>', "<bdi>م</bdi>"],
    ],
  ]);
});
