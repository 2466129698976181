// The meeting list, the attendance sheet and its marking in place, the meeting sheets, the roster
// search and following up the absentees, driven by clicks and typing in the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  useShellAndBrowser,
  openChecked,
  fx,
  isoDaysFromToday,
  storedRecords,
} from "./harness.mjs";
import { waitFor } from "../helpers.mjs";

const env = useShellAndBrowser();

async function open(t, record, role = "admin") {
  const opened = await openChecked(t, env, { state: record, session: fx.session(role) });
  return opened.page;
}

const go = (page, name, args) => page.evaluate(([n, a]) => torvane.names.route(n, a), [name, args]);
const stored = async (page) => (await storedRecords(page)).state;
const toastOf = (page) =>
  page.evaluate(() => ({
    text: torvane.names.$("#toast").textContent,
    cls: torvane.names.$("#toast").className,
  }));

function classFixture() {
  const cls = fx.cls({ name: "فصل تانية" });
  const members = ["مينا عادل", "مريم سمير", "مينا فايز", "كيرلس نبيل"].map((name, i) =>
    fx.member({
      name,
      classId: cls.id,
      phone: i === 0 ? "01012345678" : "",
      gender: i === 1 ? "مخدومة" : "مخدوم",
    }),
  );
  const outsider = fx.member({ name: "بره الفصل" });
  return { cls, members, outsider };
}

test("meeting list: order, figures and empty state", async (t) => {
  const empty = await open(t, fx.state());
  await go(empty, "att");
  assert.match(await empty.textContent("#view"), /0 اجتماع مسجّل[\s\S]*ابدأ بتسجيل اجتماع جديد/);

  const { cls, members } = classFixture();
  const att70 = {
    [members[0].id]: "p",
    [members[1].id]: "p",
    [members[2].id]: "p",
    [members[3].id]: "a",
  };
  const record = fx.state({
    classes: [cls],
    members,
    meetings: [
      fx.meeting({
        id: "older",
        type: "مدارس أحد",
        groupId: cls.id,
        date: "2024-03-01",
        att: { [members[0].id]: "p" },
      }),
      fx.meeting({ id: "same1", type: "قداس", date: "2024-03-08", att: att70 }),
      fx.meeting({ id: "same2", type: "نهضة", date: "2024-03-08", att: {} }),
    ],
  });
  const page = await open(t, record);
  await go(page, "att");
  const items = await page.$$eval("#view .item", (list) =>
    list.map((el) => ({
      id: el.dataset.id,
      text: el.textContent,
      badge: el.querySelector(".badge").className,
      bar: el.querySelector(".progress i").style.width,
    })),
  );
  assert.deepEqual(
    items.map((i) => i.id),
    ["same1", "same2", "older"],
  );
  assert.match(
    items[0].text,
    /قداس[\s\S]*75%[\s\S]*الكنيسة · الجمعة 08 مارس 2024[\s\S]*حاضر 3 من 4 · غايب 1 · بعذر 0/,
  );
  assert.equal(items[0].badge, "badge ready");
  assert.equal(items[0].bar, "75%");
  assert.match(items[1].text, /نهضة[\s\S]*0%[\s\S]*الخدمة · /);
  assert.match(items[2].text, /فصل تانية · الجمعة 01 مارس 2024[\s\S]*حاضر 1 من 4/);
  assert.equal(items[2].badge, "badge canceled");
  await page.click('.item[data-id="same2"]');
  assert.equal(
    await page.evaluate(() => torvane.names.RN + " " + torvane.names.RA.id),
    "meeting same2",
  );
});

test("attendance sheet: rows, streak notes, missing meeting and the delete button by role", async (t) => {
  const { cls, members, outsider } = classFixture();
  const [a] = members;
  const meetings = ["2024-01-07", "2024-01-14", "2024-01-21"].map((date, i) =>
    fx.meeting({
      id: `w${i}`,
      type: "مدارس أحد",
      groupId: cls.id,
      date,
      att: { [a.id]: "a", [members[1].id]: i === 2 ? "a" : "p" },
    }),
  );
  const record = fx.state({ classes: [cls], members: [...members, outsider], meetings });
  for (const [role, deletable] of [
    ["admin", true],
    ["servant", false],
    ["stage", false],
  ]) {
    const page = await open(t, record, role);
    await go(page, "meeting", { id: "w2" });
    assert.equal(await page.locator('[data-act="delMeeting"]').count(), deletable ? 1 : 0, role);
    if (role !== "admin") continue;
    const rows = await page.$$eval("#attList .att", (list) =>
      list.map((row) => ({
        av: row.querySelector(".av").textContent,
        nm: row.querySelector(".nm").textContent,
        sub: row.querySelector(".sub").textContent,
        on: Array.from(row.querySelectorAll(".st3 button")).map(
          (b) => b.className + ":" + b.textContent,
        ),
      })),
    );
    assert.deepEqual(
      rows.map((r) => r.nm),
      ["مينا عادل", "مريم سمير", "مينا فايز", "كيرلس نبيل"],
      "roster order, outsider left out",
    );
    assert.deepEqual(rows[0], {
      av: "مع",
      nm: "مينا عادل",
      sub: "01012345678 · غايب 3 مرات",
      on: [":ح", "a:غ", ":ع"],
    });
    assert.equal(rows[1].sub, "مخدومة", "a streak of 1 has no note");
    assert.equal(rows[2].sub, "مخدوم");
    assert.match(await page.textContent("#attSum"), /0\s*حاضر\s*2\s*غايب\s*0\s*بعذر\s*4\s*العدد/);
    assert.match(
      await page.textContent(".page-head"),
      /مدارس أحد[\s\S]*فصل تانية · الأحد 21 يناير 2024[\s\S]*0%/,
    );
    await go(page, "meeting", { id: "gone" });
    assert.equal((await page.textContent("#view")).trim(), "الاجتماع مش موجود");
  }
});

test("marking in place: toggling, moving a mark, counters, and the save", async (t) => {
  const { cls, members } = classFixture();
  const mt = fx.meeting({
    id: "mk",
    type: "مدارس أحد",
    groupId: cls.id,
    att: { [members[1].id]: "p" },
  });
  // Enough rows for the page to scroll; they come after the four marked here.
  const filler = Array.from({ length: 26 }, (_, i) =>
    fx.member({ name: `زيادة ${i}`, classId: cls.id }),
  );
  const page = await open(
    t,
    fx.state({ classes: [cls], members: [...members, ...filler], meetings: [mt] }),
  );
  await go(page, "meeting", { id: "mk" });
  await page.evaluate(() => {
    window.__probe = { view: torvane.names.$("#view"), row: torvane.names.$$("#attList .att")[0] };
    window.scrollTo(0, 40);
  });
  const mark = (mid, v) => page.click(`#attList button[data-mid="${mid}"][data-v="${v}"]`);
  const look = () =>
    page.evaluate(
      (mid) => ({
        counts: torvane.names
          .$$("#attSum [data-k]")
          .map((n) => n.dataset.k + n.textContent)
          .join(" "),
        bar: torvane.names.$("#attSum .progress i").style.width,
        badge: torvane.names.$(".page-head .badge").textContent,
        on: torvane.names
          .$$(`#attList button[data-mid="${mid}"]`)
          .map((b) => b.className)
          .join("|"),
        same: window.__probe.view.isConnected && window.__probe.row.isConnected,
      }),
      members[0].id,
    );
  const stats = () => page.evaluate(() => torvane.names.state.meetings[0].att);

  await mark(members[0].id, "p");
  assert.deepEqual(await look(), {
    counts: "p2 a0 e0",
    bar: "7%",
    badge: "7%",
    on: "p||",
    same: true,
  });
  await mark(members[0].id, "p");
  assert.deepEqual(
    await look(),
    { counts: "p1 a0 e0", bar: "3%", badge: "3%", on: "||", same: true },
    "pressing twice unmarks",
  );
  assert.equal((await stats())[members[0].id], undefined);

  await mark(members[1].id, "a");
  const moved = await page.evaluate(
    (mid) =>
      torvane.names
        .$$(`#attList button[data-mid="${mid}"]`)
        .map((b) => b.className)
        .join("|"),
    members[1].id,
  );
  assert.equal(moved, "|a|", "only the absent button is lit");
  assert.equal((await look()).counts, "p0 a1 e0");
  await mark(members[2].id, "e");
  assert.equal((await look()).counts, "p0 a1 e1");
  assert.equal(await page.evaluate(() => window.scrollY), 40, "scroll position kept");
  await waitFor(
    async () => (await stored(page)).meetings[0].att[members[2].id] === "e",
    2000,
    "the mark stored",
  );
  assert.deepEqual(
    (await stored(page)).meetings[0].att,
    { [members[1].id]: "a", [members[2].id]: "e" },
    "saved without further input",
  );

  // The mark reaches storage even when the window closes at once.
  await mark(members[3].id, "p");
  await page.close({ runBeforeUnload: true });
  const reader = await page.context().newPage();
  await reader.goto(env.shell.url);
  const att = (await stored(reader)).meetings[0].att;
  assert.deepEqual(att, { [members[1].id]: "a", [members[2].id]: "e", [members[3].id]: "p" });
});

test("roster search: trimmed text, live refill, whole-roster summary", async (t) => {
  const { cls, members } = classFixture();
  const mt = fx.meeting({
    id: "sr",
    type: "مدارس أحد",
    groupId: cls.id,
    att: { [members[3].id]: "p" },
  });
  const page = await open(t, fx.state({ classes: [cls], members, meetings: [mt] }));
  await go(page, "meeting", { id: "sr" });
  const names = () => page.$$eval("#attList .nm", (list) => list.map((n) => n.textContent));
  await page.click("#attSearch");
  await page.keyboard.type("  مينا ");
  assert.deepEqual(await names(), ["مينا عادل", "مينا فايز"]);
  assert.equal(
    await page.evaluate(() => document.activeElement.id),
    "attSearch",
    "field keeps focus",
  );
  assert.match(
    await page.textContent("#attSum"),
    /1\s*حاضر[\s\S]*4\s*العدد/,
    "summary counts the whole roster",
  );
  await page.fill("#attSearch", "مينا");
  assert.deepEqual(await names(), ["مينا عادل", "مينا فايز"]);
  await page.fill("#attSearch", "حد تاني");
  assert.equal((await page.textContent("#attList")).trim(), "مفيش مخدومين في المجموعة دي");
  await page.fill("#attSearch", "كيرلس");
  assert.deepEqual(await names(), ["كيرلس نبيل"]);
  // The text survives a redraw and is cleared when a meeting is opened from the list.
  await page.evaluate(() => torvane.names.render());
  assert.equal(await page.inputValue("#attSearch"), "كيرلس");
  await go(page, "att");
  await page.click('.item[data-id="sr"]');
  assert.equal(await page.inputValue("#attSearch"), "");
  assert.equal((await names()).length, 4);
});

test("new meeting sheet: group choices by type, defaults and creation", async (t) => {
  const famA = fx.family({ name: "أسرة أ" });
  const famB = fx.family({ name: "أسرة ب" });
  const cls = fx.cls({ name: "فصل أولى" });
  const members = [fx.member({ name: "واحد", familyId: famB.id }), fx.member({ name: "اتنين" })];
  const page = await open(t, fx.state({ families: [famA, famB], classes: [cls], members }));
  await page.click('.page-head [data-act="newMeeting"]');
  const groups = () =>
    page.evaluate(() => ({
      options: torvane.names.$$("#nGroup option").map((o) => o.value + "=" + o.textContent),
      shown: getComputedStyle(torvane.names.$("#nGroupWrap")).display !== "none",
    }));
  assert.equal(await page.textContent(".sheet h3"), "اجتماع جديد");
  assert.equal(await page.inputValue("#nType"), "مدارس أحد");
  assert.equal(await page.inputValue("#nDate"), isoDaysFromToday(0));
  assert.deepEqual(await groups(), { options: [`${cls.id}=فصل أولى`], shown: true });
  await page.selectOption("#nType", "اجتماع أسرة");
  assert.deepEqual(await groups(), {
    options: [`${famA.id}=أسرة أ`, `${famB.id}=أسرة ب`],
    shown: true,
  });
  await page.selectOption("#nType", "قداس");
  assert.deepEqual(await groups(), { options: ["=الكل"], shown: false });
  await page.selectOption("#nType", "اجتماع أسرة");
  await page.selectOption("#nGroup", famB.id);
  await page.fill("#nDate", "");
  await page.fill("#nNotes", "  درس المحبة  ");
  await page.click("#nSave");
  const made = (await stored(page)).meetings;
  assert.equal(made.length, 1);
  assert.deepEqual(
    { ...made[0], id: made[0].id.slice(0, 2), at: typeof made[0].at },
    {
      id: "mt",
      date: isoDaysFromToday(0),
      type: "اجتماع أسرة",
      groupId: famB.id,
      att: {},
      notes: "درس المحبة",
      at: "number",
    },
  );
  assert.deepEqual(Object.keys(made[0]), ["id", "date", "type", "groupId", "att", "notes", "at"]);
  assert.deepEqual(await toastOf(page), { text: "اتعمل الاجتماع — سجّل الحضور", cls: "show" });
  assert.equal(
    await page.evaluate(() => torvane.names.RN + " " + torvane.names.RA.id),
    "meeting " + made[0].id,
  );
  assert.equal(await page.locator(".sheet").count(), 0);
  assert.deepEqual(await page.$$eval("#attList .nm", (l) => l.map((n) => n.textContent)), ["واحد"]);

  // A liturgy lists every member; a family meeting with no family at all keeps an empty group.
  await page.evaluate(() => {
    torvane.names.ACTIONS.newMeeting();
  });
  await page.selectOption("#nType", "قداس");
  await page.click("#nSave");
  assert.match(await page.textContent(".page-head"), /قداس[\s\S]*الكنيسة/);
  assert.equal(await page.locator("#attList .att").count(), 2);

  const bare = await open(t, fx.state({ members: [fx.member({ name: "من غير أسرة" })] }));
  await bare.evaluate(() => {
    torvane.names.ACTIONS.newMeeting();
  });
  await bare.selectOption("#nType", "اجتماع أسرة");
  assert.equal(await bare.locator("#nGroup option").count(), 0);
  await bare.click("#nSave");
  const lone = (await stored(bare)).meetings[0];
  assert.equal(lone.groupId, "");
  assert.match(await bare.textContent(".page-head"), /اجتماع أسرة[\s\S]*أسرة ·/);
  assert.equal(await bare.locator("#attList .att").count(), 1, "members of no family");
});

test("new meeting sheet: a group's meeting of that type on that date opens instead of a second one", async (t) => {
  const today = isoDaysFromToday(0);
  const [one, two] = ["فصل أولى", "فصل تانية"].map((name) => fx.cls({ name }));
  const held = fx.meeting({ id: "held", type: "مدارس أحد", groupId: one.id, date: today });
  const liturgy = fx.meeting({ id: "liturgy", type: "قداس", groupId: "", date: today });
  const page = await open(t, fx.state({ classes: [one, two], meetings: [held, liturgy] }));
  await page.click('.page-head [data-act="newMeeting"]');
  const sheet = async () => [
    (await page.textContent("#nExisting")).trim(),
    await page.textContent("#nSave"),
  ];
  const existing = (type) => [
    `المجموعة دي عندها اجتماع «${type}» في اليوم ده بالفعل — هيتفتح هو`,
    "افتح الاجتماع",
  ];
  const none = ["", "ابدأ الحضور"];
  for (const [name, choose, want] of [
    ["the class's meeting today", async () => {}, existing("مدارس أحد")],
    ["another class", () => page.selectOption("#nGroup", two.id), none],
    ["the class again", () => page.selectOption("#nGroup", one.id), existing("مدارس أحد")],
    ["another day", () => page.fill("#nDate", isoDaysFromToday(-7)), none],
    ["the date emptied counts as today", () => page.fill("#nDate", ""), existing("مدارس أحد")],
    ["a liturgy today", () => page.selectOption("#nType", "قداس"), existing("قداس")],
    ["a revival today", () => page.selectOption("#nType", "نهضة"), none],
  ]) {
    await choose();
    assert.deepEqual(await sheet(), want, name);
  }
  await page.selectOption("#nType", "قداس");
  await page.click("#nSave");
  assert.equal(
    await page.evaluate(() => torvane.names.RN + " " + torvane.names.RA.id),
    "meeting liturgy",
  );
  assert.equal(await page.locator(".sheet").count(), 0);
  assert.deepEqual(await toastOf(page), { text: "الاجتماع ده متسجل بالفعل — اتفتح", cls: "show" });
  assert.deepEqual(
    (await stored(page)).meetings.map((m) => m.id),
    ["held", "liturgy"],
  );
});

test("editing and deleting a meeting", async (t) => {
  const mt = fx.meeting({ id: "ed", type: "نهضة", date: "2024-05-05", notes: "قديم" });
  const page = await open(t, fx.state({ meetings: [mt, fx.meeting({ id: "keep" })] }));
  await go(page, "meeting", { id: "ed" });
  await page.click('[data-act="editMeeting"]');
  assert.equal(await page.textContent(".sheet h3"), "تعديل الاجتماع");
  assert.equal(await page.inputValue("#eDate"), "2024-05-05");
  assert.equal(await page.inputValue("#eNotes"), "قديم");
  await page.fill("#eDate", "");
  await page.fill("#eNotes", "  جديد ");
  await page.click("#eSave");
  let saved = (await stored(page)).meetings[0];
  assert.deepEqual([saved.date, saved.notes, saved.type], ["2024-05-05", "جديد", "نهضة"]);
  assert.deepEqual(await toastOf(page), { text: "اتحدث", cls: "show" });
  await page.click('[data-act="editMeeting"]');
  await page.fill("#eDate", "2024-06-01");
  await page.click("#eSave");
  assert.match(await page.textContent(".page-head"), /السبت 01 يونيو 2024/);

  let asked = "";
  page.once("dialog", (d) => {
    asked = d.message();
    d.dismiss();
  });
  await page.click('[data-act="delMeeting"]');
  assert.equal(asked, "حذف الاجتماع وكل حضوره؟");
  assert.equal((await stored(page)).meetings.length, 2, "declined: nothing removed");
  page.once("dialog", (d) => d.accept());
  await page.click('[data-act="delMeeting"]');
  saved = await stored(page);
  assert.deepEqual(
    saved.meetings.map((m) => m.id),
    ["keep"],
  );
  assert.deepEqual(await toastOf(page), { text: "اتحذف", cls: "show" });
  assert.equal(await page.evaluate(() => torvane.names.RN), "att");
});

test("following up the absentees", async (t) => {
  const { cls, members } = classFixture();
  const [a, b, c] = members;
  const open1 = fx.followup({ id: "held", memberId: b.id, status: "visited" });
  const record = fx.state({
    classes: [cls],
    members,
    meetings: [
      fx.meeting({
        id: "two",
        type: "مدارس أحد",
        groupId: cls.id,
        att: { [a.id]: "a", [b.id]: "a", [c.id]: "p" },
      }),
      fx.meeting({
        id: "none",
        type: "مدارس أحد",
        groupId: cls.id,
        att: { [a.id]: "p", [c.id]: "e" },
      }),
    ],
    followups: [open1, fx.followup({ memberId: a.id, status: "done" })],
  });
  const page = await open(t, record);
  await go(page, "meeting", { id: "none" });
  await page.click('[data-act="followAbsent"]');
  assert.deepEqual(await toastOf(page), { text: "مفيش غايبين في الاجتماع ده", cls: "show err" });

  await go(page, "meeting", { id: "two" });
  await page.click('[data-act="followAbsent"]');
  const cases = (await stored(page)).followups;
  assert.equal(cases.length, 3);
  const made = cases[2];
  assert.deepEqual(
    { ...made, id: made.id[0] },
    {
      id: "f",
      memberId: a.id,
      reason: "غياب متكرر",
      status: "open",
      assignee: "",
      openedAt: isoDaysFromToday(0),
      lastAt: "",
      nextAt: isoDaysFromToday(2),
      log: [],
    },
  );
  assert.deepEqual(await toastOf(page), { text: "اتفتح 1 افتقاد للغائبين", cls: "show" });
  assert.equal(await page.evaluate(() => torvane.names.RN), "follow");

  await go(page, "meeting", { id: "two" });
  await page.click('[data-act="followAbsent"]');
  assert.equal((await stored(page)).followups.length, 3);
  assert.deepEqual(await toastOf(page), {
    text: "الغائبين عندهم افتقاد مفتوح بالفعل",
    cls: "show",
  });
  assert.equal(await page.evaluate(() => torvane.names.RN), "meeting");
});

test("long lists: every row arrives after the first ones, in order, and works", async (t) => {
  const cls = fx.cls({ name: "فصل كبير" });
  const members = Array.from({ length: 150 }, (_, i) =>
    fx.member({ name: `مخدوم ${String(i).padStart(3, "0")}`, classId: cls.id }),
  );
  const big = fx.meeting({
    id: "big",
    type: "مدارس أحد",
    groupId: cls.id,
    date: "2024-06-01",
    att: { [members[140].id]: "a" },
  });
  const meetings = [
    big,
    ...Array.from({ length: 80 }, (_, i) =>
      fx.meeting({ id: `x${i}`, date: `2023-01-${String(1 + (i % 28)).padStart(2, "0")}` }),
    ),
  ];
  const page = await open(t, fx.state({ classes: [cls], members, meetings }));
  const settled = () =>
    page.waitForFunction(() => !document.querySelector(".rows-more"), null, { timeout: 5000 });

  await go(page, "att");
  await settled();
  const ids = await page.$$eval("#view .list .item", (list) => list.map((el) => el.dataset.id));
  const want = await page.evaluate(() => torvane.names.lastMeetings(1000).map((m) => m.id));
  assert.deepEqual(ids, want);

  await go(page, "meeting", { id: "big" });
  await settled();
  const names = () => page.$$eval("#attList .nm", (list) => list.map((n) => n.textContent));
  assert.deepEqual(
    await names(),
    members.map((m) => m.name),
  );
  const borders = await page.evaluate(() =>
    torvane.names.$$("#attList .att").map((row) => getComputedStyle(row).borderBottomWidth),
  );
  assert.deepEqual(
    [borders[59], borders[60], borders[148], borders[149]],
    ["1px", "1px", "1px", "0px"],
    "only the last row ends without a rule",
  );
  // The meeting's buttons, below a roster that did not fit the window, come after its rows.
  await page.waitForSelector("#view .later[data-done]", { state: "attached" });
  const after = await page.evaluate(() =>
    ["followAbsent", "printAtt", "absentMessages", "editMeeting", "delMeeting"].map((act) => {
      const button = torvane.names.$(`#view [data-act="${act}"]`);
      const last = torvane.names.$$("#attList .att").at(-1);
      return (
        !!button && !!(last.compareDocumentPosition(button) & Node.DOCUMENT_POSITION_FOLLOWING)
      );
    }),
  );
  assert.deepEqual(after, [true, true, true, true, true]);
  await page.click(`#attList button[data-mid="${members[140].id}"][data-v="p"]`);
  assert.match(await page.textContent("#attSum"), /1\s*حاضر\s*0\s*غايب/);
  assert.equal(
    await page.evaluate((id) => torvane.names.state.meetings[0].att[id], members[140].id),
    "p",
  );

  // A search that still matches many rows fills the box the same way.
  await page.fill("#attSearch", "مخدوم 1");
  await settled();
  assert.deepEqual(
    await names(),
    members.filter((m) => m.name.includes("مخدوم 1")).map((m) => m.name),
  );
  await page.fill("#attSearch", "");
  await page.fill("#attSearch", "مخدوم");
  await settled();
  assert.equal((await names()).length, 150);
});
