// A database restored from a backup holds older revisions than the devices' cursors. Restored
// by the documented procedure it starts a new epoch, and a device whose cursor came from another
// epoch (or lies beyond every revision the service has) pulls everything again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync } from "node:fs";
import { startServer, newDatabase, ok, sync, pullAll, uniqueId, BACKEND } from "./harness.mjs";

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

test("after a restore, devices with cursors from before it pull everything again", async () => {
  const database = newDatabase();
  const started = [];
  const start = async (args = []) => {
    const server = await startServer({ database, args });
    started.push(server);
    return server;
  };
  try {
    await story(start);
  } finally {
    await Promise.all(started.map((server) => server.stop()));
  }
});

async function story(start) {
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
  // New writes after the restore reuse revisions that the devices' cursors already passed, and
  // go beyond them, so that only the epoch tells the old cursors apart.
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
}
