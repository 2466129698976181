// Several devices marking one meeting: marks merge member by member, online at the same moment and
// offline, and the later push wins for the same member.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  backOnline,
  fx,
  local,
  leaderAndServantOf,
  loggedIn,
  serverRecords,
  syncRun,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

// A leader's device holding one class, its members and a liturgy, and the class servant's device
// that has pulled them.
const leaderAndServant = (t) => leaderAndServantOf(t, world, { type: "قداس" });

// Marks one member on the meeting's screen, by its button, as a user does.
async function mark(device, meeting, member, value) {
  await device.page.evaluate((id) => torvane.names.route("meeting", { id }), meeting.id);
  await device.page.click(`button[data-act="attSet"][data-mid="${member.id}"][data-v="${value}"]`);
  await device.page.evaluate(() => torvane.names.flushMarkSave());
}

async function marksOn(device, meeting) {
  const { state } = await local(device);
  return state.meetings.find((m) => m.id === meeting.id).att;
}

test("two devices marking different members at the same moment keep both marks", async (t) => {
  const { service, leader, phone, one, two, meeting } = await leaderAndServant(t);
  await mark(leader, meeting, one, "p");
  await mark(phone, meeting, two, "a");
  const runs = await Promise.all([syncRun(leader), syncRun(phone)]);
  assert.deepEqual(
    runs.map((r) => r.ok),
    [true, true],
  );
  await syncRun(leader);
  await syncRun(phone);
  const both = { [one.id]: "p", [two.id]: "a" };
  assert.deepEqual(await marksOn(leader, meeting), both);
  assert.deepEqual(await marksOn(phone, meeting), both);
  const held = await serverRecords(world.server, service.token);
  assert.deepEqual(held.meetings.get(meeting.id).att, both);
  assert.deepEqual(leader.errors, []);
  assert.deepEqual(phone.errors, []);
});

test("marks made offline on two devices, and a removed mark, reach every device and a third that joins later", async (t) => {
  const { service, leader, phone, one, two, three, meeting } = await leaderAndServant(t);
  await mark(leader, meeting, two, "e");
  assert.equal((await syncRun(leader)).ok, true);
  await leader.context.setOffline(true);
  await phone.context.setOffline(true);
  await mark(leader, meeting, two, "e"); // pressed again: the mark goes
  await mark(leader, meeting, one, "p");
  await mark(phone, meeting, three, "a"); // the phone never saw the leader's first mark
  await backOnline(phone);
  assert.equal((await syncRun(phone)).ok, true);
  await backOnline(leader);
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  const expected = { [one.id]: "p", [three.id]: "a" };
  assert.deepEqual(await marksOn(leader, meeting), expected);
  assert.deepEqual(await marksOn(phone, meeting), expected);
  const third = await loggedIn(t, world, service, service);
  assert.equal((await syncRun(third)).ok, true);
  assert.deepEqual(await marksOn(third, meeting), expected);
});

test("the same member marked differently on two devices: the later push wins everywhere", async (t) => {
  const { leader, phone, one, two, meeting } = await leaderAndServant(t);
  await phone.context.setOffline(true);
  await mark(phone, meeting, one, "a");
  await mark(phone, meeting, two, "e");
  await mark(leader, meeting, one, "p");
  await backOnline(phone);
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  const expected = { [one.id]: "p", [two.id]: "e" };
  assert.deepEqual(await marksOn(leader, meeting), expected);
  assert.deepEqual(await marksOn(phone, meeting), expected);
});
