// Printed lists from the lists screen: a class roster, a blank attendance sheet of a month, the
// month's birthdays and a servant's open follow-up cases, each printed to PDF and read back; and a
// class's phones copied one a line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx } from "./harness.mjs";
import { waitFor } from "../helpers.mjs";
import { useShellAndBrowser, openOn, show, paperText, toast } from "./screen.mjs";

const env = useShellAndBrowser();

const cls = fx.cls({ name: "تانية إعدادي", stage: "تانية إعدادي", day: "الجمعة" });
const other = fx.cls({ name: "أولى ثانوي", day: "" });
const servant = fx.servant({ name: "أبانوب سمير" });
const helper = fx.servant({ name: "مارينا عادل" });
const members = [
  fx.member({
    name: "مينا عادل",
    classId: cls.id,
    phone: "01011112222",
    birth: "2012-02-14",
    address: "شبرا",
  }),
  fx.member({ name: "بيشوي نبيل", classId: cls.id, phone: "01222223333", birth: "2011-02-03" }),
  fx.member({ name: "جرجس منير", classId: cls.id, phone: "" }),
  fx.member({ name: "كيرلس فايز", classId: other.id, phone: "01099998888", birth: "2009-07-01" }),
];
const [mina, bishoy, , kirollos] = members;
const followups = [
  fx.followup({ memberId: mina.id, assignee: servant.id, reason: "مرض", nextAt: "2026-03-09" }),
  fx.followup({
    memberId: bishoy.id,
    assignee: servant.id,
    reason: "امتحانات",
    status: "called",
    nextAt: "2026-03-02",
  }),
  fx.followup({ memberId: kirollos.id, assignee: servant.id, reason: "سفر", status: "done" }),
  fx.followup({ memberId: kirollos.id, assignee: helper.id, reason: "ظروف عائلية" }),
];
const record = fx.state({
  classes: [cls, other],
  servants: [servant, helper],
  members,
  followups,
  meetings: [
    fx.meeting({ type: "مدارس أحد", groupId: other.id, date: "2026-02-10" }),
    fx.meeting({ type: "مدارس أحد", groupId: other.id, date: "2026-02-24" }),
  ],
});

async function openLists(t, session = fx.session("admin")) {
  const { page, context } = await openOn(t, env, null, { state: record, session });
  await page.evaluate(() => {
    window.__prints = 0;
    window.print = () => {
      window.__prints += 1;
    };
  });
  await page.click('[data-act="go"][data-screen="more"]');
  await page.click('[data-act="go"][data-screen="lists"]');
  return { page, context };
}

// Each list: what is chosen on the screen, the button, and lines it must print (read right to
// left); lines it must not print.
const LISTS = [
  {
    name: "class roster",
    choose: { "#plClass": cls.id },
    act: "printRoster",
    title: "كشف الفصل",
    has: [
      "1 بيشوي نبيل 01222223333 03 فبراير 2011",
      "2 جرجس منير — —",
      "3 مينا عادل 01011112222 14 فبراير 2012 شبرا",
    ],
    not: ["كيرلس"],
  },
  {
    name: "blank attendance sheet on the class's weekday",
    choose: { "#plClass": cls.id, "#plMonth": "2026-02" },
    act: "printBlank",
    title: "كشف حضور فاضي",
    has: ["…06/02 13/02 20/02 27/02", "1 بيشوي نبيل", "3 مينا عادل"],
    not: ["كيرلس"],
  },
  {
    name: "blank attendance sheet of a class without a weekday: its meetings' dates",
    choose: { "#plClass": other.id, "#plMonth": "2026-02" },
    act: "printBlank",
    title: "كشف حضور فاضي",
    has: ["…10/02 24/02", "1 كيرلس فايز"],
    not: ["مينا"],
  },
  {
    name: "the month's birthdays",
    choose: { "#plBdMonth": "2026-02" },
    act: "printBirthdays",
    title: "أعياد ميلاد الشهر",
    has: [
      "1 3 فبراير بيشوي نبيل 15 تانية إعدادي 01222223333",
      "2 14 فبراير مينا عادل 14 تانية إعدادي 01011112222",
    ],
    not: ["كيرلس", "جرجس منير"],
  },
  {
    name: "a servant's open cases, soonest first",
    choose: { "#plServant": servant.id },
    act: "printCases",
    title: "افتقاد الخادم",
    has: [
      "1 بيشوي نبيل 01222223333 امتحانات تم الاتصال 01 مارس 2024 02 مارس 2026",
      "2 مينا عادل 01011112222 مرض مطلوب 01 مارس 2024 09 مارس 2026",
    ],
    not: ["سفر", "ظروف عائلية", "كيرلس"],
  },
];

test("each printed list reads back from the PDF with its rows, and nothing of the screen", async (t) => {
  const { page } = await openLists(t);
  let prints = 0;
  for (const list of LISTS) {
    for (const [selector, value] of Object.entries(list.choose)) {
      if (selector.endsWith("Month")) await page.fill(selector, value);
      else await page.selectOption(selector, value);
    }
    await page.click(`[data-act="${list.act}"]`);
    prints += 1;
    await page.waitForFunction((n) => window.__prints >= n, prints);
    const lines = paperText(await page.pdf({ format: "A4" }));
    const all = lines.join("\n");
    assert.ok(lines[0].endsWith(list.title), `${list.name}: titled "${list.title}" in\n${all}`);
    for (const line of list.has)
      assert.ok(
        lines.includes(line) || (line.startsWith("…") && all.includes(line.slice(1))),
        `${list.name}: "${line}" in\n${all}`,
      );
    for (const word of list.not) assert.ok(!all.includes(word), `${list.name}: no "${word}"`);
    assert.ok(!all.includes("قوائم وطباعة"), `${list.name}: the screen is not printed`);
  }
});

test("a class's phones are copied one a line, each once, without empty ones", async (t) => {
  const { page, context } = await openLists(t, fx.session("servant", { name: "مارينا عادل" }));
  assert.equal(await page.inputValue("#plServant"), helper.id, "the servant's own list first");
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const cases = [
    [cls.id, "01222223333\n01011112222", "اتنسخ رقمين"],
    [other.id, "01099998888", "اتنسخ 1 رقم"],
  ];
  for (const [classId, copied, said] of cases) {
    await page.selectOption("#plClass", classId);
    await page.click('[data-act="copyPhones"]');
    await waitFor(async () => (await toast(page)).text === said, 3000, `the toast "${said}"`).catch(
      async (e) => {
        assert.fail(`${e.message}; it says "${(await toast(page)).text}"`);
      },
    );
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), copied);
  }
  await show(page, "lists");
  assert.equal(await page.inputValue("#plClass"), other.id, "the chosen class stays chosen");
  assert.equal((await toast(page)).error, false);
});
