// What reaches the leader from the server beside the records: a servant's refused new record, to
// take in from administration, and the log of deleted donations under donations.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fx,
  local,
  loggedIn,
  newAccount,
  newService,
  putRecords,
  quiet,
  serverRecords,
  syncRun,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

// A servant of `own` pushes `record` (coll, data), which the server refuses; then the leader's
// device syncs and opens administration. Gives the leader's device.
async function refusedThenLeader(t, service, own, coll, record) {
  const servant = await newAccount(world.server, service, { name: "يوسف", classes: own.id });
  const phone = await loggedIn(t, world, service, servant);
  assert.equal((await syncRun(phone)).ok, true);
  await phone.page.evaluate(
    ([name, data]) => {
      torvane.names.state[name].push(data);
      torvane.names.save();
    },
    [coll, record],
  );
  assert.equal((await syncRun(phone)).rejected, 1);
  const laptop = await loggedIn(t, world, service, service);
  assert.equal((await syncRun(laptop)).ok, true);
  await laptop.page.evaluate(() => torvane.names.route("home"));
  assert.match(await laptop.page.textContent(".held-banner"), /في 1 سجل مستني موافقتك/);
  await laptop.page.click(".held-banner");
  await quiet(laptop);
  return laptop;
}

async function viewText(device) {
  return device.page.evaluate(() => document.getElementById("view").textContent);
}

test("a servant's refused new record is listed for the leader, who adds it", async (t) => {
  const service = await newService(world.server);
  const own = fx.cls({ name: "فصل يوحنا" });
  const other = fx.cls({ name: "فصل مرقس" });
  await putRecords(world.server, service.token, "classes", [own, other]);
  // Written before the servant was moved out of that class: offline work that can no longer go.
  const stranded = fx.member({ name: "كيرلس عادل", classId: other.id });
  const laptop = await refusedThenLeader(t, service, own, "members", stranded);
  const card = await laptop.page.textContent("#heldCard");
  assert.match(card, /مخدوم: كيرلس عادل/);
  assert.match(card, /من يوسف/);
  await laptop.page.click('#heldCard [data-act="heldTake"]');
  assert.equal(await laptop.page.$("#heldCard"), null, "the card goes once it is added");
  const run = await syncRun(laptop);
  assert.equal(run.rejected, 0);
  const held = await serverRecords(world.server, service.token);
  assert.deepEqual(held.members.get(stranded.id), stranded, "the server holds it as the leader's");
  await laptop.page.evaluate(() => torvane.names.render());
  assert.equal(await laptop.page.$("#heldCard"), null);
  assert.deepEqual(laptop.errors, []);
});

test("a refused record the leader drops leaves his list and never reaches the server", async (t) => {
  const service = await newService(world.server);
  const own = fx.cls({ name: "فصل" });
  await putRecords(world.server, service.token, "classes", [own]);
  const visitor = fx.donation({ no: "R-777", memberId: "", donor: "زائر" });
  const laptop = await refusedThenLeader(t, service, own, "donations", visitor);
  assert.match(await laptop.page.textContent("#heldCard"), /تبرع: زائر/);
  laptop.answerDialogs.push(true);
  await laptop.page.click('#heldCard [data-act="heldDrop"]');
  await quiet(laptop);
  assert.equal(await laptop.page.$("#heldCard"), null);
  await syncRun(laptop);
  assert.equal((await local(laptop)).state.donations.length, 0);
  assert.equal((await serverRecords(world.server, service.token)).donations.has(visitor.id), false);
  const other = await loggedIn(t, world, service, service);
  await syncRun(other);
  await other.page.evaluate(() => torvane.names.route("servants"));
  await quiet(other);
  assert.equal(await other.page.$("#heldCard"), null, "dropped for every leader device");
});

test("a deleted donation is in the log on every leader device, and no servant is offered the log", async (t) => {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "فصل" });
  const member = fx.member({ name: "مريم فادي", classId: cls.id });
  const gift = fx.donation({ no: "R-015", memberId: member.id, amount: 250, date: "2026-12-06" });
  await putRecords(world.server, service.token, "classes", [cls]);
  await putRecords(world.server, service.token, "members", [member]);
  await putRecords(world.server, service.token, "donations", [gift]);
  const laptop = await loggedIn(t, world, service, service);
  await syncRun(laptop);
  await laptop.page.evaluate(() => {
    torvane.names.UI.donMonth = "2026-12";
    torvane.names.route("donations");
  });
  laptop.answerDialogs.push(true);
  await laptop.page.click(`[data-act="delDon"][data-id="${gift.id}"]`);
  assert.equal((await syncRun(laptop)).rejected, 0);

  const desk = await loggedIn(t, world, service, service);
  await syncRun(desk);
  for (const device of [laptop, desk]) {
    await device.page.evaluate(() => torvane.names.route("donations"));
    await device.page.click('[data-act="donationLog"]');
    const entry = await device.page.textContent("#delLog .del-entry");
    for (const part of ["مريم فادي", "R-015", "250", "حذفه أمين"])
      assert.ok(entry.includes(part), part);
    await device.page.evaluate(() => torvane.names.closeSheet());
  }

  const servant = await newAccount(world.server, service, { name: "بيشوي", classes: cls.id });
  const phone = await loggedIn(t, world, service, servant);
  await syncRun(phone);
  await phone.page.evaluate(() => torvane.names.route("donations"));
  assert.equal(await phone.page.$('[data-act="donationLog"]'), null);
  assert.equal(await phone.page.$('[data-act="delDon"]'), null);
  assert.ok(!(await viewText(phone)).includes("R-015"), "the deleted gift is gone there too");
});
