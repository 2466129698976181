// Clean-up on a shared service, over a real sync server: an account tied to a class or a servant
// keeps it from deletion (the leader's device asks the server for the accounts first), and an
// archived class stays in the scope of the servant whose class it is.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cfgFor,
  fx,
  local,
  loggedIn,
  newAccount,
  newService,
  openDevice,
  quiet,
  sessionFor,
  syncRun,
  until,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

function toastIs(device, text) {
  return until(
    device,
    (want) => document.getElementById("toast")?.textContent === want,
    text,
    5000,
  );
}

async function openEntry(device, action, id) {
  await device.page.evaluate(
    ([name, recordId]) => ACTIONS[name]({ getAttribute: () => recordId }),
    [action, id],
  );
}

test("accounts count among the references of their class and servant; an archived class keeps its servant's scope", async (t) => {
  const service = await newService(world.server);
  const taken = fx.cls({ name: "أولى أ", stage: "أولى" });
  const free = fx.cls({ name: "أولى ب", stage: "أولى" });
  const holder = fx.servant({ name: "أبانوب" });
  const member = fx.member({ name: "مينا", classId: taken.id });
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state({ classes: [taken, free], servants: [holder], members: [member] }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(leader)).ok, true);
  const servantLogin = await newAccount(world.server, service, {
    name: "أبانوب",
    classes: taken.id,
    servantId: holder.id,
  });

  // The classes screen never loaded the account list; the deletion asks the server for it.
  const cases = [
    ["editClass", taken.id, "مينفعش يتحذف — عليه 1 مخدوم و1 حساب. أرشفه بدل الحذف"],
    ["editServant", holder.id, "مينفعش يتحذف — عليه 1 حساب. أرشفه بدل الحذف"],
  ];
  for (const [action, id, refusal] of cases) {
    await openEntry(leader, action, id);
    await leader.page.click('.sheet [data-act="deleteRecord"]');
    await quiet(leader);
    await toastIs(leader, refusal);
  }
  await leader.page.evaluate(() => closeSheet());
  await openEntry(leader, "editClass", free.id);
  leader.answerDialogs.push(true);
  await leader.page.click('.sheet [data-act="deleteRecord"]');
  await quiet(leader);
  await toastIs(leader, "اتحذف");
  assert.equal(leader.dialogs.at(-1), "حذف الفصل «أولى ب»؟");

  // Archived, the class and its member still reach the servant's device.
  await openEntry(leader, "editClass", taken.id);
  await leader.page.click('.sheet [data-act="archiveRecord"]');
  assert.equal((await syncRun(leader)).ok, true);
  const servant = await loggedIn(t, world, service, servantLogin);
  assert.equal((await syncRun(servant)).ok, true);
  const held = (await local(servant)).state;
  assert.deepEqual(
    held.classes.map((c) => [c.id, c.archivedAt > 0]),
    [[taken.id, true]],
  );
  assert.deepEqual(
    held.members.map((m) => m.id),
    [member.id],
  );
  assert.deepEqual(leader.errors, []);
  assert.deepEqual(servant.errors, []);
});

test("after the stage move a stage leader's device holds the classes that came up to the stage", async (t) => {
  const service = await newService(world.server);
  const younger = fx.cls({ name: "فصل الحضانة", stage: "حضانة" });
  const older = fx.cls({ name: "فصل أولى", stage: "أولى" });
  const members = [
    fx.member({ name: "صغير", classId: younger.id }),
    fx.member({ name: "كبير", classId: older.id }),
  ];
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state({ classes: [younger, older], members }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(leader)).ok, true);
  const stageLogin = await newAccount(world.server, service, {
    name: "أمين المرحلة",
    role: "stage",
    stage: "أولى",
  });
  const stage = await loggedIn(t, world, service, stageLogin);
  assert.equal((await syncRun(stage)).ok, true);
  const names = async () => (await local(stage)).state.members.map((m) => m.name).sort();
  assert.deepEqual(await names(), ["كبير"]);

  await leader.page.evaluate(() => route("classes"));
  await leader.page.click('[data-act="stageMove"]');
  await leader.page.click("#smSave");
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal((await syncRun(stage)).ok, true);
  assert.deepEqual(await names(), ["صغير"]);
  assert.deepEqual(
    (await local(stage)).state.classes.map((c) => [c.name, c.stage]),
    [["فصل الحضانة", "أولى"]],
  );
  assert.deepEqual(leader.errors, []);
  assert.deepEqual(stage.errors, []);
});
