// Receipt numbers on several devices of one service: each device numbers from a block the server
// handed it, so devices recording offline at the same time never give one number twice, and a
// device whose numbers ran out offline numbers the donation once a new block arrives.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  backOnline,
  cfgFor,
  fx,
  local,
  loggedIn,
  newAccount,
  newService,
  openDevice,
  serverRecords,
  sessionFor,
  syncRun,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

async function recordDonation(device, amount, member) {
  const { page } = device;
  await page.evaluate(() => torvane.names.route("donations"));
  await page.click('[data-act="newDonation"]');
  await page.waitForSelector("#dSave");
  if (member) await page.selectOption("#dMem", member.id);
  await page.fill("#dAmt", String(amount));
  await page.click("#dSave");
}

async function numbersOn(device) {
  return (await local(device)).state.donations.map((d) => d.no);
}

test("three devices recording donations offline at once give distinct numbers, kept after sync", async (t) => {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "أولى" });
  // A number given before blocks existed: blocks start above it.
  const old = fx.donation({ no: "R-007", amount: 10 });
  // A servant may record donations of his class's members.
  const member = fx.member({ name: "مينا", classId: cls.id });
  const leader = await loggedIn(
    t,
    world,
    service,
    service,
    fx.state({ classes: [cls], members: [member], donations: [old] }),
  );
  assert.equal((await syncRun(leader)).ok, true);
  const servants = [];
  for (const name of ["يوسف", "مارينا"]) {
    const login = await newAccount(world.server, service, { name, classes: cls.id });
    servants.push(await loggedIn(t, world, service, login));
  }
  const devices = [leader, ...servants];
  for (const device of servants) assert.equal((await syncRun(device)).ok, true);
  for (const device of devices) await device.context.setOffline(true);
  for (const device of devices) {
    await recordDonation(device, 50, member);
    await recordDonation(device, 60, member);
  }
  const shown = [];
  for (const device of devices)
    shown.push((await numbersOn(device)).filter((no) => no !== "R-007"));
  const all = shown.flat();
  assert.equal(all.length, 6);
  assert.equal(new Set(all).size, 6, `distinct numbers: ${all}`);
  for (const no of all) assert.match(no, /^R-\d+$/);
  assert.ok(
    all.every((no) => Number(no.slice(2)) > 7),
    "above the number given before",
  );
  for (const device of devices) await backOnline(device);
  for (const device of devices) assert.equal((await syncRun(device)).ok, true);
  for (let i = 0; i < devices.length; i++) {
    const now = await numbersOn(devices[i]);
    for (const no of shown[i]) assert.ok(now.includes(no), "a number once shown never changes");
  }
  const held = [...(await serverRecords(world.server, service.token)).donations.values()];
  assert.equal(new Set(held.map((d) => d.no)).size, 7);
  for (const device of devices) assert.deepEqual(device.errors, []);
});

test("a device offline longer than its numbers last records without a number and numbers it at the next sync", async (t) => {
  const service = await newService(world.server);
  const leader = await loggedIn(t, world, service, service);
  assert.equal((await syncRun(leader)).ok, true);
  await leader.context.setOffline(true);
  for (let i = 0; i < 21; i++) await recordDonation(leader, 5 + i);
  let numbers = await numbersOn(leader);
  assert.equal(new Set(numbers.slice(0, 20)).size, 20);
  assert.equal(numbers[20], "", "no number rather than one that might repeat");
  await backOnline(leader);
  assert.equal((await syncRun(leader)).ok, true);
  numbers = await numbersOn(leader);
  assert.match(numbers[20], /^R-\d+$/);
  assert.equal(new Set(numbers).size, 21);
  assert.equal((await syncRun(leader)).ok, true);
  const held = [...(await serverRecords(world.server, service.token)).donations.values()];
  assert.equal(new Set(held.map((d) => d.no)).size, 21);
  assert.deepEqual(leader.errors, []);
});

test("a block past the exact numbers, kept from an older server, never gives one number twice", async (t) => {
  const service = await newService(world.server);
  // An older server could hand out a block from 2^53 - 2, where += 1 stops moving on.
  const device = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, service.account, service.token, {
      receipts: [[9007199254740990, 9007199254741010]],
    }),
    session: sessionFor(service.account),
  });
  await device.context.setOffline(true);
  for (let i = 0; i < 4; i++) await recordDonation(device, 5 + i);
  const offline = (await numbersOn(device)).filter((no) => no !== "");
  assert.equal(new Set(offline).size, offline.length, `distinct numbers: ${offline}`);
  await backOnline(device);
  assert.equal((await syncRun(device)).ok, true);
  const numbers = await numbersOn(device);
  assert.equal(new Set(numbers).size, 4, `distinct numbers: ${numbers}`);
  for (const no of numbers) {
    assert.match(no, /^R-\d+$/);
    assert.ok(Number(no.slice(2)) < 1000000, `a small number: ${no}`);
  }
  assert.deepEqual(device.errors, []);
});
