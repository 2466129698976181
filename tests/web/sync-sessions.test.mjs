// A device's sessions on the server: an expired token asks for one online login while the offline
// PIN check stays, leaving the shared data ends the device's tokens on the server (also when the
// device left offline), and every run carries the epoch of the database its cursor counts in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { tempFolder, waitFor } from "../helpers.mjs";
import { KEYS, readStorage, startServer, storedValue } from "./harness.mjs";
import {
  api,
  cfgFor,
  edit,
  fx,
  local,
  newService,
  openDevice,
  serverRecords,
  sessionFor,
  startWorld,
  stopWorld,
  syncRun,
  until,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

function leaderOn(t, where, service) {
  return openDevice(t, where.browser, where, {
    state: fx.state({ members: [fx.member({ name: "مينا" })] }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
}

test("an expired token asks for an online login; the PIN still opens the device offline", async (t) => {
  const short = await startWorld({ serverArgs: ["--token-idle", "60"] });
  t.after(() => stopWorld(short));
  short.browser = world.browser;
  const service = await newService(short.server);
  const device = await leaderOn(t, short, service);
  await device.page.evaluate(
    ([id, pin]) => torvane.names.rememberPin(id, pin),
    [service.account.id, service.pin],
  );
  // The server's clock passes the token's idle minute; the page's stays where it was.
  short.server.clock.forward(61);
  assert.equal((await syncRun(device)).error, "token_expired");
  const after = await local(device);
  assert.equal(after.cfg.token, "", "the token is dropped");
  assert.ok(after.off[service.account.id], "the offline PIN check stays");
  assert.notEqual(after.session, null, "the session goes on");
  await device.page.evaluate(() => torvane.names.route("sync"));
  assert.match(await device.page.textContent("#syncStatusLine"), /ادخل تاني وانت متصل/);
  await device.page.click('#syncStatusLine [data-act="syncRelogin"]');
  assert.equal(
    await device.page.evaluate(() => !torvane.names.session && torvane.names.st.accId),
    service.account.id,
  );

  await device.context.setOffline(true);
  await device.page.click(`[data-act="lpick"][data-id="${service.account.id}"]`);
  for (const k of service.pin) await device.page.click(`[data-act="lpin"][data-k="${k}"]`);
  await device.page.click('[data-act="lpin"][data-k="ok"]');
  await until(
    device,
    (id) => !!torvane.names.session && torvane.names.session.accountId === id,
    service.account.id,
  );
});

test("leaving ends the device's tokens on the server, once the device is online again", async (t) => {
  const service = await newService(world.server);
  const device = await leaderOn(t, world, service);
  assert.equal((await syncRun(device)).ok, true);

  await device.context.setOffline(true);
  device.answerDialogs.push(true);
  await device.page.evaluate(() => torvane.names.syncLeave());
  const queued = () => storedValue(device.page, "ostira_leave_v1");
  assert.deepEqual(await queued(), [service.token]);
  const still = await api(world.server, "/sync", {
    token: service.token,
    cursor: 0,
    changes: [],
  });
  assert.equal(still.ok, true, "nothing reached the server while offline");

  await device.context.setOffline(false);
  await waitFor(
    async () => JSON.stringify(await queued()) === "[]",
    10000,
    "the leave sent and forgotten",
  );
  assert.deepEqual(await queued(), []);
  const ended = await api(world.server, "/sync", {
    token: service.token,
    cursor: 0,
    changes: [],
  });
  assert.equal(ended.error, "bad_token");
});

test("a run sends back the epoch of the last answer and keeps it", async (t) => {
  const service = await newService(world.server);
  const device = await leaderOn(t, world, service);
  assert.equal((await syncRun(device)).ok, true);
  const { cfg } = await local(device);
  assert.equal(typeof cfg.epoch, "string", "the answer's epoch is kept");
  assert.notEqual(cfg.epoch, "");
  assert.equal(device.syncs[0].epoch, undefined, "a device that has none sends none");
  assert.equal((await syncRun(device)).ok, true);
  assert.equal(device.syncs.at(-1).epoch, cfg.epoch);
});

test("after the server is restored from a backup, what the backup lacks comes back from the device", async (t) => {
  const own = await startWorld();
  t.after(() => stopWorld(own));
  own.browser = world.browser;
  const service = await newService(own.server);
  const device = await leaderOn(t, own, service);
  assert.equal((await syncRun(device)).ok, true);
  const backup = path.join(tempFolder("backup"), "copy.db");
  execFileSync("sqlite3", [own.server.dbPath, `.backup '${backup}'`]);

  await edit(device, (s) => s.members.push({ id: "mAfterBackup", at: 1, name: "بعد النسخة" }));
  assert.equal((await syncRun(device)).ok, true);
  await own.server.stop();
  for (const end of ["", "-wal", "-shm"]) fs.rmSync(own.server.dbPath + end, { force: true });
  fs.copyFileSync(backup, own.server.dbPath);
  own.server = await startServer({
    args: ["--after-restore"],
    port: own.server.port,
    dbPath: own.server.dbPath,
  });

  assert.equal((await syncRun(device)).ok, true);
  const onServer = await serverRecords(own.server, service.token);
  assert.ok(onServer.members.has("mAfterBackup"), "the device's record is back on the server");
  assert.equal(onServer.members.size, 2);
  assert.equal((await local(device)).state.members.length, 2, "and the device keeps both");
});

test("a record that could not be read is never synced: no deletion goes out for what the base lists", async (t) => {
  const service = await newService(world.server);
  const first = await leaderOn(t, world, service);
  assert.equal((await syncRun(first)).ok, true);
  const { cfg, base } = await local(first);
  const device = await openDevice(t, world.browser, world, {
    local: { [KEYS.state]: '{"members": [' },
    cfg,
    base,
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(device)).error, "not_loaded");
  assert.equal(device.syncs.length, 0, "nothing was sent");
  const onServer = await serverRecords(world.server, service.token);
  assert.equal(onServer.members.size, 1, "the server keeps the service's records");
  assert.equal(
    (await readStorage(device.page)).local.ostira_state_v2,
    '{"members": [',
    "the unreadable record stays as it was",
  );
});

test("a push that would delete much of the service asks first; declined, nothing is deleted", async (t) => {
  const service = await newService(world.server);
  const members = Array.from({ length: 60 }, (_, i) => fx.member({ name: `مخدوم ${i}` }));
  const device = await openDevice(t, world.browser, world, {
    state: fx.state({ members }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(device)).ok, true);
  await edit(device, (s) => s.members.splice(0, s.members.length));

  device.answerDialogs.push(false);
  assert.equal((await syncRun(device)).ok, true);
  assert.match(device.dialogs.at(-1), /هتمسح 60 سجل/);
  assert.equal((await serverRecords(world.server, service.token)).members.size, 60);

  device.answerDialogs.push(true);
  assert.equal((await syncRun(device)).ok, true);
  assert.equal((await serverRecords(world.server, service.token)).members.size, 0);
});
