// The home dashboard: figure tiles, shortcuts, the alerts card and the newest meetings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openChecked, fx, isoDaysFromToday, TODAY } from "./harness.mjs";

const env = useShellAndBrowser();

function lastMonth() {
  const d = new Date(TODAY);
  d.setDate(1);
  d.setMonth(d.getMonth() - 1);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-15`;
}

async function open(t, record) {
  const opened = await openChecked(t, env, { state: record, session: fx.session("admin") });
  return opened.page;
}

const tiles = (page) =>
  page.$$eval("#view .stats .stat", (list) =>
    list.map((s) => [
      s.className,
      s.querySelector(".lbl").textContent,
      s.querySelector(".val").textContent,
      s.querySelector(".sub").textContent,
    ]),
  );
const alertTitles = (page) =>
  page.$$eval("#view .setrow .b", (list) => list.map((n) => n.textContent));

test("an empty service", async (t) => {
  const page = await open(t, fx.state());
  assert.match(await page.textContent("#view .page-head"), /أهلاً بيك/);
  assert.deepEqual(await tiles(page), [
    ["stat b1", "المخدومين", "0", "0 خادم"],
    ["stat b2", "حضور آخر اجتماع", "—", "مفيش اجتماعات"],
    ["stat b4", "افتقاد مفتوح", "0", "0 متأخر"],
    ["stat b3", "تبرعات الشهر", "0 ج.م", "0 تبرع"],
  ]);
  assert.doesNotMatch(await page.textContent("#view"), /تنبيهات الخدمة/);
  assert.match(await page.textContent("#view"), /لسه مفيش اجتماعات — سجّل أول حضور/);
  const quick = await page.$$eval("#view .quick > *", (list) =>
    list.map((b) => [b.textContent, b.dataset.act, b.dataset.screen || ""]),
  );
  assert.deepEqual(quick, [
    ["تسجيل حضور", "newMeeting", ""],
    ["افتقاد جديد", "newFollow", ""],
    ["تسجيل تبرع", "newDonation", ""],
    ["المخدومين", "go", "members"],
  ]);
});

test("figures, newest meetings and their badges", async (t) => {
  const members = Array.from({ length: 100 }, (_, i) => fx.member({ name: `م${i}` }));
  const marks = (n) => Object.fromEntries(members.slice(0, n).map((m) => [m.id, "p"]));
  const cls = fx.cls({ name: "فصل <ب>" });
  const today = isoDaysFromToday(0);
  const record = fx.state({
    members,
    classes: [cls],
    servants: [fx.servant(), fx.servant()],
    meetings: [
      fx.meeting({ id: "m39", type: "قداس", date: "2024-01-03", att: marks(39) }),
      fx.meeting({
        id: "m70",
        type: "قداس",
        date: "2024-01-05",
        att: { ...marks(70), [members[99].id]: "e", [members[98].id]: "a" },
      }),
      fx.meeting({ id: "m69", type: "نهضة", date: "2024-01-04", att: marks(69) }),
      fx.meeting({ id: "old", type: "قداس", date: "2023-01-01", att: {} }),
    ],
    followups: [
      fx.followup({ status: "open", nextAt: isoDaysFromToday(-3) }),
      fx.followup({ status: "called" }),
      fx.followup({ status: "done" }),
    ],
    donations: [
      fx.donation({ date: today, amount: 1000 }),
      fx.donation({ date: today, amount: 250.5 }),
      fx.donation({ date: lastMonth(), amount: 999 }),
    ],
  });
  const page = await open(t, record);
  assert.deepEqual(await tiles(page), [
    ["stat b1", "المخدومين", "100", "2 خادم"],
    ["stat b2", "حضور آخر اجتماع", "70%", "الكنيسة"],
    ["stat b4", "افتقاد مفتوح", "2", "1 متأخر"],
    ["stat b3", "تبرعات الشهر", "1,250.50 ج.م", "تبرعين"],
  ]);
  const items = await page.$$eval("#view .list .item", (list) =>
    list.map((el) => [
      el.dataset.act,
      el.dataset.id,
      el.querySelector(".badge").className,
      el.textContent,
    ]),
  );
  assert.deepEqual(
    items.map((i) => i.slice(0, 3)),
    [
      ["openMeeting", "m70", "badge ready"],
      ["openMeeting", "m69", "badge processing"],
      ["openMeeting", "m39", "badge canceled"],
    ],
  );
  assert.match(items[0][3], /قداس — الكنيسة70%الجمعة 05 يناير 2024 · حاضر 70 · غايب 1 · بعذر 1/);
  assert.match(items[1][3], /نهضة — الخدمة69%/);
  await page.click('#view .item[data-id="m69"]');
  assert.equal(
    await page.evaluate(() => torvane.names.RN + " " + torvane.names.RA.id),
    "meeting m69",
  );
});

test("alerts: each row only with its own list, the threshold in force, birthdays", async (t) => {
  const month = isoDaysFromToday(0).slice(0, 7);
  const absentees = Array.from({ length: 3 }, (_, i) =>
    fx.member({ name: `غايب ${i}`, classId: "c1" }),
  );
  const streakMeetings = (n) =>
    Array.from({ length: n }, (_, i) =>
      fx.meeting({
        type: "مدارس أحد",
        groupId: "c1",
        date: `2024-02-0${i + 1}`,
        att: Object.fromEntries(absentees.map((m) => [m.id, "a"])),
      }),
    );
  const cases = [
    ["threshold 4 is named", 4, 4, "3 محتاجين افتقاد", "غايبين 4 مرات ورا بعض"],
    ["threshold stored as 0 names 3", 0, 3, "3 محتاجين افتقاد", "غايبين 3 مرات ورا بعض"],
  ];
  for (const [name, threshold, absences, title, line] of cases) {
    const page = await open(
      t,
      fx.state({
        members: absentees,
        meetings: streakMeetings(absences),
        settings: { currency: "ج.م", absentThreshold: threshold },
      }),
    );
    assert.deepEqual(await alertTitles(page), [title], name);
    assert.equal(await page.textContent("#view .setrow .xs"), line, name);
    await page.click("#view .setrow");
    assert.equal(await page.evaluate(() => torvane.names.RN), "follow");
  }

  const lateOnly = await open(
    t,
    fx.state({
      followups: [
        fx.followup({ nextAt: isoDaysFromToday(-1) }),
        fx.followup({ nextAt: isoDaysFromToday(0) }),
      ],
    }),
  );
  assert.deepEqual(await alertTitles(lateOnly), ["1 افتقاد متأخر"]);
  assert.equal(await lateOnly.textContent("#view .setrow .xs"), "فات ميعاده — محتاج متابعة");

  const days = ["20", "05", "12", "28", "01", "15"];
  const born = days.map((d, i) =>
    fx.member({ name: `عيد ${d}`, birth: `${2010 + i}-${month.slice(5)}-${d}` }),
  );
  const bdays = await open(
    t,
    fx.state({ members: [fx.member({ name: "غيره", birth: "2010-13-01" }), ...born] }),
  );
  assert.deepEqual(await alertTitles(bdays), ["أعياد ميلاد الشهر (6)"]);
  const monthName = await bdays.evaluate((m) => torvane.names.AR_M[Number(m) - 1], month.slice(5));
  assert.equal(
    await bdays.textContent("#view .setrow .xs"),
    ["01", "05", "12", "15"].map((d) => `عيد ${d} — ${Number(d)} ${monthName}`).join(" · "),
  );
  await bdays.click("#view .setrow");
  assert.equal(
    await bdays.evaluate(() => torvane.names.RN),
    "home",
    "the birthday row does nothing",
  );
});
