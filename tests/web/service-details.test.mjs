// The service's details and settings belong to the service: the leader edits them, every device
// receives them with its next sync, printouts there carry them, and another account's session on
// the leader's device keeps them.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fx,
  idle,
  local,
  loggedIn,
  login,
  newAccount,
  newService,
  syncRun,
  useWorld,
} from "./devices.mjs";
import { isoDaysFromToday } from "./harness.mjs";

const world = useWorld();

test("details and settings edited by the leader reach a servant's device and its printout, and stay across a servant session on the leader's device", async (t) => {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "أولى" });
  const member = fx.member({ name: "مينا", classId: cls.id });
  // Dated today: the donations screen shows the current month.
  const donation = fx.donation({ memberId: member.id, no: "R-001", date: isoDaysFromToday(0) });
  const leader = await loggedIn(
    t,
    world,
    service,
    service,
    fx.state({ classes: [cls], members: [member], donations: [donation] }),
  );
  await leader.page.evaluate(() => torvane.names.route("settings"));
  await leader.page.fill("#cName2", "خدمة مار مرقس");
  await leader.page.fill("#cTag", "كنيسة مار مرقس بمصر الجديدة");
  await leader.page.fill("#cPriest", "أبونا بولس");
  await leader.page.click('[data-act="saveChurch"]');
  await leader.page.evaluate(() => {
    torvane.names.state.settings.currency = "جنيه";
    torvane.names.state.settings.absentThreshold = 5;
    torvane.names.save();
  });
  assert.equal((await syncRun(leader)).ok, true);

  const servantLogin = await newAccount(world.server, service, {
    name: "يوسف",
    classes: cls.id,
    pin: "1357",
  });
  const phone = await loggedIn(t, world, service, servantLogin);
  assert.equal((await syncRun(phone)).ok, true);
  const held = (await local(phone)).state;
  assert.equal(held.church.name, "خدمة مار مرقس");
  assert.equal(held.church.priest, "أبونا بولس");
  assert.equal(held.settings.currency, "جنيه");
  assert.equal(held.settings.absentThreshold, 5);
  await phone.page.evaluate(() => {
    window.print = () => {};
    torvane.names.route("donations");
  });
  await phone.page.click(`[data-act="printDon"][data-id="${donation.id}"]`);
  const printed = await phone.page.evaluate(() => document.getElementById("printArea").textContent);
  assert.match(printed, /خدمة مار مرقس/);
  assert.match(printed, /كنيسة مار مرقس بمصر الجديدة/);

  // A servant's change is not the service's: it goes back to the leader's copy.
  await phone.page.evaluate(() => {
    torvane.names.state.church.name = "اسم من الخادم";
    torvane.names.save();
  });
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await local(phone)).state.church.name, "خدمة مار مرقس");

  // The servant logs in on the leader's device (a session of that device); the service's details
  // stay.
  const onLeaders = await login(world.server, service.code, "يوسف", "1357");
  await leader.page.evaluate(() => torvane.names.logout());
  await leader.page.evaluate(
    ([account, token]) => torvane.names.startSession(account, token),
    [onLeaders.account, onLeaders.token],
  );
  await idle(leader); // the session's own first run
  assert.equal((await syncRun(leader)).ok, true);
  const after = (await local(leader)).state;
  assert.equal(after.church.name, "خدمة مار مرقس");
  assert.equal(after.settings.currency, "جنيه");
  assert.deepEqual(leader.errors, []);
  assert.deepEqual(phone.errors, []);
});

test("the first copy on the server is the leader's device's, never the built-in defaults", async (t) => {
  const service = await newService(world.server);
  const servantLogin = await newAccount(world.server, service, { name: "يوسف", pin: "1357" });
  // The servant's device syncs first, with the built-in details.
  const phone = await loggedIn(t, world, service, servantLogin);
  assert.equal((await syncRun(phone)).ok, true);
  const leader = await loggedIn(
    t,
    world,
    service,
    service,
    fx.state({ church: { ...fx.state().church, name: "خدمة الملاك ميخائيل" } }),
  );
  assert.equal((await syncRun(leader)).ok, true);
  // A second leader device with other details that never exchanged them does not replace them.
  const laptop = await loggedIn(t, world, service, service);
  assert.equal((await syncRun(laptop)).ok, true);
  assert.equal((await local(laptop)).state.church.name, "خدمة الملاك ميخائيل");
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await local(phone)).state.church.name, "خدمة الملاك ميخائيل");
});
