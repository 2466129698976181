// Messages: WhatsApp links for a meeting's absentees with one text edited for the whole list, and
// greetings for this week's birthdays from the home screen's alert.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, toast } from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

// Each link of the open sheet: the member's row name, the address without its text, the text.
function links(page) {
  return page.$$eval("#msgList .msg-row", (rows) =>
    rows.map((row) => {
      const a = row.querySelector("a");
      const name = row.querySelector(".b").textContent;
      if (!a) return [name, row.textContent.includes("مفيش رقم") ? "no phone" : "?", null];
      const url = new URL(a.href);
      // A link opens a window of its own with no way back into the app's page.
      if (a.target !== "_blank" || !/noopener/.test(a.rel)) return [name, "opens in the app", null];
      return [name, url.origin + url.pathname, url.searchParams.get("text"), a.href];
    }),
  );
}

test("the absentees' links carry each phone in international form and the one text, edited once for all", async (t) => {
  const cls = fx.cls({ name: "أولى" });
  const members = [
    fx.member({ name: "مينا عادل", classId: cls.id, phone: "010 1234 5678" }),
    fx.member({ name: "مريم", classId: cls.id, phone: "" }),
    fx.member({ name: "بيشوي نبيل", classId: cls.id, phone: "+20 122 333 4444" }),
    fx.member({ name: "كيرلس", classId: cls.id, phone: "٠١١٥٥٥٥٦٦٦٦" }),
    fx.member({ name: "حاضر", classId: cls.id, phone: "01000000000" }),
  ];
  const [mina, mariam, bishoy, kirollos, here] = members;
  const meeting = fx.meeting({
    type: "مدارس أحد",
    groupId: cls.id,
    att: { [mina.id]: "a", [mariam.id]: "a", [bishoy.id]: "a", [kirollos.id]: "a", [here.id]: "p" },
  });
  const quiet = fx.meeting({ type: "مدارس أحد", groupId: cls.id, att: { [here.id]: "p" } });
  const { page } = await openOn(t, env, "meeting", {
    state: fx.state({ classes: [cls], members, meetings: [meeting, quiet] }),
    session: admin,
    args: { id: meeting.id },
  });
  await page.click('[data-act="absentMessages"]');
  const first = "وحشتنا يا {الاسم}! غيابك فرق معانا، مستنيينك المرة الجاية.";
  assert.equal(await page.inputValue("#msgText"), first);
  const said = (name) => first.replace("{الاسم}", name);
  const expected = (text) => [
    ["مينا عادل", "https://wa.me/201012345678", text("مينا")],
    ["مريم", "no phone", null],
    ["بيشوي نبيل", "https://wa.me/201223334444", text("بيشوي")],
    ["كيرلس", "https://wa.me/201155556666", text("كيرلس")],
  ];
  let got = await links(page);
  assert.deepEqual(
    got.map((row) => row.slice(0, 3)),
    expected(said),
  );
  assert.equal(
    got[0][3],
    "https://wa.me/201012345678?text=" + encodeURIComponent(said("مينا")),
    "the text is percent-encoded in the address",
  );

  const edited = "يا {الاسم} وحشتنا & مستنيينك الجمعة؟ #مدارس_الأحد";
  await page.fill("#msgText", edited);
  got = await links(page);
  assert.deepEqual(
    got.map((row) => row.slice(0, 3)),
    expected((name) => edited.replace("{الاسم}", name)),
  );
  await page.click(".sheet-x");
  await page.click('[data-act="absentMessages"]');
  assert.equal(
    await page.inputValue("#msgText"),
    edited,
    "the edited text stays for the next list",
  );
  await page.click(".sheet-x");

  await page.evaluate((id) => torvane.names.route("meeting", { id }), quiet.id);
  await page.click('[data-act="absentMessages"]');
  assert.deepEqual(await toast(page), { text: "مفيش غايبين في الاجتماع ده", error: true });
});

test("the birthday alert offers greetings for today and this week, in the member's gender", async (t) => {
  const born = (days, year) => `${year}-${isoDaysFromToday(days).slice(5)}`;
  const members = [
    fx.member({ name: "مارك", birth: born(3, 2012), phone: "01011112222" }),
    fx.member({
      name: "دميانة سمير",
      gender: "مخدومة",
      birth: born(0, 2010),
      phone: "01233334444",
    }),
    fx.member({ name: "بعيد", birth: born(10, 2011), phone: "01055556666" }),
    fx.member({ name: "بلا رقم", birth: born(1, 2011) }),
  ];
  const { page } = await openOn(t, env, "home", {
    state: fx.state({ members }),
    session: admin,
  });
  await page.click('[data-act="birthdayGreetings"]');
  const got = await links(page);
  assert.deepEqual(
    got.map((row) => row.slice(0, 3)),
    [
      [
        "دميانة سمير",
        "https://wa.me/201233334444",
        "كل سنة وانتي طيبة يا دميانة! ربنا يفرح قلبك ويبارك سنتك الجديدة.",
      ],
      ["بلا رقم", "no phone", null],
      [
        "مارك",
        "https://wa.me/201011112222",
        "كل سنة وانت طيب يا مارك! ربنا يفرح قلبك ويبارك سنتك الجديدة.",
      ],
    ],
  );
  const notes = await page.$$eval("#msgList .msg-row .xs", (els) =>
    els.map((el) => el.textContent),
  );
  assert.equal(notes[0], "النهارده · 01233334444");
});

// On a fixed day: this week's birthdays reaching into next month, and 29 February in a common year.
const WEEK_CASES = [
  {
    today: "2026-12-30T10:00:00",
    births: [
      ["مينا", "2010-01-02"],
      ["بعيد", "2010-01-06"],
    ],
    title: "أعياد ميلاد الأسبوع (1)",
    notes: [["مينا", "السبت 02 يناير 2027"]],
  },
  {
    today: "2027-02-25T10:00:00",
    births: [
      ["كيرلس", "2012-02-29"],
      ["مارك", "2011-02-25"],
      ["فات", "2011-02-24"],
    ],
    title: "أعياد ميلاد الشهر (3)",
    notes: [
      ["مارك", "النهارده"],
      ["كيرلس", "الأحد 28 فبراير 2027"],
    ],
  },
];

test("this week's greetings on a fixed day: across the month's end and for 29 February", async (t) => {
  for (const c of WEEK_CASES) {
    const members = c.births.map(([name, birth]) =>
      fx.member({ name, birth, phone: "01011112222" }),
    );
    const { page, context } = await openOn(t, env, "home", {
      state: fx.state({ members }),
      session: admin,
      beforeLoad: (p, ctx) => ctx.clock.setFixedTime(new Date(c.today)),
    });
    // The alerts card is drawn after the rest of the screen.
    await page.waitForSelector('[data-act="birthdayGreetings"]');
    const row = await page.$eval(
      '[data-act="birthdayGreetings"]',
      (b) => b.closest(".setrow").querySelector(".b").textContent,
    );
    assert.equal(row, c.title, c.today);
    await page.click('[data-act="birthdayGreetings"]');
    const notes = await page.$$eval("#msgList .msg-row", (rows) =>
      rows.map((r) => [
        r.querySelector(".b").textContent,
        r.querySelector(".xs").textContent.split(" · ")[0],
      ]),
    );
    assert.deepEqual(notes, c.notes, c.today);
    await context.close();
  }
});
