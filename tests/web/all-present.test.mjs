// "الكل حاضر" on the attendance sheet: the unmarked members of the roster marked present in one
// action, "تراجع" in the toast taking back exactly those marks, and the marks merging between
// devices through a real sync server.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  advance,
  backOnline,
  fx,
  local,
  leaderAndServantOf,
  openDevice,
  serverRecords,
  syncRun,
  toastText,
  until,
  useWorld,
} from "./devices.mjs";

const world = useWorld();
const SUNDAY = "مدارس أحد";

async function openMeeting(device, meeting) {
  await device.page.evaluate((id) => torvane.names.route("meeting", { id }), meeting.id);
}
async function pressAllPresent(device) {
  await device.page.click('[data-act="allPresent"]');
  await until(device, () => !document.querySelector('[data-act="allPresent"]').disabled);
}
async function tap(device, member, value) {
  await device.page.click(`button[data-act="attSet"][data-mid="${member.id}"][data-v="${value}"]`);
}
async function marksOn(device, meeting) {
  const { state } = await local(device);
  return state.meetings.find((m) => m.id === meeting.id).att;
}
const summary = (device) =>
  device.page.$$eval("#attSum [data-k]", (els) => els.map((el) => +el.textContent));
const rowMarks = (device) =>
  device.page.$$eval("#attList .st3", (groups) =>
    groups.map((g) => (g.querySelector("button.p, button.a, button.e") || {}).className || ""),
  );

test("the unmarked are marked present, and تراجع takes back only those still as the action left them", async (t) => {
  const cls = fx.cls({ name: "أولى" });
  const names = ["أبانوب", "بيشوي", "جرجس", "دميانة", "مينا"];
  const [absent, excused, one, two, three] = names.map((name) =>
    fx.member({ name, classId: cls.id }),
  );
  const outside = fx.member({ name: "برا الفصل" });
  const meeting = fx.meeting({
    type: SUNDAY,
    groupId: cls.id,
    att: { [absent.id]: "a", [excused.id]: "e" },
  });
  const device = await openDevice(t, world.browser, world, {
    state: fx.state({
      classes: [cls],
      members: [absent, excused, one, two, three, outside],
      meetings: [meeting],
    }),
    session: fx.session("servant"),
  });
  await openMeeting(device, meeting);
  await device.page.fill("#attSearch", "مينا");
  await pressAllPresent(device);
  const made = {
    [absent.id]: "a",
    [excused.id]: "e",
    [one.id]: "p",
    [two.id]: "p",
    [three.id]: "p",
  };
  assert.deepEqual(await marksOn(device, meeting), made, "the whole roster, whatever the search");
  assert.deepEqual(await summary(device), [3, 1, 1]);
  assert.deepEqual(await rowMarks(device), ["p"], "the listed row drawn with its new mark");
  const shown = await toastText(device);
  assert.equal(shown.text, "اتسجل 3 حاضرتراجع");
  assert.match(shown.cls, /act/);

  await device.page.fill("#attSearch", "");
  await tap(device, two, "a"); // changed after the action: the undo leaves it
  await device.page.click('#toast [data-act="undoAllPresent"]');
  assert.deepEqual(await marksOn(device, meeting), {
    [absent.id]: "a",
    [excused.id]: "e",
    [two.id]: "a",
  });
  assert.deepEqual(await summary(device), [0, 2, 1]);
  assert.equal((await toastText(device)).text, "اترجع الحضور زي ما كان");

  // Pressed again, then left: after a few seconds the toast and its undo are gone.
  await pressAllPresent(device);
  await advance(device, 6500);
  assert.deepEqual(await toastText(device), { text: "", cls: "" });
  await device.page.evaluate(() => torvane.names.ACTIONS.undoAllPresent());
  assert.equal(Object.values(await marksOn(device, meeting)).filter((v) => v === "p").length, 2);

  // Everyone marked: nothing to do.
  await pressAllPresent(device);
  assert.equal((await toastText(device)).text, "كل اللي في الكشف متسجلين بالفعل");
  assert.deepEqual(device.errors, []);
});

test("across two devices: a mark made elsewhere stands, the action's marks and its undo reach the other device", async (t) => {
  const { leader, phone, one, two, three, meeting } = await leaderAndServantOf(t, world);

  // The phone marks one member absent and sends it; the leader has not pulled it when he presses.
  await openMeeting(phone, meeting);
  await tap(phone, one, "a");
  await phone.page.evaluate(() => torvane.names.flushMarkSave());
  assert.equal((await syncRun(phone)).ok, true);
  await openMeeting(leader, meeting);
  await pressAllPresent(leader);
  const all = { [one.id]: "a", [two.id]: "p", [three.id]: "p" };
  assert.deepEqual(await marksOn(leader, meeting), all, "the phone's mark fetched first stands");
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  assert.deepEqual(await marksOn(phone, meeting), all);

  // Offline now: the phone excuses another member while the leader takes his action back.
  await phone.context.setOffline(true);
  await openMeeting(phone, meeting);
  await tap(phone, two, "e");
  await phone.page.evaluate(() => torvane.names.flushMarkSave());
  await leader.page.click('#toast [data-act="undoAllPresent"]');
  assert.equal((await syncRun(leader)).ok, true);
  await backOnline(phone);
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await syncRun(leader)).ok, true);
  const after = { [one.id]: "a", [two.id]: "e" };
  assert.deepEqual(await marksOn(leader, meeting), after);
  assert.deepEqual(await marksOn(phone, meeting), after);
  const pushed = leader.syncs.flatMap((body) =>
    (body?.changes || []).filter((row) => row.coll === "meetings").map((row) => row.marks),
  );
  assert.deepEqual(
    pushed.slice(-2).map((list) => (list || []).slice().sort()),
    [[two.id, three.id].sort(), [two.id, three.id].sort()],
    "the action and its undo each name just the members they touched",
  );
});

// The marks of one-tap marking are defaults: the server sets them only for members it holds no mark
// for, so marks another device makes while they are on the way stand, and the undo takes back only
// the defaults the server took.
const GIRLS = Array.from({ length: 18 }, (_, i) => `مخدومة ${i + 1}`);
for (const { name, offline } of [
  { name: "pressed offline, the leader marking afterwards", offline: true },
  {
    name: "pressed online, the leader's marks reaching the server before the push",
    offline: false,
  },
]) {
  test(`الكل حاضر ${name}: the leader's marks end on every device`, async (t) => {
    const { service, leader, phone, members, meeting } = await leaderAndServantOf(
      t,
      world,
      {},
      { names: GIRLS },
    );
    if (offline) await phone.context.setOffline(true);
    await openMeeting(phone, meeting);
    await pressAllPresent(phone);
    assert.equal((await toastText(phone)).text, "اتسجل 18 حاضرتراجع");

    const [absent, excused, present] = members;
    await openMeeting(leader, meeting);
    await tap(leader, absent, "a");
    await tap(leader, excused, "e");
    await tap(leader, present, "p");
    await leader.page.evaluate(() => torvane.names.flushMarkSave());
    assert.equal((await syncRun(leader)).ok, true);

    if (offline) await backOnline(phone);
    assert.equal((await syncRun(phone)).ok, true);
    assert.equal((await syncRun(leader)).ok, true);
    const leaders = { [absent.id]: "a", [excused.id]: "e", [present.id]: "p" };
    const all = { ...Object.fromEntries(members.map((m) => [m.id, "p"])), ...leaders };
    assert.deepEqual(await marksOn(phone, meeting), all, "the phone shows the server's marks");
    assert.deepEqual(await marksOn(leader, meeting), all);
    assert.deepEqual(await summary(phone), [16, 1, 1], "the sheet is drawn with them");

    // The undo takes back the defaults the server took, and not the leader's present mark.
    await phone.page.click('#toast [data-act="undoAllPresent"]');
    assert.deepEqual(await marksOn(phone, meeting), leaders);
    assert.equal((await syncRun(phone)).ok, true);
    assert.equal((await syncRun(leader)).ok, true);
    assert.deepEqual(await marksOn(leader, meeting), leaders);
    const held = await serverRecords(world.server, service.token);
    assert.deepEqual(held.meetings.get(meeting.id).att, leaders);
    assert.deepEqual(phone.errors, []);
    assert.deepEqual(leader.errors, []);
  });
}
