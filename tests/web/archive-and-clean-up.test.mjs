// Archive and clean-up in real Chromium: archiving and deleting classes, families, servants and
// members with and without references, archived records in pickers, lists and the filter, the
// rosters of meetings before and after a member's archiving, and the stage move of a new year.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TODAY, fx, isoDaysFromToday } from "./harness.mjs";
import {
  useShellAndBrowser,
  openOn,
  show,
  stored,
  live,
  toast,
  texts,
  parts,
  answerConfirm,
} from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

// Opens the sheet of one class, family or servant, as a tap on its row does.
function openEntry(page, kind, id) {
  const action = { classes: "editClass", families: "editFamily", servants: "editServant" }[kind];
  return page.evaluate(
    ([name, recordId]) => {
      const el = document.createElement("div");
      el.setAttribute("data-id", recordId);
      torvane.names.ACTIONS[name](el);
    },
    [action, id],
  );
}

const listNames = (page) => texts(page, "#view .list .item .t");

test("archive and delete, with and without references, for each kind", async (t) => {
  const leader = fx.servant({ name: "مايكل" });
  const lonely = fx.servant({ name: "بيتر" });
  const cls = fx.cls({ name: "فصل مارمرقس", servantId: leader.id });
  const spareClass = fx.cls({ name: "فصل فاضي" });
  const family = fx.family({ name: "أسرة الأنبا بولا", servantId: leader.id });
  const spareFamily = fx.family({ name: "أسرة فاضية" });
  const helper = fx.servant({ name: "أبانوب", classId: cls.id, familyId: family.id });
  const members = [
    fx.member({ name: "مينا", classId: cls.id, familyId: family.id }),
    fx.member({ name: "مريم", classId: cls.id }),
  ];
  const meetings = [
    fx.meeting({ type: "مدارس أحد", groupId: cls.id }),
    fx.meeting({ type: "اجتماع أسرة", groupId: family.id }),
    fx.meeting({ type: "اجتماع أسرة", groupId: family.id }),
  ];
  const followups = [fx.followup({ memberId: members[0].id, assignee: leader.id })];
  const { page } = await openOn(t, env, null, {
    state: fx.state({
      servants: [leader, lonely, helper],
      classes: [cls, spareClass],
      families: [family, spareFamily],
      members,
      meetings,
      followups,
    }),
    session: admin,
  });

  const cases = [
    // kind, screen, referenced record, what refers to it, free record, the delete question
    ["classes", "classes", cls, "2 مخدوم و1 اجتماع و1 خادم", spareClass, "حذف الفصل «فصل فاضي»؟"],
    [
      "families",
      "families",
      family,
      "1 مخدوم واجتماعين و1 خادم",
      spareFamily,
      "حذف الأسرة «أسرة فاضية»؟",
    ],
    ["servants", "servants", leader, "1 فصل و1 أسرة و1 حالة افتقاد", lonely, "حذف الخادم «بيتر»؟"],
  ];
  for (const [kind, screen, used, refs, free, question] of cases) {
    await show(page, screen);
    await openEntry(page, kind, used.id);
    await page.click('.sheet [data-act="deleteRecord"]');
    assert.deepEqual(
      await toast(page),
      { text: `مينفعش يتحذف — عليه ${refs}. أرشفه بدل الحذف`, error: true },
      kind,
    );
    assert.ok(
      (await stored(page))[kind].some((r) => r.id === used.id),
      `${kind}: still there`,
    );

    await page.click('.sheet [data-act="archiveRecord"]');
    assert.equal((await toast(page)).text, "اتنقل للأرشيف", kind);
    const archived = (await stored(page))[kind].find((r) => r.id === used.id);
    assert.ok(archived.archivedAt > 0, `${kind}: archivedAt stored`);
    assert.ok(!(await listNames(page)).includes(used.name), `${kind}: left the list`);
    assert.deepEqual(await texts(page, "#archiveFilter button"), [
      `الحاليين ${(await live(page))[kind].length - 1}`,
      "الأرشيف 1",
    ]);
    await page.click('#archiveFilter [data-show="1"]');
    assert.deepEqual(await listNames(page), [used.name], `${kind}: the filter shows it`);

    // Back from the archive: the field goes, so an older app and this one agree it is active.
    await openEntry(page, kind, used.id);
    assert.match(await page.textContent(".sheet #cleanUp"), /رجّعه من الأرشيف/);
    await page.click('.sheet [data-act="archiveRecord"]');
    assert.equal((await toast(page)).text, "رجع من الأرشيف");
    const back = (await stored(page))[kind].find((r) => r.id === used.id);
    assert.equal("archivedAt" in back, false, kind);
    assert.equal(await page.$("#archiveFilter"), null, `${kind}: no filter with nothing archived`);
    assert.ok((await listNames(page)).includes(used.name));

    await openEntry(page, kind, free.id);
    const asked = answerConfirm(page);
    await page.click('.sheet [data-act="deleteRecord"]');
    assert.equal(await asked, question);
    assert.equal((await toast(page)).text, "اتحذف");
    assert.ok(!(await stored(page))[kind].some((r) => r.id === free.id), `${kind}: deleted`);
  }
});

test("members: archived from the profile by any role, deleted by the leader with the count asked", async (t) => {
  const cls = fx.cls({ name: "فصل" });
  const marked = fx.member({ name: "رامي", classId: cls.id });
  const bare = fx.member({ name: "سامي", classId: cls.id });
  const meetings = [
    fx.meeting({ type: "مدارس أحد", groupId: cls.id, att: { [marked.id]: "p" } }),
    fx.meeting({ type: "مدارس أحد", groupId: cls.id, att: { [marked.id]: "a" } }),
  ];
  const donations = [fx.donation({ memberId: marked.id }), fx.donation({ memberId: marked.id })];
  const state = fx.state({ classes: [cls], members: [marked, bare], meetings, donations });

  const servant = fx.session("servant", { classes: [cls.id] });
  const { page: own } = await openOn(t, env, "member", {
    state,
    session: servant,
    args: { id: marked.id },
  });
  assert.equal(await own.$('[data-act="delMember"]'), null, "no deletion for a servant");
  await own.click('#cleanUp [data-act="archiveRecord"]');
  assert.ok((await stored(own)).members[0].archivedAt > 0);
  assert.match(await own.textContent("#cleanUp"), /في الأرشيف من/);

  const { page } = await openOn(t, env, "member", { state, session: admin, args: { id: bare.id } });
  const cases = [
    [bare, "حذف المخدوم وكل سجله؟"],
    [
      marked,
      "المخدوم ده عليه علامتين حضور وتبرعين. الحذف هيشيل الحضور والافتقاد (والتبرعات تفضل من غير اسمه)، والأرشفة بتحفظهم. حذف المخدوم وكل سجله؟",
    ],
  ];
  for (const [member, question] of cases) {
    await show(page, "member", { id: member.id });
    const asked = answerConfirm(page, false);
    await page.click('[data-act="delMember"]');
    assert.equal(await asked, question, member.name);
  }
  assert.equal((await live(page)).members.length, 2, "declined twice, nothing deleted");
});

test("archived records leave pickers and lists, but stay where a record already names them", async (t) => {
  const at = TODAY - 1000;
  const oldServant = fx.servant({ name: "خادم قديم", archivedAt: at });
  const servant = fx.servant({ name: "خادم حالي" });
  const oldClass = fx.cls({ name: "فصل قديم", archivedAt: at });
  const cls = fx.cls({ name: "فصل حالي" });
  const oldFamily = fx.family({ name: "أسرة قديمة", archivedAt: at });
  const family = fx.family({ name: "أسرة حالية" });
  const graduate = fx.member({ name: "خريج", classId: oldClass.id, archivedAt: at });
  const member = fx.member({ name: "حالي", classId: oldClass.id, familyId: oldFamily.id });
  const { page } = await openOn(t, env, "members", {
    state: fx.state({
      servants: [oldServant, servant],
      classes: [oldClass, cls],
      families: [oldFamily, family],
      members: [graduate, member],
    }),
    session: admin,
  });
  const options = (id) => page.$$eval(`#${id} option`, (list) => list.map((o) => o.textContent));

  assert.deepEqual(await texts(page, "#mList .item .t"), ["حالي"]);
  assert.equal(await page.textContent(".page-sub"), "1 مخدوم");
  await page.click('#archiveFilter [data-show="1"]');
  assert.deepEqual(await texts(page, "#mList .item .t"), ["خريج"]);
  await page.fill("#mSearch", "حالي");
  assert.deepEqual(await texts(page, "#mList .item .t"), [], "the search stays in the archive");
  await page.fill("#mSearch", "");
  await page.click('#archiveFilter [data-show=""]');

  // The member's sheet keeps the archived class and family it names, and offers no other.
  await page.evaluate(
    (id) => torvane.names.ACTIONS.editMember({ getAttribute: () => id }),
    member.id,
  );
  assert.deepEqual(await options("mCls"), ["—", "فصل قديم", "فصل حالي"]);
  assert.deepEqual(await options("mFam"), ["—", "أسرة قديمة", "أسرة حالية"]);
  await page.evaluate(() => torvane.names.closeSheet());
  await page.evaluate(() => torvane.names.ACTIONS.editMember({ getAttribute: () => null }));
  assert.deepEqual(await options("mCls"), ["—", "فصل حالي"]);
  assert.deepEqual(await options("mFam"), ["—", "أسرة حالية"]);
  await page.evaluate(() => torvane.names.closeSheet());

  const pickers = [
    [
      "servant sheet",
      () => torvane.names.ACTIONS.editServant({ getAttribute: () => null }),
      "sCls",
      ["—", "فصل حالي"],
    ],
    [
      "servant sheet",
      () => torvane.names.ACTIONS.editServant({ getAttribute: () => null }),
      "sFam",
      ["—", "أسرة حالية"],
    ],
    [
      "class sheet",
      () => torvane.names.ACTIONS.editClass({ getAttribute: () => null }),
      "cSv",
      ["—", "خادم حالي"],
    ],
    [
      "family sheet",
      () => torvane.names.ACTIONS.editFamily({ getAttribute: () => null }),
      "fSv",
      ["—", "خادم حالي"],
    ],
    ["new meeting", () => torvane.names.ACTIONS.newMeeting(), "nGroup", ["فصل حالي"]],
    [
      "donation",
      () => torvane.names.ACTIONS.newDonation(),
      "dMem",
      ["— مش مخدوم (اكتب الاسم تحت) —", "حالي"],
    ],
    [
      "new case",
      () => torvane.names.ACTIONS.newFollow({ getAttribute: () => null }),
      "fMem",
      ["حالي"],
    ],
  ];
  for (const [what, open, id, expected] of pickers) {
    await page.evaluate(open);
    assert.deepEqual(await options(id), expected, `${what}: ${id}`);
    await page.evaluate(() => torvane.names.closeSheet());
  }
  await page.evaluate(() => torvane.names.ACTIONS.newMeeting());
  await page.selectOption("#nType", "اجتماع أسرة");
  assert.deepEqual(await options("nGroup"), ["أسرة حالية"]);
  await page.evaluate(() => torvane.names.closeSheet());

  const lists = [
    ["servants", ["خادم حالي"], ["خادم قديم"]],
    ["classes", ["فصل حالي"], ["فصل قديم"]],
    ["families", ["أسرة حالية"], ["أسرة قديمة"]],
  ];
  for (const [screen, active, archived] of lists) {
    await show(page, screen);
    assert.deepEqual(await listNames(page), active, screen);
    await page.click('#archiveFilter [data-show="1"]');
    assert.deepEqual(await listNames(page), archived, screen);
  }
});

test("an archived member counts in the meetings held before the archiving and in no later one", async (t) => {
  const today = isoDaysFromToday(0);
  const cls = fx.cls({ name: "فصل" });
  const stays = fx.member({ name: "باقي", classId: cls.id });
  const leaves = fx.member({ name: "خريج", classId: cls.id });
  const before = TODAY - 60000;
  // Today's is of another type, so that the class meeting made below for today is no twin of it
  // (the new-meeting sheet would open that one instead).
  const meetings = [
    ["last week", isoDaysFromToday(-7), before],
    ["today, recorded before", today, before, "نهضة"],
    ["liturgy last week", isoDaysFromToday(-7), before, "قداس"],
  ].map(([notes, date, at, type = "مدارس أحد"]) =>
    fx.meeting({
      notes,
      date,
      at,
      type,
      groupId: type === "مدارس أحد" ? cls.id : "",
      att: { [stays.id]: "p", [leaves.id]: "a" },
    }),
  );
  const { page } = await openOn(t, env, "member", {
    state: fx.state({ classes: [cls], members: [stays, leaves], meetings }),
    session: admin,
    args: { id: leaves.id },
  });
  const figures = () =>
    page.evaluate(() => {
      const count = torvane.names.rosterCounter();
      const rosterOf = torvane.names.rosterOfMeeting();
      return torvane.names.state.meetings.map((mt) => {
        const s = torvane.names.attStats(mt);
        return [
          mt.notes,
          `${s.p}/${s.a}/${s.total} ${s.pct}%`,
          JSON.stringify(count(mt)) === JSON.stringify(s),
          torvane.names.groupMembers(mt.type, mt.groupId, mt).length,
          rosterOf(mt).size,
        ];
      });
    });
  const earlier = await figures();
  await page.click('#cleanUp [data-act="archiveRecord"]');
  assert.deepEqual(await figures(), earlier, "past figures do not change");
  assert.deepEqual(earlier, [
    ["last week", "1/1/2 50%", true, 2, 2],
    ["today, recorded before", "1/1/2 50%", true, 2, 2],
    ["liturgy last week", "1/1/2 50%", true, 2, 2],
  ]);
  await show(page, "member", { id: leaves.id });
  assert.equal(
    (await texts(page, ".card .setrow .b")).length,
    3,
    "the history stays on the profile",
  );

  await show(page, "att");
  await page.click('.page-head [data-act="newMeeting"]');
  await page.click("#nSave");
  assert.deepEqual(await texts(page, "#attList .nm"), ["باقي"], "not on a new roster");
  const made = (await live(page)).meetings.at(-1);
  assert.deepEqual(
    await page.evaluate((id) => {
      const s = torvane.names.attStats(torvane.names.meetOf(id));
      return [s.total, torvane.names.needsFollow().map((m) => m.name)];
    }, made.id),
    [1, []],
  );
});

test("a new school year: every active class moves up one stage after a preview, and back", async (t) => {
  const named = fx.cls({ name: "أولى", stage: "أولى" });
  const own = fx.cls({ name: "فصل مارمرقس", stage: "سادسة" });
  const top = fx.cls({ name: "الجامعيين", stage: "جامعة" });
  const odd = fx.cls({ name: "فصل خاص", stage: "مرحلة قديمة" });
  const old = fx.cls({ name: "دفعة 2020", stage: "تانية", archivedAt: TODAY - 1000 });
  const members = [fx.member({ name: "مينا", classId: own.id })];
  const state = fx.state({ classes: [named, own, top, odd, old], members });
  const { page: servantPage } = await openOn(t, env, "classes", {
    state,
    session: fx.session("stage", { stage: "سادسة" }),
  });
  assert.equal(await servantPage.$('[data-act="stageMove"]'), null, "the leader's step only");

  const { page } = await openOn(t, env, "classes", { state, session: admin });
  await page.click('[data-act="stageMove"]');
  assert.deepEqual(await parts(page, "#stagePlan .stage-step > div"), [
    ["أولى ← تانية", "أولى ← تانية"],
    ["فصل مارمرقس", "سادسة ← أولى إعدادي"],
    ["الجامعيين", "جامعة · يفضل مكانه (آخر مرحلة)"],
    ["فصل خاص", "مرحلة قديمة · يفضل مكانه (مرحلته مش في القائمة)"],
  ]);
  assert.equal(await page.textContent("#smSave"), "تأكيد نقل فصلين");
  assert.equal(
    (await stored(page)).classes[0].stage,
    "أولى",
    "nothing moves before the confirmation",
  );
  await page.click("#smSave");
  assert.equal((await toast(page)).text, "الفصول طلعت مرحلة — فصلين");
  const moved = (await stored(page)).classes.map((c) => [c.name, c.stage]);
  assert.deepEqual(moved, [
    ["تانية", "تانية"],
    ["فصل مارمرقس", "أولى إعدادي"],
    ["الجامعيين", "جامعة"],
    ["فصل خاص", "مرحلة قديمة"],
    ["دفعة 2020", "تانية"],
  ]);
  assert.equal((await stored(page)).members[0].classId, own.id, "members move with their class");

  // The undo puts back what the move changed, except a class edited after it.
  await page.evaluate((id) => {
    torvane.names.clsOf(id).name = "فصل مارمرقس الجديد";
  }, own.id);
  await page.click('#stageUndo [data-act="stageMoveUndo"]');
  assert.equal((await toast(page)).text, "رجعت الفصول لمراحلها — 1 فصل");
  assert.deepEqual((await stored(page)).classes.map((c) => [c.name, c.stage]).slice(0, 2), [
    ["أولى", "أولى"],
    ["فصل مارمرقس الجديد", "أولى إعدادي"],
  ]);
  assert.equal(await page.$("#stageUndo"), null);
});
