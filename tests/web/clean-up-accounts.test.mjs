// Clean-up on a shared service, over a real sync server: an account tied to a class or a servant
// keeps it from deletion (the leader's device asks the server for the accounts first), an
// archived class stays in the scope of the servant whose class it is, and the new school year
// moves a stage leader's stage with its classes when asked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  api,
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
    ([name, recordId]) => torvane.names.ACTIONS[name]({ getAttribute: () => recordId }),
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
  await leader.page.evaluate(() => torvane.names.closeSheet());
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

  await leader.page.evaluate(() => torvane.names.route("classes"));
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

test("the stage move names the stage leaders it leaves without classes and moves their stage with the classes, or not", async (t) => {
  const service = await newService(world.server);
  const younger = fx.cls({ name: "فصل الحضانة", stage: "حضانة" });
  const older = fx.cls({ name: "فصل أولى", stage: "أولى" });
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state({
      classes: [younger, older],
      members: [fx.member({ name: "صغير", classId: younger.id })],
    }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(leader)).ok, true);
  const accounts = {};
  for (const [name, stage] of [
    ["أمين الحضانة", "حضانة"],
    ["أمين أولى", "أولى"],
    ["أمين تانية", "تانية"],
  ])
    accounts[name] = await newAccount(world.server, service, { name, role: "stage", stage });
  const stageOf = async (name) =>
    (await api(world.server, "/account/list", { token: service.token })).accounts.find(
      (a) => a.name === name,
    ).stage;
  const preview = async () => {
    await leader.page.evaluate(() => torvane.names.route("classes"));
    await leader.page.click('[data-act="stageMove"]');
    await leader.page.waitForSelector("#smSave");
    return leader.page.$$eval("#stageLeaders .stage-leader-row", (rows) =>
      rows.map((row) => row.innerText.split("\n").map((line) => line.trim())),
    );
  };

  // حضانة moves to أولى and أولى to تانية: only the leader of حضانة is left with nothing.
  assert.deepEqual(await preview(), [
    ["أمين الحضانة", "أمين مرحلة «حضانة»: كل فصولها هتطلع «أولى»", "مرحلته تطلع معاها لـ«أولى»"],
  ]);
  await leader.page.click("#smSave");
  await until(leader, () => !document.querySelector("#smSave"));
  await waitFor(async () => (await stageOf("أمين الحضانة")) === "أولى", 5000, "stage moved");
  assert.equal(await stageOf("أمين أولى"), "أولى");
  assert.equal(await stageOf("أمين تانية"), "تانية");
  assert.equal((await syncRun(leader)).ok, true);
  const follower = await loggedIn(t, world, service, accounts["أمين الحضانة"]);
  assert.equal((await syncRun(follower)).ok, true);
  assert.deepEqual(
    (await local(follower)).state.members.map((m) => m.name),
    ["صغير"],
  );

  // The undo puts the account back with the classes.
  await leader.page.click('#stageUndo [data-act="stageMoveUndo"]');
  await waitFor(async () => (await stageOf("أمين الحضانة")) === "حضانة", 5000, "stage back");

  // Left unticked, the account keeps its stage.
  await preview();
  await leader.page.uncheck("#stageLeaders input.stage-leader");
  await leader.page.click("#smSave");
  await until(leader, () => !document.querySelector("#smSave"));
  await quiet(leader);
  assert.equal(await stageOf("أمين الحضانة"), "حضانة");

  // Offline, the preview names the account and says that its stage waits for a network.
  await leader.page.click('#stageUndo [data-act="stageMoveUndo"]');
  await leader.context.setOffline(true);
  assert.deepEqual(await preview(), [
    [
      "أمين الحضانة",
      "أمين مرحلة «حضانة»: كل فصولها هتطلع «أولى»",
      "محتاج نت عشان مرحلته تتغير — غيّرها من حسابه بعدين",
    ],
  ]);
  assert.deepEqual(leader.errors, []);
});
