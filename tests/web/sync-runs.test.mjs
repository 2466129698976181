// What starts and stops sync runs: the refused token, going offline and online, the 45 s interval,
// the run after a reload, the save hook, refused rows, and an answer that comes back after the
// device passed to another account.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sleep } from "../helpers.mjs";
import {
  advance,
  api,
  byId,
  cfgFor,
  edit,
  fx,
  idle,
  local,
  login,
  newAccount,
  newService,
  openDevice,
  reload,
  serverRecords,
  sessionFor,
  useWorld,
  syncRun,
  toastText,
  until,
} from "./devices.mjs";

const world = useWorld();
// A server that answers every sync at once, as servers did before requests could wait for news:
// the device keeps to its timers.
const older = useWorld({ serverArgs: ["--wait-seconds", "0"] });

function leaderOn(t, service, state, w = world) {
  return openDevice(t, w.browser, w, {
    state,
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
}

async function twoClasses(t) {
  const service = await newService(world.server);
  const c1 = fx.cls({ name: "أولى", stage: "أولى" });
  const c2 = fx.cls({ name: "تانية", stage: "تانية" });
  const s1 = fx.servant({ name: "يوسف", classId: c1.id });
  const s2 = fx.servant({ name: "مارينا", classId: c2.id });
  const leader = await leaderOn(
    t,
    service,
    fx.state({
      classes: [c1, c2],
      servants: [s1, s2],
      members: [
        fx.member({ name: "أ١", classId: c1.id }),
        fx.member({ name: "ب١", classId: c2.id }),
      ],
    }),
  );
  assert.equal((await syncRun(leader)).ok, true);
  return { service, leader, c1, c2, s1, s2 };
}

function chip(device) {
  return device.page.evaluate(() => {
    const bar = document.querySelector("#topbar .tb-actions");
    return !!bar && bar.textContent.includes("مشترك");
  });
}

test("a stopped account: the session ends with the reason, and no request goes out without a token", async (t) => {
  const { service, leader, c1, s1 } = await twoClasses(t);
  const servantLogin = await newAccount(world.server, service, {
    name: "يوسف",
    role: "servant",
    classes: c1.id,
    servantId: s1.id,
    pin: "1357",
  });
  const device = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, servantLogin.account, servantLogin.token),
    session: sessionFor(servantLogin.account),
  });
  assert.equal((await syncRun(device)).ok, true);
  await device.page.evaluate(() => torvane.names.render());
  assert.equal(await chip(device), true);

  // The leader stops the account; the servant's waiting request meets "bad_token" at once.
  assert.equal(
    (
      await api(world.server, "/account/delete", {
        token: service.token,
        accountId: servantLogin.account.id,
      })
    ).ok,
    true,
  );
  await until(device, () => !torvane.names.cfg.token);
  await advance(device, 20);
  const after = await local(device);
  assert.equal(after.cfg.token, "");
  assert.equal(after.cfg.tokens?.[servantLogin.account.id], undefined);
  assert.equal(after.session, null, "the session ends");
  assert.equal(await device.page.evaluate(() => torvane.names.st.err), "الحساب ده اتوقف");
  assert.equal(await chip(device), false);
  assert.deepEqual(await syncRun(device), { ok: false, error: "not_set" });
  const requests = device.syncs.length + device.waits.length;
  await advance(device, 46000);
  assert.equal(device.syncs.length + device.waits.length, requests, "no request without a token");
  assert.ok(await device.page.evaluate(() => torvane.names.statusHTML().includes("مش متصل")));
  assert.deepEqual(device.errors, []);
  assert.deepEqual(leader.errors, []);
});

test("a token the server no longer knows: the session ends, and after a new online login of the same account everything unsent goes out", async (t) => {
  const service = await newService(world.server);
  const m = fx.member({ name: "قبل" });
  // Unsent work on the device: an edit, and a record made meanwhile.
  const unsent = [
    { ...m, name: "بعد" },
    { id: "mMeanwhile", at: 1, name: "في النص", classId: "" },
  ];
  const device = await openDevice(t, world.browser, world, {
    state: fx.state({ members: unsent }),
    cfg: cfgFor(service.code, service.account, "a-token-this-server-never-gave"),
    session: sessionFor(service.account),
  });
  // Its start-up run, after the first frame, met the token the server does not know.
  assert.equal(await device.page.evaluate(() => torvane.names.cfg.lastErr), "bad_token");
  await advance(device, 20);
  assert.equal(await chip(device), false);
  // The login screen of that account, with a sentence that names no reason (the server gave none).
  assert.equal(await device.page.evaluate(() => torvane.names.st.accId), service.account.id);
  assert.equal(
    await device.page.textContent(".auth-err"),
    "الدخول على الجهاز ده انتهى — ادخل تاني",
  );
  await device.page.waitForSelector('[data-act="lpick"]');
  await device.page.click(`[data-act="lpick"][data-id="${service.account.id}"]`);
  for (const k of service.pin) await device.page.click(`[data-act="lpin"][data-k="${k}"]`);
  await device.page.click('[data-act="lpin"][data-k="ok"]');
  await until(
    device,
    () =>
      !!torvane.names.session &&
      !!torvane.names.cfg.token &&
      torvane.names.cfg.lastSync > 0 &&
      !torvane.names.engine.busy,
  );
  const after = await local(device);
  assert.equal(after.cfg.owner, service.account.id);
  assert.equal(byId(after.state.members).get(m.id).name, "بعد", "the record stays with its owner");
  const onServer = await serverRecords(world.server, service.token);
  assert.equal(onServer.members.get(m.id).name, "بعد");
  assert.ok(onServer.members.has("mMeanwhile"));
  await device.page.evaluate(() => torvane.names.render());
  assert.equal(await chip(device), true);
  assert.deepEqual(device.errors, []);
});

test("against a server that does not wait: offline, no run on the interval; back online, a run at once; the 45 s interval; a save pushed 2.5 s after the last; a reload syncs after its first frame", async (t) => {
  const service = await newService(older.server);
  const device = await leaderOn(
    t,
    service,
    fx.state({ members: [fx.member({ name: "واحد" })] }),
    older,
  );
  assert.equal((await syncRun(device)).ok, true);

  await device.context.setOffline(true);
  await advance(device, 100);
  let count = device.syncs.length;
  await advance(device, 45000);
  await advance(device, 45000);
  assert.equal(device.syncs.length, count, "a run started while offline");
  assert.deepEqual(await syncRun(device), { ok: false, error: "offline" });

  await device.context.setOffline(false);
  await until(device, () => navigator.onLine);
  await until(device, () => torvane.names.cfg.lastSync > 0 && !torvane.names.engine.busy);
  await sleep(200);
  await idle(device);
  assert.equal(device.syncs.length, count + 1, "no run when the device came back online");

  // Online, the 45 s interval starts a run.
  count = device.syncs.length;
  await advance(device, 45000);
  assert.equal(device.syncs.length, count + 1);

  // A save schedules one run 2.5 s after the last of a burst.
  count = device.syncs.length;
  await edit(device, (s) => {
    s.members[0].name = "اتنين";
  });
  await advance(device, 1000);
  await edit(device, (s) => {
    s.members[0].name = "تلاتة";
  });
  await advance(device, 2400);
  assert.equal(device.syncs.length, count);
  await advance(device, 200);
  assert.equal(device.syncs.length, count + 1);
  assert.equal(device.syncs.at(-1).changes[0].data.name, "تلاتة");

  // After a reload with a session, the first run follows the first frame (the reload moves the
  // paused clock 20 ms on).
  count = device.syncs.length;
  await reload(device);
  assert.equal(device.syncs.length, count + 1);
  assert.deepEqual(device.errors, []);
});

test("a servant: a push outside the class is refused, counted, held for the leader and told once per record; a class-less member gets the class", async (t) => {
  const { service, leader, c1, c2, s1 } = await twoClasses(t);
  const sv = await newAccount(world.server, service, {
    name: "يوسف",
    role: "servant",
    classes: c1.id,
    servantId: s1.id,
    pin: "1357",
  });
  const device = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, sv.account, sv.token),
    session: sessionFor(sv.account),
  });
  assert.equal((await syncRun(device)).ok, true);

  // A member of the other class, written on the servant's device, is refused by the server.
  await device.page.evaluate((cls) => {
    torvane.names.state.members.push({ id: "mForeign1", at: 1, name: "برة الفصل", classId: cls });
  }, c2.id);
  const first = await syncRun(device);
  assert.equal(first.ok, true);
  assert.equal(first.rejected, 1);
  await advance(device, 399);
  assert.ok(!((await toastText(device)).text || "").includes("مش مسموح"));
  await advance(device, 2);
  // The server holds the refused new record for the leader; the device lets go of it and says so.
  assert.equal(
    (await toastText(device)).text,
    "المخدوم «برة الفصل» اتبعت للأمين يراجعه، لأن حسابك مش مسموح له بكده",
  );
  assert.match((await toastText(device)).cls, /err/);
  assert.ok(!byId((await local(device)).state.members).has("mForeign1"));
  const again = await syncRun(device);
  assert.equal(again.pushed, 0);

  // Another refused record is told too, by its own name.
  await advance(device, 3000);
  await device.page.evaluate((cls) => {
    torvane.names.state.members.push({ id: "mForeign2", at: 1, name: "برة تاني", classId: cls });
  }, c2.id);
  const second = await syncRun(device);
  assert.equal(second.rejected, 1);
  await advance(device, 500);
  assert.match((await toastText(device)).text, /«برة تاني» اتبعت للأمين/);

  // A member saved without a class is filed under the servant's class and reaches the leader.
  await edit(device, (s) => {
    s.members.push({ id: "mNoClass", at: 1, name: "من غير فصل", classId: "" });
  });
  assert.equal(byId((await local(device)).state.members).get("mNoClass").classId, c1.id);
  assert.equal((await syncRun(device)).rejected, 0);
  assert.equal((await syncRun(leader)).ok, true);
  assert.equal(byId((await local(leader)).state.members).get("mNoClass").classId, c1.id);
  assert.ok(!byId((await local(leader)).state.members).has("mForeign1"));

  // The leader's own class-less member stays without a class.
  await edit(leader, (s) => {
    s.members.push({ id: "mLeaderNoClass", at: 1, name: "عند الأمين", classId: "" });
  });
  assert.equal(byId((await local(leader)).state.members).get("mLeaderNoClass").classId, "");
});

test("an answer that comes back after the device passed to another account touches nothing of the new owner", async (t) => {
  const { service, leader, c2, s2 } = await twoClasses(t);
  const other = await newAccount(world.server, service, {
    name: "مارينا",
    role: "servant",
    classes: c2.id,
    servantId: s2.id,
    pin: "9999",
  });
  const leaderMember = (await local(leader)).state.members[0].id;

  // Hold the leader's next sync answer until the servant has taken the device over.
  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  await leader.page.route("**/api/v2/sync", async (route) => {
    const response = await route.fetch();
    await gate;
    await route.fulfill({ response });
  });
  const pending = leader.page.evaluate(() => torvane.names.syncNow());
  await until(leader, () => torvane.names.engine.busy);
  // An edit made while that round is under way is not in it: it is still unsent when the device changes hands.
  await edit(leader, (s) => {
    s.members[0].name = "لسه مبعتش";
  });
  await leader.page.evaluate(
    ([acc, token]) => torvane.names.startSession(acc, token),
    [other.account, other.token],
  );
  const taken = await local(leader);
  assert.equal(taken.cfg.owner, other.account.id);
  release();
  const result = await pending;
  assert.equal(result.ok, false);
  await leader.page.unroute("**/api/v2/sync");

  // Nothing of the leader's answer reached the servant's record, base or cursor.
  const mid = await local(leader);
  assert.equal(mid.state.members.length, 0);
  assert.deepEqual(mid.base, {});
  assert.equal(mid.cfg.cursor, 0);

  // The servant's own run follows and brings only the servant's class.
  await advance(leader, 50);
  await until(leader, () => !torvane.names.engine.busy && torvane.names.state.members.length > 0);
  const mine = await local(leader);
  assert.ok(mine.state.members.length > 0);
  for (const m of mine.state.members) assert.equal(m.classId, c2.id);
  assert.equal(mine.cfg.owner, other.account.id);

  // The leader's unsent edit was kept aside, and his first run after logging in again sends it.
  assert.equal(
    (await serverRecords(world.server, service.token)).members.get(leaderMember).name,
    "أ١",
  );
  await leader.page.evaluate(
    ([acc, token]) => {
      torvane.names.logout();
      torvane.names.startSession(acc, token);
    },
    [service.account, service.token],
  );
  await until(
    leader,
    () =>
      !torvane.names.engine.busy &&
      torvane.names.cfg.owner &&
      torvane.names.state.members.length > 0 &&
      torvane.names.collect().length === 0,
  );
  assert.equal(
    (await serverRecords(world.server, service.token)).members.get(leaderMember).name,
    "لسه مبعتش",
  );
  assert.equal(byId((await local(leader)).state.members).get(leaderMember).name, "لسه مبعتش");
});
