// Twin meetings: two devices, offline, each start the same class's meeting for the same day. The
// figures count each girl once for that day, the meeting screen and the list offer to merge the
// twins, a merge leaves one meeting with both devices' marks everywhere, marks a third device
// sends later for the merged-away twin land on the kept one, and the new-meeting sheet opens the
// day's meeting instead of making another.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  backOnline,
  leaderAndServantOf,
  local,
  loggedIn,
  serverRecords,
  syncRun,
  useWorld,
} from "./devices.mjs";

const world = useWorld();
const GIRLS = Array.from({ length: 10 }, (_, i) => `مخدومة ${i + 1}`);

// Starts the day's meeting of the device's first class through the new-meeting sheet, as a user
// does (its type, group and date left as the sheet offers them), and gives its id.
async function startTodaysMeeting(device) {
  await device.page.evaluate(() => torvane.names.route("att"));
  await device.page.click('.page-head [data-act="newMeeting"]');
  await device.page.click("#nSave");
  return device.page.evaluate(() => torvane.names.RA.id);
}

async function tapPresent(device, members) {
  for (const member of members)
    await device.page.click(`button[data-act="attSet"][data-mid="${member.id}"][data-v="p"]`);
  await device.page.evaluate(() => torvane.names.flushMarkSave());
}

// The device's meetings of its today, as stored, by id.
async function todaysMeetings(device) {
  const today = await device.page.evaluate(() => torvane.names.todayISO());
  const { state } = await local(device);
  return new Map(state.meetings.filter((m) => m.date === today).map((m) => [m.id, m.att]));
}

// The figures a user reads for the day: each list row's percentage, the meeting screen's badge and
// counts, and the class trend as printed.
async function figures(device, meetingId, cls) {
  const page = device.page;
  await page.evaluate(() => torvane.names.route("att"));
  const today = await page.evaluate(() => torvane.names.todayISO());
  const rows = await page.$$eval(
    '#view .item[data-act="openMeeting"]',
    (items, day) =>
      items
        .filter(
          (item) =>
            torvane.names.state.meetings.find((m) => m.id === item.dataset.id)?.date === day,
        )
        .map((item) => item.querySelector(".badge").textContent),
    today,
  );
  await page.evaluate((id) => torvane.names.route("meeting", { id }), meetingId);
  const badge = await page.textContent("#attPct");
  const counts = await page.$$eval("#attSum [data-k]", (els) => els.map((el) => +el.textContent));
  await page.evaluate(() => {
    window.print = () => {};
    torvane.names.ACTIONS.printTrend();
  });
  const printed = await page.textContent(`#printArea .trend-class[data-id="${cls}"] .muted`);
  return { rows, badge, counts, printed };
}

const offersMerge = (device, where) =>
  device.page.evaluate(([screen, id]) => {
    torvane.names.route(screen, { id });
    return !!document.querySelector('#view [data-act="mergeTwins"]');
  }, where);

test("twins made offline on two devices: figures count each girl once, a merge keeps both sets of marks everywhere, late marks for the merged twin land on the kept one", async (t) => {
  const { service, leader, phone, members } = await leaderAndServantOf(
    t,
    world,
    {},
    { names: GIRLS },
  );
  const cls = (await local(leader)).state.classes[0].id;
  await leader.context.setOffline(true);
  await phone.context.setOffline(true);
  const onLeader = await startTodaysMeeting(leader);
  await tapPresent(leader, members.slice(0, 3));
  const onPhone = await startTodaysMeeting(phone);
  await tapPresent(phone, members.slice(3, 6));
  await backOnline(leader);
  assert.equal((await syncRun(leader)).ok, true);
  await backOnline(phone);
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await todaysMeetings(leader)).size, 2, "both twins reached the leader");

  const sixOfTen = {
    rows: ["60%", "60%"],
    badge: "60%",
    counts: [6, 0, 0],
    printed: "آخر أسبوع 60% · المتوسط 60%",
  };
  assert.deepEqual(await figures(leader, onLeader, cls), sixOfTen);
  assert.deepEqual(await figures(phone, onPhone, cls), sixOfTen);
  for (const device of [leader, phone]) {
    assert.equal(await offersMerge(device, ["meeting", onPhone]), true, "on the meeting screen");
    assert.equal(await offersMerge(device, ["att"]), true, "on the meeting list");
  }

  // A third device holds both twins, and marks a girl in the one a merge will take away while it
  // is offline.
  const third = await loggedIn(t, world, service, service);
  assert.equal((await syncRun(third)).ok, true);
  const [kept, gone] = await leader.page.evaluate(
    (id) => torvane.names.twinsOf(torvane.names.meetOf(id)).map((m) => m.id),
    onLeader,
  );
  await third.context.setOffline(true);
  await third.page.evaluate((id) => torvane.names.route("meeting", { id }), gone);
  await third.page.click(`button[data-act="attSet"][data-mid="${members[6].id}"][data-v="a"]`);
  await third.page.evaluate(() => torvane.names.flushMarkSave());

  await leader.page.evaluate((id) => torvane.names.route("meeting", { id }), gone);
  await leader.page.click('#view [data-act="mergeTwins"]');
  assert.match(leader.dialogs.at(-1), /تدمج/);
  const both = Object.fromEntries(members.slice(0, 6).map((m) => [m.id, "p"]));
  assert.deepEqual(await todaysMeetings(leader), new Map([[kept, both]]));
  assert.equal(
    await leader.page.evaluate(() => torvane.names.RA.id),
    kept,
    "the kept meeting is on screen",
  );
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  assert.deepEqual(await todaysMeetings(phone), new Map([[kept, both]]));
  assert.equal(await offersMerge(phone, ["att"]), false, "nothing left to merge");

  // The day's meeting exists: the new-meeting sheet says so and opens it.
  await phone.page.evaluate(() => torvane.names.route("att"));
  await phone.page.click('.page-head [data-act="newMeeting"]');
  assert.match(
    await phone.page.textContent("#nExisting"),
    /عندها اجتماع «مدارس أحد» في اليوم ده بالفعل/,
  );
  assert.equal(await phone.page.textContent("#nSave"), "افتح الاجتماع");
  await phone.page.click("#nSave");
  assert.equal(await phone.page.evaluate(() => torvane.names.RA.id), kept);
  assert.deepEqual([...(await todaysMeetings(phone)).keys()], [kept]);

  await backOnline(third);
  assert.equal((await syncRun(third)).ok, true);
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  const all = { ...both, [members[6].id]: "a" };
  for (const device of [leader, phone, third])
    assert.deepEqual(await todaysMeetings(device), new Map([[kept, all]]));
  const held = await serverRecords(world.server, service.token);
  assert.equal(held.meetings.has(gone), false, "the merged twin stays deleted");
  assert.deepEqual(held.meetings.get(kept).att, all);
  for (const device of [leader, phone, third]) assert.deepEqual(device.errors, []);
});
