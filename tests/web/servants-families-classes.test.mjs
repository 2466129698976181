// Servants, families and classes: list lines, member counts, dangling ids and the three sheets.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx } from "./harness.mjs";
import {
  useShellAndBrowser,
  openOn,
  show,
  stored,
  live,
  toast,
  texts,
  text,
  breakStorage,
  settled,
} from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

function lines(page) {
  return page.$$eval("#view .list .item", (els) =>
    els.map((el) => [
      el.querySelector(".t").textContent,
      el.querySelector(".badge").textContent,
      el.querySelector(".s").textContent,
    ]),
  );
}

test("empty registers show their notes and counts", async (t) => {
  const { page } = await openOn(t, env, null, { state: fx.state(), session: admin });
  const screens = [
    ["servants", "الخدام", "0 خادم", "ضيف خدام الخدمة"],
    ["families", "الأسر", "0 أسرة", "ضيف أسر الخدمة"],
    ["classes", "مدارس الأحد", "0 فصل", "ضيف فصول مدارس الأحد"],
  ];
  for (const [screen, title, sub, empty] of screens) {
    await show(page, screen);
    assert.deepEqual(
      [
        await text(page, ".page-title"),
        await text(page, ".page-sub"),
        await text(page, "#view .empty"),
      ],
      [title, sub, empty],
      screen,
    );
  }
});

test("list lines with member counts, groups, leaders and dangling ids", async (t) => {
  const leader = fx.servant({ name: "مايكل", role: "" });
  const family = fx.family({
    name: "أسرة مارمرقس",
    day: "الجمعة",
    time: "6:00 م",
    servantId: leader.id,
  });
  const orphan = fx.family({
    name: "أسرة بلا مسؤول",
    day: "السبت",
    time: "",
    servantId: "sv-gone",
  });
  const cls = fx.cls({
    name: "تالتة ابتدائي",
    stage: "ثالثة",
    day: "الأحد",
    time: "9:00 ص",
    room: "قاعة 2",
    servantId: leader.id,
  });
  const bare = fx.cls({
    name: "حضانة",
    stage: "حضانة",
    day: "",
    time: "",
    room: "",
    servantId: "",
  });
  const other = fx.cls({ name: "فصل تاني" });
  leader.classId = other.id;
  leader.familyId = family.id;
  const helper = fx.servant({ name: "ماري", role: "خادمة", familyId: family.id, phone: "0100" });
  const lost = fx.servant({ name: "بولا", role: "شماس", familyId: "fam-gone", classId: "cl-gone" });
  const members = [
    fx.member({ familyId: family.id, classId: cls.id }),
    fx.member({ familyId: family.id }),
    fx.member({ familyId: family.id }),
    fx.member({ classId: cls.id }),
  ];
  const state = fx.state({
    servants: [leader, helper, lost],
    families: [family, orphan],
    classes: [cls, bare, other],
    members,
  });
  const { page } = await openOn(t, env, "families", { state, session: admin });
  assert.deepEqual(await lines(page), [
    ["أسرة مارمرقس", "3 مخدومين", "الجمعة · 6:00 م · مايكل"],
    ["أسرة بلا مسؤول", "0 مخدوم", "السبت"],
  ]);
  await page.click(`[data-act="editFamily"][data-id="${orphan.id}"]`);
  assert.equal(await page.$eval("#fSv", (el) => el.selectedOptions[0].textContent), "—");

  await show(page, "classes");
  assert.deepEqual(await lines(page), [
    ["تالتة ابتدائي", "2 مخدوم", "ثالثة · الأحد · 9:00 ص · مايكل · قاعة 2"],
    ["حضانة", "0 مخدوم", "حضانة"],
    ["فصل تاني", "0 مخدوم", "أولى · الجمعة · 9:00 ص"],
  ]);

  await show(page, "servants");
  assert.deepEqual(
    await lines(page),
    [
      ["مايكل", "خادم", "فصل تاني · "],
      ["ماري", "خادمة", "أسرة مارمرقس · 0100"],
      ["بولا", "شماس", ""],
    ],
    "a servant shows the group of its own classId, which may differ from the classes it leads",
  );

  // Moving one member to the other family changes both badges at the next drawing.
  await page.evaluate(
    ([id, to]) => {
      torvane.record.members.find((m) => m.id === id).familyId = to;
    },
    [members[1].id, orphan.id],
  );
  await show(page, "families");
  assert.deepEqual(
    (await lines(page)).map((l) => l[1]),
    ["2 مخدوم", "1 مخدوم"],
  );
});

test("a new servant saved without touching the role is the service leader", async (t) => {
  const { page } = await openOn(t, env, "servants", { state: fx.state(), session: admin });
  await page.click('[data-act="editServant"]');
  assert.equal(await text(page, ".sheet h3"), "خادم جديد");
  assert.deepEqual(
    await page.$$eval("#sFam option", (o) => o.map((x) => x.textContent)),
    ["—"],
    "no families: only the empty choice",
  );
  await page.click("#sSave");
  assert.deepEqual(await toast(page), { text: "اكتب الاسم", error: true });
  await page.fill("#sName", " بيتر ");
  await page.fill("#sPhone", " 0109 ");
  await page.click("#sSave");
  assert.equal((await toast(page)).text, "اتحفظ");
  const [servant] = (await stored(page)).servants;
  assert.match(servant.id, /^sv[0-9a-z]+$/);
  assert.deepEqual(
    { ...servant, id: "" },
    { id: "", name: "بيتر", phone: "0109", role: "خادم", familyId: "", classId: "" },
  );
  assert.equal(await text(page, ".page-sub"), "1 خادم");
});

test("sheets open stored values, fall back to the first choice, and edit in place", async (t) => {
  const servant = fx.servant({ name: "جون", role: "دور قديم" });
  const family = fx.family({ name: "أسرة", day: "يوم غريب", servantId: servant.id });
  const cls = fx.cls({ name: "فصل", stage: "مرحلة محذوفة", day: "الثلاثاء" });
  const { page } = await openOn(t, env, "servants", {
    state: fx.state({ servants: [servant], families: [family], classes: [cls] }),
    session: admin,
  });

  await page.click(`[data-act="editServant"][data-id="${servant.id}"]`);
  assert.equal(await text(page, ".sheet h3"), "تعديل خادم");
  assert.equal(await page.inputValue("#sRole"), "أمين الخدمة");
  await page.click("#sSave");
  assert.equal(
    (await stored(page)).servants[0].role,
    "أمين الخدمة",
    "a role outside the list is stored as the first",
  );
  assert.equal((await stored(page)).servants[0].id, servant.id);

  await show(page, "families");
  await page.click(`[data-act="editFamily"][data-id="${family.id}"]`);
  assert.equal(await text(page, ".sheet h3"), "تعديل أسرة");
  assert.deepEqual(
    [await page.inputValue("#fDay"), await page.inputValue("#fSv")],
    ["الأحد", servant.id],
  );
  await page.fill("#fName", "");
  await page.click("#fSave");
  assert.deepEqual(await toast(page), { text: "اكتب اسم الأسرة", error: true });
  await page.fill("#fName", "أسرة العدرا");
  await page.fill("#fTime", " 7:00 م ");
  await page.click("#fSave");
  const savedFamily = (await stored(page)).families[0];
  assert.deepEqual(
    [savedFamily.id, savedFamily.name, savedFamily.day, savedFamily.time],
    [family.id, "أسرة العدرا", "الأحد", "7:00 م"],
  );

  await show(page, "classes");
  await page.click(`[data-act="editClass"][data-id="${cls.id}"]`);
  assert.equal(await text(page, ".sheet h3"), "تعديل فصل");
  assert.deepEqual(
    [
      await page.inputValue("#cStage"),
      await page.inputValue("#cDay"),
      await page.inputValue("#cSv"),
    ],
    ["حضانة", "الثلاثاء", ""],
  );
  assert.equal(await page.$$eval("#cStage option", (o) => o.length), 14);
  await page.fill("#cName", " ");
  await page.click("#cSave");
  assert.deepEqual(await toast(page), { text: "اكتب اسم الفصل", error: true });

  await page.click("#sheetRoot .sheet-x");
  await page.click('[data-act="editClass"]:not([data-id])');
  assert.equal(await text(page, ".sheet h3"), "فصل جديد");
  await page.fill("#cName", "أولى إعدادي");
  await page.selectOption("#cSv", servant.id);
  await page.fill("#cRoom", " قاعة 5 ");
  await page.click("#cSave");
  const added = (await stored(page)).classes[1];
  assert.match(added.id, /^cl[0-9a-z]+$/);
  assert.deepEqual(
    { ...added, id: "" },
    {
      id: "",
      name: "أولى إعدادي",
      stage: "حضانة",
      day: "الأحد",
      time: "",
      room: "قاعة 5",
      servantId: servant.id,
    },
  );
});

test("a new family whose write fails stays and is stored by the next save", async (t) => {
  const { page } = await openOn(t, env, "families", { state: fx.state(), session: admin });
  await page.click('[data-act="editFamily"]');
  await page.fill("#fName", "أسرة جديدة");
  const repair = await breakStorage(page);
  await page.click("#fSave");
  assert.equal(await settled(page), false);
  assert.deepEqual(
    (await live(page)).families.map((f) => f.name),
    ["أسرة جديدة"],
  );
  assert.deepEqual((await stored(page)).families, []);
  await repair();
  await page.evaluate(() => torvane.names.save());
  assert.equal(await settled(page), true);
  assert.deepEqual(
    (await stored(page)).families.map((f) => f.name),
    ["أسرة جديدة"],
  );
});
