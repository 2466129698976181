// Every screen offers only what the session's role may do (the role table the server enforces):
// for each role, the actions offered on each screen, in and out of the account's classes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, show } from "./screen.mjs";

const env = useShellAndBrowser();

const classA = fx.cls({ name: "فصل أ", stage: "أولى" });
const classB = fx.cls({ name: "فصل ب", stage: "أولى" });
const classC = fx.cls({ name: "فصل ج", stage: "تانية" });
const memberA = fx.member({ name: "عضو أ", classId: classA.id });
const memberB = fx.member({ name: "عضو ب", classId: classB.id });
const memberC = fx.member({ name: "عضو ج", classId: classC.id });
const meetingA = fx.meeting({ type: "مدارس أحد", groupId: classA.id });
const liturgy = fx.meeting({ type: "قداس", groupId: "" });
// The donations screen lists the current month.
const giftA = fx.donation({ memberId: memberA.id, date: isoDaysFromToday(0), no: "R-001" });
const giftC = fx.donation({ memberId: memberC.id, date: isoDaysFromToday(0), no: "R-002" });
const family = fx.family({ name: "أسرة" });
const servant = fx.servant({ name: "خادم" });
const record = fx.state({
  classes: [classA, classB, classC],
  members: [memberA, memberB, memberC],
  meetings: [meetingA, liturgy],
  donations: [giftA, giftC],
  families: [family],
  servants: [servant],
  settings: { currency: "ج.م", absentThreshold: 3, stages: ["أولى", "تانية", "تالتة"] },
});

const sessions = {
  admin: fx.session("admin"),
  stage: fx.session("stage", { stage: "أولى", classes: [] }),
  servant: fx.session("servant", { classes: [classA.id] }),
};

// What each screen offers: `acts` the actions of its buttons and rows (without moving around),
// and for rows the ids they act on.
const places = {
  members: ["members", {}],
  memberA: ["member", { id: memberA.id }],
  memberB: ["member", { id: memberB.id }],
  classes: ["classes", {}],
  families: ["families", {}],
  servants: ["servants", {}],
  meetingA: ["meeting", { id: meetingA.id }],
  liturgy: ["meeting", { id: liturgy.id }],
  donations: ["donations", {}],
};

const everything = {
  members: ["importMembers", "editMember"],
  memberA: ["editMember", "newFollow", "delMember"],
  memberB: ["editMember", "newFollow", "delMember"],
  classes: [
    "editClass",
    `editClass ${classA.id}`,
    `editClass ${classB.id}`,
    `editClass ${classC.id}`,
  ],
  families: ["editFamily", `editFamily ${family.id}`],
  servants: ["editServant", `editServant ${servant.id}`],
  meetingA: ["editMeeting", "delMeeting"],
  liturgy: ["editMeeting", "delMeeting"],
  donations: ["newDonation", `delDon ${giftA.id}`, `delDon ${giftC.id}`],
};

const offered = {
  admin: everything,
  stage: {
    members: ["importMembers", "editMember"],
    memberA: ["editMember", "newFollow"],
    memberB: ["editMember", "newFollow"],
    classes: ["editClass", `editClass ${classA.id}`, `editClass ${classB.id}`],
    families: [],
    servants: [],
    meetingA: ["editMeeting", "delMeeting"],
    liturgy: [],
    donations: ["newDonation"],
  },
  servant: {
    members: ["importMembers", "editMember"],
    memberA: ["editMember", "newFollow"],
    memberB: [],
    classes: [`editClass ${classA.id}`],
    families: [],
    servants: [],
    meetingA: ["editMeeting", "delMeeting"],
    liturgy: [],
    donations: ["newDonation"],
  },
};

// The actions that change records; moving around, printing, exporting and marking are left out.
const CHANGING =
  /^(importMembers|editMember|newFollow|delMember|editClass|editFamily|editServant|editMeeting|delMeeting|newDonation|delDon)$/;

for (const [role, expected] of Object.entries(offered)) {
  test(`a ${role} is offered exactly what the role table allows`, async (t) => {
    const { page } = await openOn(t, env, "home", {
      state: record,
      session: sessions[role],
    });
    for (const [place, [screen, args]] of Object.entries(places)) {
      await show(page, screen, args);
      const acts = await page.$$eval(
        "#view [data-act]",
        (els, pattern) =>
          els
            .filter((el) => new RegExp(pattern).test(el.dataset.act))
            .map((el) => {
              const id = el.dataset.id;
              // A row, and a button of a list row, name the record they act on.
              const row = el.closest(".item");
              return id && row ? `${el.dataset.act} ${id}` : el.dataset.act;
            }),
        CHANGING.source,
      );
      const rowsOf = (list) => list.filter((a) => a.includes(" ")).sort();
      const buttonsOf = (list) => list.filter((a) => !a.includes(" ")).sort();
      const wanted = expected[place];
      assert.deepEqual(
        { buttons: buttonsOf(acts), rows: rowsOf(acts) },
        { buttons: buttonsOf(wanted), rows: rowsOf(wanted) },
        `${role} on ${place}`,
      );
    }
  });
}

test("the donation sheet offers a donor who is no member only to the leader", async (t) => {
  for (const [role, visitors] of [
    ["admin", true],
    ["stage", false],
    ["servant", false],
  ]) {
    const { page } = await openOn(t, env, "donations", { state: record, session: sessions[role] });
    await page.click('[data-act="newDonation"]');
    const shown = await page.evaluate(() => ({
      empty: Array.from(document.querySelectorAll("#dMem option")).some((o) => o.value === ""),
      name: !!document.getElementById("dName"),
    }));
    assert.deepEqual(shown, { empty: visitors, name: visitors }, role);
  }
});

test("the member and class sheets offer only the classes and stages the role may file under", async (t) => {
  const allStages = record.settings.stages;
  const table = [
    ["admin", ["", classA.id, classB.id, classC.id], allStages],
    ["stage", [classA.id, classB.id], ["أولى"]],
    ["servant", [classA.id], allStages],
  ];
  for (const [role, classes, stages] of table) {
    const { page } = await openOn(t, env, "member", {
      state: record,
      session: sessions[role],
      args: { id: memberA.id },
    });
    await page.click('#view [data-act="editMember"]');
    const offeredClasses = await page.$$eval("#mCls option", (os) => os.map((o) => o.value));
    assert.deepEqual(offeredClasses, classes, `${role}: classes of a member`);
    await page.evaluate(() => torvane.names.closeSheet());
    await show(page, "classes");
    await page.click(`#view [data-act="editClass"][data-id="${classA.id}"]`);
    const offeredStages = await page.$$eval("#cStage option", (os) => os.map((o) => o.value));
    assert.deepEqual(offeredStages, stages, `${role}: stages of a class`);
  }
});
