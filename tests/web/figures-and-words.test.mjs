// Figures that follow a mark, words that say what they mean, the follow-up case sheet, member
// pickers, and the narrow phone layout, in real Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openChecked, fx, isoDaysFromToday } from "./harness.mjs";

const env = useShellAndBrowser();

async function openAt(t, width, state, session = fx.session("admin")) {
  const { page } = await openChecked(t, env, {
    state,
    session,
    viewport: { width, height: 800 },
  });
  await page.waitForSelector("#view");
  return page;
}
const go = (page, screen, args) =>
  page.evaluate(([s, a]) => torvane.names.route(s, a), [screen, args || {}]);
const live = (page) => page.evaluate(() => JSON.parse(JSON.stringify(torvane.names.state)));

for (const width of [360, 1280]) {
  test(`${width} px: the meeting's percentage badge follows each mark`, async (t) => {
    const members = [fx.member({ name: "أ" }), fx.member({ name: "ب" }), fx.member({ name: "ج" })];
    const page = await openAt(
      t,
      width,
      fx.state({ members, meetings: [fx.meeting({ id: "mt" })] }),
    );
    await go(page, "meeting", { id: "mt" });
    const badge = () => page.$eval(".page-head .badge", (el) => [el.textContent, el.className]);
    assert.deepEqual(await badge(), ["0%", "badge canceled"]);
    const steps = [
      [members[0].id, "p", ["33%", "badge canceled"]],
      [members[1].id, "p", ["67%", "badge processing"]],
      [members[2].id, "p", ["100%", "badge ready"]],
      [members[2].id, "p", ["67%", "badge processing"]],
    ];
    for (const [mid, v, want] of steps) {
      await page.click(`#attList button[data-mid="${mid}"][data-v="${v}"]`);
      assert.deepEqual(await badge(), want);
    }
  });
}

test("a servant or stage leader is told that a whole-church meeting counts only his members", async (t) => {
  const cls = fx.cls();
  const meetings = [
    fx.meeting({ id: "all", type: "قداس" }),
    fx.meeting({ id: "own", type: "مدارس أحد", groupId: cls.id }),
  ];
  const record = fx.state({ classes: [cls], meetings });
  const note = async (page, id) => {
    await go(page, "meeting", { id });
    return page.$eval("#attSum", (el) => el.querySelector(".own-note")?.textContent || "");
  };
  const servant = await openAt(t, 360, record, fx.session("servant", { classes: [cls.id] }));
  assert.equal(await note(servant, "all"), "الأرقام دي لمخدومين فصلك بس، مش للكنيسة كلها");
  assert.equal(await note(servant, "own"), "", "a class meeting is his own");
  const stage = await openAt(t, 360, record, fx.session("stage", { stage: "أولى" }));
  assert.equal(await note(stage, "all"), "الأرقام دي لمخدومين مرحلتك بس، مش للكنيسة كلها");
  const admin = await openAt(t, 360, record);
  assert.equal(await note(admin, "all"), "");
});

test("the create-service form starts empty unless the service has its own name", async (t) => {
  for (const [name, want] of [
    ["نوريفا", ""],
    ["خدمة الشباب", "خدمة الشباب"],
  ]) {
    const record = fx.state({ church: { ...fx.state().church, name } });
    const { page } = await openChecked(t, env, {
      state: record,
      viewport: { width: 360, height: 800 },
    });
    await page.click('[data-act="lcreateMode"]');
    assert.equal(await page.inputValue("#ncName"), want, name);
    await page.context().close();
  }
});

test("the case sheet changes the next date and the assignee; a note carries the writer's name", async (t) => {
  const member = fx.member({ name: "مينا" });
  const servants = [fx.servant({ name: "بولا" }), fx.servant({ name: "كيرلس" })];
  const c = fx.followup({ id: "c1", memberId: member.id, nextAt: "2024-03-05" });
  const page = await openAt(
    t,
    360,
    fx.state({ members: [member], servants, followups: [c] }),
    fx.session("servant", { name: "مارينا" }),
  );
  await go(page, "follow");
  await page.click('#view .item[data-id="c1"]');
  assert.equal(await page.inputValue("#fcNext"), "2024-03-05");
  assert.equal(await page.textContent("#fcNext + .date-ar"), "الثلاثاء 05 مارس 2024");
  await page.fill("#fcNext", "2024-03-09");
  assert.equal((await live(page)).followups[0].nextAt, "2024-03-09");
  assert.equal(await page.textContent("#toast"), "اتحدث ميعاد المتابعة");
  assert.equal(await page.textContent("#fcNext + .date-ar"), "السبت 09 مارس 2024");
  await page.selectOption("#fcAss", servants[1].id);
  assert.equal((await live(page)).followups[0].assignee, servants[1].id);
  assert.match(
    await page.textContent('#view .item[data-id="c1"]'),
    /كيرلس/,
    "the list behind follows",
  );

  await page.fill("#flText", "اتصلت بيه");
  await page.click("#flAdd");
  const log = (await live(page)).followups[0].log;
  assert.deepEqual(
    log.map((e) => [e.by, e.text]),
    [["مارينا", "اتصلت بيه"]],
  );
});

test("the donation's member picker lists members by name and can be searched", async (t) => {
  const names = ["يوسف", "أحمد", "مينا", "ابانوب", "بيشوي"];
  const page = await openAt(
    t,
    360,
    fx.state({ members: names.map((name) => fx.member({ name })) }),
  );
  await go(page, "donations");
  await page.click('[data-act="newDonation"]');
  const options = () => page.$$eval("#dMem option", (list) => list.map((o) => o.textContent));
  const sorted = await page.evaluate(
    (list) => list.slice().sort(new Intl.Collator("ar").compare),
    names,
  );
  assert.deepEqual(await options(), ["— مش مخدوم (اكتب الاسم تحت) —", ...sorted]);
  await page.fill("#dMemFind", "مين");
  assert.deepEqual(await options(), ["مينا"]);
  assert.equal(await page.$eval("#dMem", (s) => s.selectedOptions[0].textContent), "مينا");
  await page.fill("#dMemFind", "");
  assert.equal((await options())[0], "— مش مخدوم (اكتب الاسم تحت) —");
});

for (const width of [340, 360]) {
  test(`${width} px: nothing is clipped: the gender choice, a nine-digit month total, long names; dates in Arabic`, async (t) => {
    const month = isoDaysFromToday(0).slice(0, 7);
    const long = "أبانوب سمير عبد المسيح جرجس حنا إبراهيم الطويل";
    const member = fx.member({ name: long, gender: "مخدومة", birth: "2010-04-09" });
    const record = fx.state({
      members: [member],
      donations: [fx.donation({ amount: 123456789, date: `${month}-02`, memberId: member.id })],
    });
    const page = await openAt(t, width, record);
    const clipped = (selector) =>
      page.$$eval(selector, (list) =>
        list.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent),
      );

    await go(page, "donations");
    assert.deepEqual(await clipped(".stat .val"), [], "the month total fits its tile");
    const lines = await page.$eval(".stat.b3 .val", (el) =>
      Math.round(
        el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight || "20"),
      ),
    );
    assert.ok(lines <= 1, "on one line");
    assert.equal(
      await page.textContent("#donMonth + .date-ar"),
      await page.evaluate(
        (m) => torvane.names.AR_M[Number(m.slice(5)) - 1] + " " + m.slice(0, 4),
        month,
      ),
    );
    assert.deepEqual(await clipped("#view .list .t"), [], "a long donor name wraps");

    await go(page, "members");
    assert.deepEqual(await clipped("#mList .t"), [], "a long name wraps");
    assert.equal(await page.textContent("#mList .t"), long);

    await page.click(`#mList [data-id="${member.id}"]`);
    await page.click('#view [data-act="editMember"]');
    const gender = await page.$eval("#mGender", (select) => {
      const probe = document.createElement("span");
      probe.style.font = getComputedStyle(select).font;
      probe.textContent = select.selectedOptions[0].textContent;
      document.body.appendChild(probe);
      const text = probe.getBoundingClientRect().width;
      probe.remove();
      const style = getComputedStyle(select);
      const room =
        select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { text, room };
    });
    assert.ok(
      gender.text <= gender.room,
      `the gender choice shows whole (${JSON.stringify(gender)})`,
    );
    assert.equal(await page.textContent("#mBirth + .date-ar"), "الجمعة 09 أبريل 2010");
  });
}
