// A database restored from a backup holds older revisions than the devices' cursors. Restored
// by the documented procedure it starts a new epoch, and a device whose cursor came from another
// epoch (or lies beyond every revision the service has) pulls everything again; its revisions and
// receipt numbers go on above every one handed out before the restore, so that a device of an
// older version, which sends no epoch, misses nothing made after it, and no number repeats.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync } from "node:fs";
import {
  startServer,
  newDatabase,
  ok,
  sync,
  pullAll,
  serviceWithRoles,
  uniqueId,
  BACKEND,
} from "./harness.mjs";

const member = (name) => {
  const data = { id: uniqueId("m"), name, classId: "" };
  return { coll: "members", rid: data.id, data };
};

// A backup taken while the server is stopped, and a way to put it back.
function backup(database) {
  if (BACKEND === "sqlite") {
    const copy = `${database.file}.backup`;
    execFileSync("sqlite3", [database.file, `.backup '${copy}'`]);
    return () => copyFileSync(copy, database.file);
  }
  const url = new URL(database.url);
  const name = url.pathname.slice(1);
  const target = ["-h", url.hostname, "-p", url.port, "-U", "postgres"];
  const dump = execFileSync("pg_dump", [...target, "-Fc", name], { maxBuffer: 256 << 20 });
  return () => {
    execFileSync("psql", [...target, "-d", "postgres", "-c", `DROP DATABASE ${name}`]);
    execFileSync("psql", [...target, "-d", "postgres", "-c", `CREATE DATABASE ${name}`]);
    execFileSync("pg_restore", [...target, "-d", name], { input: dump });
  };
}

// Servers started one after another on one database, all stopped when the test ends.
function serversOnOneDatabase(t) {
  const database = newDatabase();
  const started = [];
  t.after(() => Promise.all(started.map((server) => server.stop())));
  return async (args = []) => {
    const server = await startServer({ database, args });
    started.push(server);
    return server;
  };
}

test("after a restore, devices with cursors from before it pull everything again", async (t) => {
  const start = serversOnOneDatabase(t);
  let server = await start();
  const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
  const early = [member("قبل 1"), member("قبل 2")];
  const first = await sync(server, created.token, "d-a", early);
  assert.equal(typeof first.epoch, "string");
  assert.ok(first.epoch.length > 0, "every answer carries the epoch");
  await server.stop();
  const restore = backup(server.database);

  server = await start();
  const late = [member("بعد 1"), member("بعد 2"), member("بعد 3")];
  await sync(server, created.token, "d-a", late, first.rev);
  const before = await pullAll(server, created.token, "d-b");
  assert.equal(before.last.epoch, first.epoch, "the epoch holds while nothing is restored");
  await server.stop();

  restore();
  server = await start(["--after-restore"]);
  // What came after the backup is gone from the server; a device that held it pushes it again.
  const since = await pullAll(server, created.token, "d-c");
  assert.equal(since.state.size, early.length);
  assert.notEqual(since.last.epoch, first.epoch, "the restore started a new epoch");
  // New writes after the restore go beyond every revision handed out before it.
  const again = Array.from({ length: 5 }, (_, i) => member(`بعد الاسترجاع ${i}`));
  const pushed = await sync(server, created.token, "d-c", again, since.cursor);
  assert.ok(pushed.rev > before.cursor);

  const cases = [
    { name: "a cursor with the old epoch", cursor: before.cursor, epoch: first.epoch },
    { name: "a cursor beyond every revision", cursor: pushed.rev + 1000 },
  ];
  for (const c of cases) {
    const answer = await ok(server, "/sync", {
      token: created.token,
      deviceId: uniqueId("d-old"),
      label: "x",
      cursor: c.cursor,
      epoch: c.epoch,
      changes: [],
    });
    const rids = answer.changes.map((row) => row.rid).sort();
    assert.deepEqual(rids, [...early, ...again].map((row) => row.rid).sort(), c.name);
    assert.equal(answer.epoch, since.last.epoch, c.name);
  }
  const current = await ok(server, "/sync", {
    token: created.token,
    deviceId: "d-c",
    label: "x",
    cursor: since.cursor,
    epoch: pushed.epoch,
    changes: [],
  });
  assert.deepEqual(
    current.changes.map((row) => row.rid),
    again.map((row) => row.rid),
    "a cursor of the current epoch goes on from where it was",
  );
});

// A device of a version from before epochs: it sends its cursor alone and keeps what the answers
// bring, round after round while the server says more.
function olderDevice(token, deviceId) {
  const device = {
    state: new Map(),
    cursor: 0,
    async sync(server, changes = []) {
      for (const row of changes) device.state.set(`${row.coll}/${row.rid}`, row);
      let answer;
      for (let round = 0; round < 100; round += 1) {
        answer = await ok(server, "/sync", {
          token,
          deviceId,
          label: "جهاز قديم",
          cursor: device.cursor,
          changes: round === 0 ? changes : [],
        });
        for (const row of answer.changes) {
          if (row.del) device.state.delete(`${row.coll}/${row.rid}`);
          else device.state.set(`${row.coll}/${row.rid}`, row);
        }
        assert.ok(Number.isSafeInteger(answer.rev), `an exact revision: ${answer.rev}`);
        device.cursor = answer.rev;
        if (!answer.more) return answer;
      }
      return answer;
    },
  };
  return device;
}

test("after a restore, a device of an older version receives what is made after it", async (t) => {
  const start = serversOnOneDatabase(t);
  let server = await start();
  const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
  const older = olderDevice(created.token, "d-older");
  await older.sync(server, [member("قبل 1"), member("قبل 2")]);
  const first = await sync(server, created.token, "d-current");
  await server.stop();
  const restore = backup(server.database);

  // After the backup the older device adds members and marks; its cursor passes the backup's
  // newest revision. A current device pulls them.
  server = await start();
  const meeting = { id: uniqueId("mt"), type: "قداس", groupId: "", date: "2026-12-27", att: {} };
  const after = [member("بعد 1"), member("بعد 2"), member("بعد 3")];
  for (const row of after) meeting.att[row.rid] = "p";
  await older.sync(server, [...after, { coll: "meetings", rid: meeting.id, data: meeting }]);
  const current = await pullAll(server, created.token, "d-current", first.rev);
  await server.stop();

  // The same backup restored twice (a restore gone wrong, done again): the second restore's
  // revisions go above the first's too.
  let at = { rev: current.cursor, epoch: first.epoch };
  let resent = [...current.state.values()].map(({ coll, rid, data }) => ({ coll, rid, data }));
  for (const time of ["first", "second"]) {
    restore();
    server = await start(["--after-restore"]);
    // The current device sees the new epoch: it adds a member right after the restore and sends
    // back what it holds that the backup lacks, as the web app does.
    const added = member(`بعد الاسترجاع ${time}`);
    for (const changes of [[added], resent]) {
      at = await ok(server, "/sync", {
        token: created.token,
        deviceId: "d-current",
        label: "x",
        cursor: at.rev,
        epoch: at.epoch,
        changes,
      });
      assert.ok(Number.isSafeInteger(at.rev), "revisions stay exact in JavaScript numbers");
    }
    resent = [...resent, added];

    await older.sync(server);
    assert.ok(
      older.state.has(`members/${added.rid}`),
      `${time} restore: the older device receives the new member`,
    );
    const held = await pullAll(server, created.token, "d-check");
    assert.equal(held.state.size, resent.length + 2);
    for (const key of held.state.keys())
      assert.ok(older.state.has(key), `${time} restore: the older device holds ${key}`);
    await server.stop();
  }
});

test("receipt numbers handed out before a restore are never handed out again", async (t) => {
  const start = serversOnOneDatabase(t);
  let server = await start();
  const svc = await serviceWithRoles(server);
  const ask = (who, device, above) =>
    ok(server, "/sync", {
      token: who.token,
      deviceId: device,
      label: "x",
      cursor: 0,
      changes: [],
      receipts: { above, count: 20 },
    });
  const numbers = (block) => Array.from({ length: block.count }, (_, i) => block.from + i);
  const given = numbers((await ask(svc.admin, "d-a", 1)).receipts);
  await server.stop();
  const restore = backup(server.database);

  // After the backup device A takes its next block and gives its first number.
  server = await start();
  const donation = { id: uniqueId("dn"), amount: 10, date: "2026-12-27" };
  const second = await ask(svc.admin, "d-a", given.at(-1) + 1);
  donation.no = `R-${String(second.receipts.from).padStart(3, "0")}`;
  await sync(server, svc.admin.token, "d-a", [
    { coll: "donations", rid: donation.id, data: donation },
  ]);
  given.push(...numbers(second.receipts));
  await server.stop();

  restore();
  server = await start(["--after-restore"]);
  // A's donation comes back with its next push; then B and A ask for blocks.
  await sync(server, svc.admin.token, "d-a", [
    { coll: "donations", rid: donation.id, data: donation },
  ]);
  const b = await ask(svc.servant, "d-b", 1);
  const a = await ask(svc.admin, "d-a", given.at(-1) + 1);
  const later = [...numbers(b.receipts), ...numbers(a.receipts)];
  for (const number of later)
    assert.ok(!given.includes(number), `R-${number} was handed out before`);
  assert.equal(new Set(later).size, later.length, "no number handed out twice after the restore");
  assert.ok(Math.max(...later) < 2 ** 53);
});
