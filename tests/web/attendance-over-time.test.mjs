// Attendance over time: a member's months on the profile, each class's weeks and the classes that
// fell most on the reports screen, and the home figure against the meetings before of its group.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TODAY, fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, show, paperText } from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const SUNDAY = "مدارس أحد";

// YYYY-MM-DD of the first day of the month k months before this one.
function monthStart(k) {
  const day = new Date(TODAY);
  day.setDate(1);
  day.setMonth(day.getMonth() - k);
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-01`;
}

function marks(members, values) {
  const att = {};
  members.forEach((m, i) => {
    if (values[i]) att[m.id] = values[i];
  });
  return att;
}

test("the member's chart counts present, excused and absent month by month over twelve months", async (t) => {
  const cls = fx.cls({ name: "أولى" });
  const family = fx.family({ name: "أسرة مارمرقس" });
  const member = fx.member({ name: "مينا", classId: cls.id });
  const other = fx.member({ name: "مريم", familyId: family.id });
  const at = (k, o) => fx.meeting({ date: monthStart(k), ...o });
  const meetings = [
    at(0, { type: SUNDAY, groupId: cls.id, att: { [member.id]: "p" } }),
    // Another day of the month: two meetings of the group on one day would be one day's marks.
    at(0, {
      type: SUNDAY,
      groupId: cls.id,
      date: monthStart(0).replace(/01$/, "02"),
      att: { [member.id]: "a" },
    }),
    at(0, { type: "قداس", att: { [member.id]: "e" } }),
    at(0, { type: "اجتماع أسرة", groupId: family.id, att: { [member.id]: "p" } }),
    at(1, { type: SUNDAY, groupId: cls.id }),
    at(11, { type: SUNDAY, groupId: cls.id, att: { [member.id]: "p" } }),
    at(12, { type: SUNDAY, groupId: cls.id, att: { [member.id]: "p" } }),
  ];
  const { page } = await openOn(t, env, "member", {
    state: fx.state({ classes: [cls], families: [family], members: [member, other], meetings }),
    session: admin,
    args: { id: member.id },
  });
  await page.waitForSelector("#memberChart .later[data-done]");
  const bars = await page.$$eval("#memberChart g.bar", (gs) =>
    gs.map((g) => [g.dataset.month, +g.dataset.p, +g.dataset.e, +g.dataset.a, +g.dataset.held]),
  );
  const month = (k) => monthStart(k).slice(0, 7);
  const expected = Array.from({ length: 12 }, (_, i) => [month(11 - i), 0, 0, 0, 0]);
  expected[11] = [month(0), 1, 1, 1, 3];
  expected[10] = [month(1), 0, 0, 0, 1];
  expected[0] = [month(11), 1, 0, 0, 1];
  assert.deepEqual(bars, expected);
  const head = await page.$eval("#memberChart .card-h", (el) => el.textContent);
  assert.match(head, /حضر 2 من 5 اجتماعات/);
  const labels = await page.$$eval("#memberChart g.bar text:first-of-type", (els) =>
    els.map((el) => el.textContent),
  );
  assert.equal(labels[11], "1/3", "each bar carries its presents over meetings as a number");
  assert.equal(labels[5], "—");

  await page.evaluate(() => {
    window.print = () => {};
  });
  await page.click('[data-act="printMemberChart"]');
  await page.waitForSelector("#printArea .chart svg", { state: "attached" });
  const names = await page.evaluate(
    (list) => list.map(torvane.names.monthName),
    [month(0), month(1), month(5)],
  );
  const paper = paperText(await page.pdf({ format: "A4" }));
  for (const row of [`${names[0]} 1 1 1 0 3`, `${names[1]} 0 0 0 1 1`, `${names[2]} 0 0 0 0 0`])
    assert.ok(paper.includes(row), `"${row}" on paper:\n${paper.join("\n")}`);
});

test("each class's weeks over the chosen period match attStats, and the classes that fell are listed", async (t) => {
  const classes = ["الملاك ميخائيل", "مارجرجس", "الأنبا أنطونيوس"].map((name) => fx.cls({ name }));
  const [a, b, c] = classes;
  const inA = Array.from({ length: 4 }, (_, i) => fx.member({ name: `أ${i}`, classId: a.id }));
  const inB = Array.from({ length: 2 }, (_, i) => fx.member({ name: `ب${i}`, classId: b.id }));
  const inC = [fx.member({ name: "ج", classId: c.id })];
  const stray = fx.member({ name: "برا" });
  // A second record with the id of a member of A, in B: on B's roster, where A's mark counts too.
  const shared = { ...inA[0], name: "نسخة", classId: b.id };
  const sunday = (cls, date, att) => fx.meeting({ type: SUNDAY, groupId: cls.id, date, att });
  const week = [
    sunday(a, "2025-01-03", marks(inA, ["p", "p", "p", "p"])), // the day before the period
    sunday(a, "2025-01-05", { ...marks(inA, ["p", "p", "a"]), [stray.id]: "p" }),
    sunday(a, "2025-01-12", marks(inA, ["p", "p", "p", "p"])),
    sunday(a, "2025-01-15", marks(inA, ["p", "a", "e"])),
    sunday(a, "2025-01-31", marks(inA, ["p", "p", "p", "a"])),
    fx.meeting({ type: "قداس", date: "2025-01-06", att: marks(inA, ["a", "a", "a", "a"]) }),
    sunday(b, "2025-01-19", { ...marks(inB, ["p"]), [inA[0].id]: "p" }),
  ];
  const fall = [
    sunday(a, isoDaysFromToday(-7), marks(inA, ["p"])),
    sunday(a, isoDaysFromToday(-14), marks(inA, ["p", "p"])),
    sunday(a, isoDaysFromToday(-70), marks(inA, ["p", "p", "p", "p"])),
    sunday(b, isoDaysFromToday(-7), marks(inB, ["p", "p"])),
    sunday(b, isoDaysFromToday(-80), marks(inB, ["p"])),
    sunday(c, isoDaysFromToday(-3), marks(inC, [""])),
  ];
  const { page } = await openOn(t, env, "reports", {
    state: fx.state({
      classes,
      members: [...inA, ...inB, ...inC, stray, shared],
      meetings: [...week, ...fall],
    }),
    session: admin,
  });
  await page.click('[data-act="trendPeriod"]');
  await page.fill("#tFrom", "2025-01-04");
  await page.fill("#tTo", "2025-02-07");
  await page.click("#tSave");
  // The screen is drawn again after the save: the locator waits for the new button.
  assert.equal(
    await page.locator('[data-act="trendPeriod"]').textContent(),
    "من 04 يناير 2025 لحد 07 فبراير 2025",
  );
  await page.waitForSelector("#trendBody[data-done]");
  const points = await page.$$eval("#classTrend .trend-class", (rows) =>
    Object.fromEntries(
      rows.map((row) => [
        row.dataset.id,
        row.dataset.points
          ? row.dataset.points.split(",").map((p) => [p.split(":")[0], +p.split(":")[1]])
          : [],
      ]),
    ),
  );
  const single = await page.evaluate(
    (ids) => ids.map((id) => torvane.names.attStats(torvane.names.meetOf(id)).pct),
    [week[1].id, week[4].id, week[6].id],
  );
  assert.deepEqual(single, [50, 75, 67]);
  assert.deepEqual(points, {
    [a.id]: [
      ["2025-01-04", single[0]],
      // Two meetings in one week: (4 + 1) present of 2 x 4 on the roster.
      ["2025-01-11", 63],
      ["2025-01-25", single[1]],
    ],
    [b.id]: [["2025-01-18", single[2]]],
    [c.id]: [],
  });
  const drawn = await page.$eval(`#classTrend .trend-class[data-id="${a.id}"]`, (row) => [
    row.querySelector(".muted").textContent,
    Array.from(row.querySelectorAll("text"), (el) => el.textContent),
    (row.querySelector('path[stroke-linecap="round"]').getAttribute("d").match(/M/g) || []).length,
  ]);
  assert.deepEqual(drawn, ["آخر أسبوع 75% · المتوسط 63%", ["100%", "50%", "01/02", "04/01"], 3]);

  const fallers = await page.$$eval(".faller", (rows) =>
    rows.map((r) => [
      r.dataset.id,
      +r.dataset.change,
      Array.from(r.children, (c) => c.textContent),
    ]),
  );
  // Class A: 3 present of 8 on the roster in the last eight weeks against 4 of 4 before.
  assert.deepEqual(fallers, [[a.id, 38 - 100, ["الملاك ميخائيل", "من 100% لـ 38%", "−62%"]]]);

  await page.evaluate(() => {
    window.print = () => {};
  });
  await page.click('[data-act="printTrend"]');
  await page.waitForFunction(() => document.querySelector("#printArea .trend-class"));
  const paper = paperText(await page.pdf({ format: "A4" })).join("\n");
  for (const word of ["مارجرجس", "63", "75", "04/01", "100%"])
    assert.ok(paper.includes(word), `"${word}" on paper:\n${paper}`);
});

const HOME_CASES = [
  {
    name: "four before of the same group, a meeting of another group between them left out",
    before: [
      [-8, ["p", "p"]],
      [-15, ["p"]],
      [-22, ["p", "p", "p", "p"]],
      [-29, ["p", "p"]],
      [-36, []],
    ],
    // Newest 75% against (50 + 25 + 100 + 50) / 4 = 56.25.
    change: 19,
    text: "+19% عن متوسط 4 اجتماعات قبله",
  },
  {
    name: "one before",
    before: [[-8, ["p", "p", "p", "p"]]],
    change: -25,
    text: "−25% عن الاجتماع اللي قبله",
  },
  { name: "none before", before: [], change: null, text: null },
];

test("the home figure of the newest meeting shows its change against the meetings before of its group", async (t) => {
  for (const c of HOME_CASES) {
    const cls = fx.cls({ name: "تالتة" });
    const elsewhere = fx.cls({ name: "رابعة" });
    const members = Array.from({ length: 4 }, (_, i) =>
      fx.member({ name: `م${i}`, classId: cls.id }),
    );
    const meetings = [
      fx.meeting({
        type: SUNDAY,
        groupId: cls.id,
        date: isoDaysFromToday(-1),
        att: marks(members, ["p", "p", "p"]),
      }),
      fx.meeting({ type: SUNDAY, groupId: elsewhere.id, date: isoDaysFromToday(-2) }),
      fx.meeting({ type: "قداس", date: isoDaysFromToday(-3) }),
      ...c.before.map(([days, values]) =>
        fx.meeting({
          type: SUNDAY,
          groupId: cls.id,
          date: isoDaysFromToday(days),
          att: marks(members, values),
        }),
      ),
    ];
    const { page } = await openOn(t, env, "home", {
      state: fx.state({ classes: [cls, elsewhere], members, meetings }),
      session: admin,
    });
    const tile = await page.$eval(".stat.b2", (el) => {
      const trend = el.querySelector(".trend");
      return trend ? [+trend.dataset.change, trend.textContent] : [null, null];
    });
    assert.deepEqual(tile, [c.change, c.text], c.name);
    await page.context().close();
  }
});
