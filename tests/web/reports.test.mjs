// Reports: figure tiles, the meeting window, the six-month window and the count cards.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, show, texts, text } from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

function cardRows(page, title) {
  return page.$$eval(
    "#view .card",
    (cards, wanted) => {
      const card = cards.find((c) => c.querySelector(".card-t")?.textContent === wanted);
      if (!card) return null;
      return Array.from(card.querySelectorAll(":scope > .row, :scope > .row.between"), (row) => ({
        cells: Array.from(row.children, (c) => c.textContent.trim()).filter(Boolean),
        bar: row.querySelector(".progress i")?.style.width ?? null,
      }));
    },
    title,
  );
}

function tiles(page) {
  return page.$$eval(".stats .stat", (els) =>
    els.map((el) => [
      el.querySelector(".lbl").textContent,
      el.querySelector(".val").textContent,
      el.querySelector(".sub")?.textContent ?? "",
    ]),
  );
}

test("an empty service", async (t) => {
  const { page } = await openOn(t, env, "reports", { state: fx.state(), session: admin });
  assert.equal(await text(page, ".page-title"), "التقارير");
  assert.equal(await text(page, ".page-sub"), "حضور وافتقاد وعطاء");
  assert.deepEqual(await tiles(page), [
    ["المخدومين", "0", "0 أسرة · 0 فصل"],
    ["متوسط الحضور", "0%", "آخر 0 اجتماع"],
    ["افتقاد مفتوح", "0", "0 متأخر"],
    ["تبرعات الشهر", "0 ج.م", ""],
  ]);
  const attendance = await page.$$eval("#view .card", (cards) => cards[0].textContent);
  assert.ok(attendance.includes("مفيش اجتماعات"));
  const months = await cardRows(page, "التبرعات آخر ٦ شهور");
  assert.equal(months.length, 6);
  assert.ok(
    months.every((row) => row.bar === "0%" && row.cells[1] === "0"),
    JSON.stringify(months),
  );
});

test("the meeting window: six newest, oldest first, mean rounded half up", async (t) => {
  const members = [fx.member(), fx.member()];
  const [a, b] = members;
  // Two members: every meeting is 0, 50 or 100 %. The two newest at 50 and 100 would mean 75; the
  // case of 50 and 51 needs a roster of a hundred, so it gets its own fixture below.
  const marks = [
    {},
    { [a.id]: "p" },
    { [a.id]: "p", [b.id]: "p" },
    {},
    { [a.id]: "p" },
    { [a.id]: "p", [b.id]: "p" },
    { [b.id]: "p" },
    {},
  ];
  const meetings = marks.map((att, i) => fx.meeting({ date: `2024-03-0${i + 1}`, att }));
  const { page } = await openOn(t, env, "reports", {
    state: fx.state({ members, meetings }),
    session: admin,
  });
  const rows = await cardRows(page, "نسبة الحضور");
  assert.deepEqual(
    rows.map((r) => [r.cells[0], r.cells[1], r.bar]),
    [
      ["03 مار", "100%", "100%"],
      ["04 مار", "0%", "0%"],
      ["05 مار", "50%", "50%"],
      ["06 مار", "100%", "100%"],
      ["07 مار", "50%", "50%"],
      ["08 مار", "0%", "0%"],
    ],
  );
  const [, mean] = await tiles(page);
  assert.deepEqual(mean, ["متوسط الحضور", "50%", "آخر 6 اجتماعات"]);
});

test("means of 50 % and 51 % give 51 %", async (t) => {
  const members = Array.from({ length: 100 }, () => fx.member());
  const present = (count) => Object.fromEntries(members.slice(0, count).map((m) => [m.id, "p"]));
  const meetings = [
    fx.meeting({ date: "2024-04-01", att: present(50) }),
    fx.meeting({ date: "2024-04-02", att: present(51) }),
  ];
  const { page } = await openOn(t, env, "reports", {
    state: fx.state({ members, meetings }),
    session: admin,
  });
  assert.deepEqual((await tiles(page))[1], ["متوسط الحضور", "51%", "آخر اجتماعين"]);
});

test("on 31 March the month window runs from October to March; bars scale to the largest month", async (t) => {
  const { page } = await openOn(t, env, null, {
    state: fx.state({
      donations: [
        fx.donation({ date: "2025-03-31", amount: 500 }),
        fx.donation({ date: "2025-01-15", amount: 200 }),
        fx.donation({ date: "2025-01-20", amount: 50 }),
        fx.donation({ date: "2024-10-01", amount: 0.5 }),
        fx.donation({ date: "2024-09-30", amount: 9999 }),
      ],
    }),
    session: admin,
  });
  await page.clock.setFixedTime(new Date(2025, 2, 31, 12, 0, 0));
  await show(page, "reports");
  const months = await cardRows(page, "التبرعات آخر ٦ شهور");
  assert.deepEqual(
    months.map((r) => [r.cells[0], r.bar, r.cells[1]]),
    [
      ["2024-10", "0%", "0.5"],
      ["2024-11", "0%", "0"],
      ["2024-12", "0%", "0"],
      ["2025-01", "50%", "250"],
      ["2025-02", "0%", "0"],
      ["2025-03", "100%", "500"],
    ],
  );
  assert.deepEqual((await tiles(page))[3], ["تبرعات الشهر", "500 ج.م", ""]);
});

test("small totals use a scale of 1; follow-up and class cards", async (t) => {
  const month = isoDaysFromToday(0).slice(0, 7);
  const classA = fx.cls({ name: "فصل أ" });
  const classB = fx.cls({ name: "فصل ب" });
  const state = fx.state({
    classes: [classA, classB],
    families: [fx.family()],
    members: [
      fx.member({ classId: classA.id }),
      fx.member({ classId: classA.id }),
      fx.member({ classId: "cl-gone" }),
    ],
    donations: [fx.donation({ date: `${month}-01`, amount: 0.4 })],
    followups: [
      fx.followup({ status: "open", nextAt: "2000-01-01" }),
      fx.followup({ status: "called" }),
      fx.followup({ status: "done", nextAt: "2000-01-01" }),
      fx.followup({ status: "lost" }),
    ],
  });
  const { page } = await openOn(t, env, "reports", { state, session: admin });
  const months = await cardRows(page, "التبرعات آخر ٦ شهور");
  assert.deepEqual(months[5].bar, "40%", "0.4 of a scale of 1");
  assert.deepEqual((await tiles(page))[0], ["المخدومين", "3", "1 أسرة · فصلين"]);
  assert.deepEqual(
    (await tiles(page))[2],
    ["افتقاد مفتوح", "3", "1 متأخر"],
    "a done case counts neither as open nor as late",
  );
  assert.deepEqual(
    (await cardRows(page, "الافتقاد حسب الحالة")).map((r) => r.cells),
    [
      ["مطلوب", "1"],
      ["تم الاتصال", "1"],
      ["زيارة", "0"],
      ["تم", "1"],
    ],
  );
  assert.deepEqual(
    (await cardRows(page, "المخدومين حسب الفصل")).map((r) => r.cells),
    [
      ["فصل أ", "2 مخدوم"],
      ["فصل ب", "0 مخدوم"],
    ],
  );
  await show(page, "more");
  assert.ok((await texts(page, ".setrow b")).includes("التقارير"));
});

test("archived members, families and classes count nowhere: the figures are those of home and the classes screen", async (t) => {
  const at = Date.now() - 86400000;
  const current = fx.cls({ name: "فصل أ" });
  const old = fx.cls({ name: "فصل قديم", archivedAt: at });
  const state = fx.state({
    classes: [current, old],
    families: [fx.family(), fx.family({ archivedAt: at })],
    members: [
      fx.member({ classId: current.id }),
      fx.member({ classId: current.id, archivedAt: at }),
      fx.member({ classId: old.id, archivedAt: at }),
    ],
  });
  const { page } = await openOn(t, env, "reports", { state, session: admin });
  assert.deepEqual((await tiles(page))[0], ["المخدومين", "1", "1 أسرة · 1 فصل"]);
  assert.deepEqual(
    (await cardRows(page, "المخدومين حسب الفصل")).map((r) => r.cells),
    [["فصل أ", "1 مخدوم"]],
  );
  assert.deepEqual(await texts(page, ".class-att .grow"), ["فصل أ (1)"]);
  await show(page, "home");
  assert.equal((await tiles(page))[0][1], "1");
  await show(page, "classes");
  assert.deepEqual(await texts(page, "#view .item .badge"), ["1 مخدوم"]);
});
