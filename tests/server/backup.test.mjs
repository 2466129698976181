// The shipped backup script on a live server, and the restore drill of the README: the newest N
// dated backups stay, a backup restores, and after the start with --after-restore a device that
// synced before pulls everything again and pushes back what the backup lacks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { BACKEND, psql, ok, pullAll, startServer, sync } from "./harness.mjs";
import { ROOT, tempFolder } from "../helpers.mjs";

const SCRIPT = path.join(ROOT, "deploy/torvane-backup");

// Yields the name of the backup made.
function backup(database, folder, keep = 2) {
  const out = execFileSync(SCRIPT, ["--db", database.url, "--to", folder, "--keep", String(keep)], {
    encoding: "utf8",
    timeout: 60000,
  });
  return path.basename(out.match(/wrote (\S+)/)[1]);
}

// Puts a backup in place of the database, the server stopped.
function restore(database, file) {
  if (BACKEND === "sqlite") {
    fs.copyFileSync(file, database.file);
    for (const companion of ["-wal", "-shm"]) fs.rmSync(database.file + companion, { force: true });
    return;
  }
  const name = new URL(database.url).pathname.slice(1);
  psql("postgres", `DROP DATABASE ${name}`);
  psql("postgres", `CREATE DATABASE ${name}`);
  execFileSync("pg_restore", ["--no-owner", "-d", database.url, file], { timeout: 60000 });
}

const member = (id) => ({ coll: "members", rid: id, data: { id, name: `عضو ${id}`, classId: "" } });

test("dated backups of a running server keep the newest, and one restores with devices catching up", async (t) => {
  let server = await startServer();
  t.after(() => server.stop());
  const created = await ok(server, "/new", { name: "كنيسة", adminName: "الأمين", pin: "2468" });
  await sync(server, created.token, "dleader", [member("m1")]);
  const folder = tempFolder("backups");

  const made = [];
  for (let run = 0; run < 3; run += 1) made.push(backup(server.database, folder));
  assert.deepEqual([...made].sort(), made, "names sort by time");
  for (const name of made)
    assert.match(name, /^torvane-\d{4}-\d\d-\d\dT\d{6}\.\d{9}Z\.(sqlite|dump)$/);
  const kept = fs.readdirSync(folder).sort();
  assert.deepEqual(kept, made.slice(1), "the newest two stay");

  // After the backup: a member added, a device that has synced it.
  const before = await sync(server, created.token, "dleader", [member("m2")]);
  await server.stop();
  restore(server.database, path.join(folder, kept[1]));
  server = await startServer({ database: server.database, args: ["--after-restore"] });

  const answer = await sync(server, created.token, "dleader", [], before.rev);
  assert.notEqual(answer.epoch, before.epoch);
  // The device hears of the new epoch, pulls everything and sends back what the backup lacks.
  let { state } = await pullAll(server, created.token, "dleader", 0);
  assert.deepEqual([...state.keys()].sort(), ["members/m1"]);
  await sync(server, created.token, "dleader", [member("m2")], answer.rev);
  ({ state } = await pullAll(server, created.token, "dother", 0));
  assert.deepEqual([...state.keys()].sort(), ["members/m1", "members/m2"]);
});

test("the backup script refuses what it cannot do and leaves no half backup", () => {
  const folder = tempFolder("backups-bad");
  for (const args of [
    [],
    ["--db", "mysql://x", "--to", folder],
    ["--db", "sqlite:/x", "--to", folder, "--keep", "0"],
  ]) {
    assert.throws(() => execFileSync(SCRIPT, args, { stdio: "pipe" }), /status 2|Command failed/);
  }
  assert.throws(() =>
    execFileSync(
      SCRIPT,
      ["--db", `sqlite:${path.join(folder, "none", "missing.sqlite")}`, "--to", folder],
      { stdio: "pipe" },
    ),
  );
  assert.deepEqual(fs.readdirSync(folder), []);
});
