// The follow-up screen, the new-case sheet, opening cases for all in need, and the case sheet
// with its links, log and state selector.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  useShellAndBrowser,
  openChecked,
  fx,
  isoDaysFromToday,
  storedRecords,
} from "./harness.mjs";

const env = useShellAndBrowser();

async function open(t, record, role = "admin") {
  const opened = await openChecked(t, env, { state: record, session: fx.session(role) });
  await opened.page.evaluate(() => torvane.names.route("follow"));
  return opened.page;
}

const stored = async (page) => (await storedRecords(page)).state;
const toastOf = (page) =>
  page.evaluate(() => ({
    text: torvane.names.$("#toast").textContent,
    cls: torvane.names.$("#toast").className,
  }));
const listed = (page) =>
  page.$$eval("#view .list .item", (list) => list.map((el) => el.dataset.id));
const fmt = (page, iso) => page.evaluate((d) => torvane.names.fmtDate(d), iso);

test("the list: order, filter chips, counts and the lines of a case", async (t) => {
  const mina = fx.member({ name: "مينا" });
  const servant = fx.servant({ name: "أبونا" });
  const today = isoDaysFromToday(0);
  const yesterday = isoDaysFromToday(-1);
  const record = fx.state({
    members: [mina],
    servants: [servant],
    followups: [
      fx.followup({
        id: "due",
        memberId: mina.id,
        openedAt: "2024-03-01",
        nextAt: today,
        assignee: servant.id,
        reason: "مرض",
      }),
      fx.followup({
        id: "late",
        memberId: mina.id,
        openedAt: "2024-03-05",
        nextAt: yesterday,
        status: "called",
      }),
      fx.followup({
        id: "closed",
        memberId: mina.id,
        openedAt: "2024-03-01",
        nextAt: yesterday,
        status: "done",
      }),
      fx.followup({
        id: "odd",
        memberId: "gone",
        openedAt: "2024-02-01",
        status: "later",
        assignee: "nobody",
      }),
      fx.followup({ id: "plain", memberId: mina.id, openedAt: "2024-03-05", nextAt: "" }),
    ],
  });
  const page = await open(t, record);
  assert.match(await page.textContent("#view .page-head"), /الافتقاد4 مفتوح · 1 تم/);
  assert.deepEqual(await listed(page), ["late", "plain", "due", "closed", "odd"]);
  const item = (id) =>
    page.evaluate((i) => {
      const el = torvane.names.$(`#view .item[data-id="${i}"]`);
      return {
        text: el.textContent,
        badge: el.querySelector(".badge").className + ":" + el.querySelector(".badge").textContent,
      };
    }, id);
  const due = await item("due");
  assert.equal(due.badge, "badge processing:مطلوب");
  assert.match(
    due.text,
    new RegExp(
      `مرض · أبونااتفتح ${await fmt(page, "2024-03-01")}الميعاد ${await fmt(page, today)}$`,
    ),
  );
  const late = await item("late");
  assert.equal(late.badge, "badge new:تم الاتصال");
  assert.match(late.text, new RegExp(`متأخر — ${await fmt(page, yesterday)}$`));
  assert.match((await item("closed")).text, /اتقفل$/);
  const odd = await item("odd");
  assert.equal(odd.badge, "badge processing:مطلوب", "an unknown status shows as open");
  assert.match(odd.text, /^مخدوم محذوف[\s\S]*غياب متكرراتفتح/);
  assert.doesNotMatch(odd.text, /·/, "no servant for an unknown assignee");
  assert.match((await item("plain")).text, /اتفتح 05 مارس 2024$/);

  const chips = await page.$$eval("#view .chip", (list) =>
    list.map((c) => c.textContent + (c.classList.contains("on") ? "*" : "")),
  );
  assert.deepEqual(chips, ["الكل*", "مطلوب", "تم الاتصال", "زيارة", "تم"]);
  await page.click('#view .chip[data-f="done"]');
  assert.deepEqual(await listed(page), ["closed"]);
  assert.match(await page.textContent("#view .page-head"), /4 مفتوح · 1 تم/);
  await page.click('#view .chip[data-f="open"]');
  assert.deepEqual(
    await listed(page),
    ["plain", "due"],
    "the unknown status is listed under all only",
  );
  await page.click('#view .chip[data-f="visited"]');
  assert.match(await page.textContent("#view"), /مفيش افتقاد في القسم ده/);
});

test("members in need: six rows, seven cases, then nobody", async (t) => {
  const members = Array.from({ length: 8 }, (_, i) =>
    fx.member({ name: `غايب ${i}`, classId: "c1" }),
  );
  const meetings = [1, 2, 3].map((d) =>
    fx.meeting({
      type: "مدارس أحد",
      groupId: "c1",
      date: `2024-01-0${d}`,
      att: Object.fromEntries(members.map((m) => [m.id, "a"])),
    }),
  );
  const page = await open(
    t,
    fx.state({
      members,
      meetings,
      followups: [fx.followup({ id: "held", memberId: members[3].id })],
    }),
  );
  assert.equal(await page.textContent("#view .card .card-t"), "محتاجين افتقاد (7)");
  const rows = await page.$$eval("#view .card .att", (list) =>
    list.map((r) => [r.dataset.act, r.dataset.id, r.textContent]),
  );
  assert.equal(rows.length, 6);
  assert.deepEqual(rows[0], ["openMember", members[0].id, "غ0غايب 0غايب 3 مرات ورا بعض"]);
  assert.deepEqual(
    rows.map((r) => r[1]),
    [0, 1, 2, 4, 5, 6].map((i) => members[i].id),
  );

  await page.click('#view [data-act="addNeeds"]');
  const cases = (await stored(page)).followups;
  assert.equal(cases.length, 8);
  assert.deepEqual(
    cases.slice(1).map((c) => c.memberId),
    [0, 1, 2, 4, 5, 6, 7].map((i) => members[i].id),
  );
  for (const c of cases.slice(1)) {
    assert.deepEqual(
      { ...c, id: c.id[0], memberId: "" },
      {
        id: "f",
        memberId: "",
        reason: "غياب متكرر",
        status: "open",
        assignee: "",
        openedAt: isoDaysFromToday(0),
        lastAt: "",
        nextAt: isoDaysFromToday(2),
        log: [],
      },
    );
  }
  assert.deepEqual(await toastOf(page), { text: "اتفتح 7 افتقاد", cls: "show" });
  assert.doesNotMatch(await page.textContent("#view"), /محتاجين افتقاد/);
  await page.evaluate(() => torvane.names.ACTIONS.addNeeds());
  assert.deepEqual(await toastOf(page), { text: "كله تمام — مفيش حد محتاج", cls: "show err" });
  assert.equal((await stored(page)).followups.length, 8);
});

test("new-case sheet: choices, start member, refusal and saving", async (t) => {
  const empty = await open(t, fx.state());
  await empty.click('#view .page-head [data-act="newFollow"]');
  assert.equal(await empty.textContent(".sheet h3"), "افتقاد جديد");
  await empty.click("#fSave");
  assert.deepEqual(await toastOf(empty), { text: "اختار المخدوم", cls: "show err" });
  assert.equal(await empty.locator(".sheet").count(), 1, "the sheet stays open");
  assert.equal((await stored(empty)).followups.length, 0);

  const [a, b] = [fx.member({ name: "أول" }), fx.member({ name: "تاني" })];
  const sv = fx.servant({ name: "خادم الفصل" });
  const page = await open(
    t,
    fx.state({
      members: [a, b],
      servants: [sv],
      settings: { absentThreshold: 3, reasons: ["امتحانات", "مرض"] },
    }),
    "servant",
  );
  await page.click('#view .page-head [data-act="newFollow"]');
  const form = () =>
    page.evaluate(() => ({
      mem: torvane.names.$("#fMem").value,
      members: torvane.names.$$("#fMem option").map((o) => o.textContent),
      reasons: torvane.names.$$("#fReason option").map((o) => o.textContent),
      reason: torvane.names.$("#fReason").value,
      ass: torvane.names.$$("#fAss option").map((o) => o.value + "=" + o.textContent),
      assignee: torvane.names.$("#fAss").value,
      next: torvane.names.$("#fNext").value,
      note: torvane.names.$("#fNote").value,
      hint: torvane.names.$("#fNote").placeholder,
    }));
  assert.deepEqual(await form(), {
    mem: a.id,
    members: ["أول", "تاني"],
    reasons: ["امتحانات", "مرض"],
    reason: "امتحانات",
    ass: ["=— مش محدد —", `${sv.id}=خادم الفصل`],
    assignee: "",
    next: isoDaysFromToday(2),
    note: "",
    hint: "تفاصيل الحالة",
  });
  await page.fill("#fNote", "   ");
  await page.click("#fSave");
  let saved = (await stored(page)).followups;
  assert.deepEqual(
    { ...saved[0], id: saved[0].id[0] },
    {
      id: "f",
      memberId: a.id,
      reason: "امتحانات",
      status: "open",
      assignee: "",
      openedAt: isoDaysFromToday(0),
      lastAt: "",
      nextAt: isoDaysFromToday(2),
      log: [],
    },
  );
  assert.deepEqual(await toastOf(page), { text: "اتفتح افتقاد جديد", cls: "show" });

  // Started for one member (as the member profile does), from another screen.
  await page.evaluate((id) => {
    torvane.names.route("home");
    const el = document.createElement("button");
    el.dataset.id = id;
    torvane.names.ACTIONS.newFollow(el);
  }, b.id);
  assert.equal(await page.inputValue("#fMem"), b.id);
  await page.selectOption("#fReason", "مرض");
  await page.selectOption("#fAss", sv.id);
  await page.fill("#fNext", "");
  await page.fill("#fNote", "  عنده برد  ");
  await page.click("#fSave");
  saved = (await stored(page)).followups;
  assert.deepEqual(
    { ...saved[1], id: "" },
    {
      id: "",
      memberId: b.id,
      reason: "مرض",
      status: "open",
      assignee: sv.id,
      openedAt: isoDaysFromToday(0),
      lastAt: "",
      nextAt: "",
      log: [{ at: isoDaysFromToday(0), by: "خادم", text: "عنده برد" }],
    },
  );
  assert.equal(await page.evaluate(() => torvane.names.RN), "follow");
});

test("case sheet: links, log, adding a note and setting the state", async (t) => {
  const withPhone = fx.member({ name: 'مينا "الكبير"', phone: "010 1234 5678" });
  const noPhone = fx.member({ name: "مريم" });
  const record = fx.state({
    members: [withPhone, noPhone],
    followups: [
      fx.followup({
        id: "c1",
        memberId: withPhone.id,
        reason: "مرض",
        nextAt: "2024-04-02",
        log: [
          { at: "2024-03-01", by: "خادم", text: "أول مكالمة" },
          { at: "2024-03-03", by: "", text: "زيارة البيت" },
        ],
      }),
      fx.followup({ id: "c2", memberId: noPhone.id, status: "strange" }),
      fx.followup({ id: "c3", memberId: "gone" }),
    ],
  });
  const page = await open(t, record);
  await page.click('#view .item[data-id="c1"]');
  const sheet = () =>
    page.evaluate(() => ({
      title: torvane.names.$(".sheet h3").textContent,
      links: torvane.names.$$(".sheet a").map((a) => [a.getAttribute("href"), a.target, a.rel]),
      seg: torvane.names
        .$$(".sheet .seg button")
        .map((b) => b.textContent + (b.classList.contains("on") ? "*" : "")),
      text: torvane.names.$(".sheet").textContent,
      log: torvane.names.$$(".sheet .tl .ev").map((e) => e.textContent),
    }));
  const s1 = await sheet();
  assert.equal(s1.title, 'افتقاد — مينا "الكبير"');
  const greeting = encodeURIComponent(
    'السلام عليكم مينا "الكبير"، افتقدناك في الخدمة وعايزين نطمن عليك.',
  );
  assert.deepEqual(s1.links, [
    ["tel:01012345678", "", ""],
    [`https://wa.me/201012345678?text=${greeting}`, "_blank", "noopener noreferrer"],
  ]);
  assert.deepEqual(s1.seg, ["مطلوب*", "تم الاتصال", "زيارة", "تم"]);
  assert.match(s1.text, /مرض · 010 1234 5678/);
  assert.match(s1.text, /الميعاد الجايالثلاثاء 02 أبريل 2024/);
  assert.equal(await page.inputValue("#fcNext"), "2024-04-02");
  assert.deepEqual(s1.log, ["زيارة البيت03 مارس 2024", "أول مكالمة01 مارس 2024 · خادم"]);

  // The chat link opens a window that cannot reach back to the app page; the chat host itself
  // is answered here, so nothing leaves the machine.
  await page
    .context()
    .route("https://wa.me/**", (r) =>
      r.fulfill({ status: 200, contentType: "text/html", body: "<title>chat</title>" }),
    );
  const [popup] = await Promise.all([
    page.context().waitForEvent("page"),
    page.click('.sheet a[target="_blank"]'),
  ]);
  assert.equal(await popup.evaluate(() => window.opener), null);
  await popup.close();

  await page.click("#flAdd");
  assert.deepEqual(await toastOf(page), { text: "اكتب المتابعة", cls: "show err" });
  assert.equal(await page.locator(".sheet").count(), 1);
  await page.fill("#flText", "  اتصلت وهو كويس ");
  await page.click("#flAdd");
  let c1 = (await stored(page)).followups[0];
  assert.deepEqual(c1.log.at(-1), {
    at: isoDaysFromToday(0),
    by: "أمين الخدمة",
    text: "اتصلت وهو كويس",
  });
  assert.equal(c1.lastAt, isoDaysFromToday(0));
  assert.equal(c1.nextAt, "2024-04-02", "the log does not move the next date");
  assert.deepEqual(await toastOf(page), { text: "اتسجلت المتابعة", cls: "show" });
  assert.equal(await page.locator(".sheet").count(), 0);

  await page.click('#view .item[data-id="c1"]');
  await page.click('.sheet .seg button[data-v="done"]');
  c1 = (await stored(page)).followups[0];
  assert.deepEqual([c1.status, c1.lastAt], ["done", isoDaysFromToday(0)]);
  assert.deepEqual(await toastOf(page), { text: "اتحدثت الحالة — تم", cls: "show" });
  assert.match(await page.textContent('#view .item[data-id="c1"]'), /تممرضاتفتح[\s\S]*اتقفل$/);
  await page.evaluate(() => {
    torvane.names.state.followups[0].lastAt = "2024-01-01";
  });
  await page.click('#view .item[data-id="c1"]');
  await page.click('.sheet .seg button[data-v="open"]');
  c1 = (await stored(page)).followups[0];
  assert.deepEqual(
    [c1.status, c1.lastAt],
    ["open", "2024-01-01"],
    "reopening keeps the closing date",
  );

  await page.click('#view .item[data-id="c2"]');
  const s2 = await sheet();
  assert.deepEqual(s2.links, [], "no phone, no links");
  assert.deepEqual(s2.seg, ["مطلوب*", "تم الاتصال", "زيارة", "تم"]);
  assert.match(s2.text, /مريمغياب متكرر/);
  assert.doesNotMatch(s2.text, /غياب متكرر ·/);
  assert.equal(await page.inputValue("#fcNext"), "", "no next date");
  assert.match(s2.text, /مفيش متابعة مسجلة/);
  await page.click(".sheet-x");

  await page.click('#view .item[data-id="c3"]');
  assert.equal(await page.textContent(".sheet h3"), "افتقاد — ");
  assert.match(await page.textContent(".sheet"), /—غياب متكرر/);
  assert.equal(await page.locator(".sheet a").count(), 0);

  // A case that vanished before the tap opens nothing.
  await page.click(".sheet-x");
  await page.evaluate(() => {
    torvane.names.state.followups = [];
    torvane.names.openFollowSheet("c1");
  });
  assert.equal(await page.locator(".sheet").count(), 0);
});

test("a case or meeting removed by a sync while its sheet is open: no toast claims the change", async (t) => {
  const member = fx.member({ name: "مينا" });
  const mt = fx.meeting({ id: "mt1", notes: "قديم" });
  const page = await open(
    t,
    fx.state({
      members: [member],
      meetings: [mt],
      followups: [fx.followup({ id: "c1", memberId: member.id })],
    }),
  );
  const clearToast = () =>
    page.evaluate(() => {
      torvane.names.$("#toast").textContent = "";
      torvane.names.$("#toast").className = "";
    });

  await page.click('#view .item[data-id="c1"]');
  await page.fill("#flText", "اتصلت");
  await page.evaluate(() => {
    torvane.names.state.followups.splice(0, 1);
  });
  await clearToast();
  await page.click("#flAdd");
  assert.deepEqual(await toastOf(page), { text: "", cls: "" });
  assert.equal(await page.locator(".sheet").count(), 0);
  assert.match(await page.textContent("#view"), /مفيش افتقاد في القسم ده/);

  await page.evaluate(() => torvane.names.route("meeting", { id: "mt1" }));
  await page.click('[data-act="editMeeting"]');
  await page.fill("#eNotes", "جديد");
  await page.evaluate(() => {
    torvane.names.state.meetings.splice(0, 1);
  });
  await clearToast();
  await page.click("#eSave");
  assert.deepEqual(await toastOf(page), { text: "", cls: "" });
  assert.equal(await page.locator(".sheet").count(), 0);
  assert.match(await page.textContent("#view"), /الاجتماع مش موجود/);
  assert.deepEqual(
    await page.evaluate(() => torvane.names.state.meetings),
    [],
    "nothing brought back",
  );
});
