// A full disk: the database's files lie on a small file system that the test fills up. Reads
// keep working, pushes and other writes answer storage_full, and once space returns everything
// works again with nothing lost. Needs root, to mount the small file system.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { openSync, writeSync, closeSync, rmSync } from "node:fs";
import { join } from "node:path";
import {
  startServer,
  newDatabase,
  psql,
  ok,
  serviceWithRoles,
  sync,
  pullAll,
  uniqueId,
  BACKEND,
} from "./harness.mjs";
import { tempFolder } from "../helpers.mjs";

const isRoot = process.getuid && process.getuid() === 0;

// A tmpfs of `megabytes`, unmounted when the test process ends.
function smallFileSystem(megabytes, owner) {
  const dir = tempFolder("full-disk");
  const options = [`size=${megabytes}m`, "mode=0700"];
  if (owner) options.push(`uid=${owner}`, `gid=${owner}`);
  execFileSync("mount", ["-t", "tmpfs", "-o", options.join(","), "tmpfs", dir]);
  process.on("exit", () => execFileSync("umount", ["-l", dir]));
  return dir;
}

// The database under test, with its files on the small file system.
function databaseOnSmallDisk() {
  if (BACKEND === "sqlite") {
    const dir = smallFileSystem(24);
    const file = join(dir, "torvane.sqlite");
    return { dir, database: { url: `sqlite:${file}`, file } };
  }
  const postgres = execFileSync("id", ["-u", "postgres"], { encoding: "utf8" }).trim();
  const dir = smallFileSystem(24, postgres);
  const database = newDatabase();
  const name = new URL(database.url).pathname.slice(1);
  const space = `ts_${name}`;
  psql("postgres", `CREATE TABLESPACE ${space} LOCATION '${dir}'`);
  psql("postgres", `ALTER DATABASE ${name} SET TABLESPACE ${space}`);
  return { dir, database };
}

// Writes a file until the file system refuses; yields a way to give the space back.
function fill(dir) {
  const path = join(dir, "filler");
  const fd = openSync(path, "w");
  for (const size of [1 << 20, 1 << 16, 1 << 12, 512]) {
    const chunk = Buffer.alloc(size, 1);
    try {
      for (;;) writeSync(fd, chunk);
    } catch (error) {
      if (error.code !== "ENOSPC") throw error;
    }
  }
  closeSync(fd);
  return () => rmSync(path);
}

const members = (count, size) =>
  Array.from({ length: count }, (_, i) => {
    const data = { id: uniqueId(`m${i}-`), name: `عضو ${i}`, classId: "", notes: "ن".repeat(size) };
    return { coll: "members", rid: data.id, data };
  });

test(
  "on a full disk reads go on, writes answer storage_full, and all recovers when space returns",
  { skip: !isRoot && "mounting a small file system needs root" },
  async () => {
    const { dir, database } = databaseOnSmallDisk();
    const server = await startServer({ database, args: ["--threads", "4", "--trust-proxy"] });
    try {
      const svc = await serviceWithRoles(server);
      const before = members(20, 200);
      await sync(server, svc.admin.token, "dadmin", before);
      const request = await ok(server, "/register", {
        code: svc.code,
        name: "طالب",
        phone: "0100",
        classId: svc.classes.a.id,
        pin: "1234",
      });
      const freeSpace = fill(dir);

      // Reads: each must answer as usual, also the first pull of a device never seen before.
      const reads = [
        ["/accounts", { code: svc.code }],
        ["/classes", { code: svc.code }],
        ["/peers", { token: svc.admin.token }],
        ["/account/list", { token: svc.admin.token }],
        ["/requests/list", { token: svc.admin.token }],
        ["/register/status", { requestId: request.requestId, reqToken: request.reqToken }],
      ];
      for (const [path, body] of reads) await ok(server, path, body);
      // The leader's token serves the device it synced on; the others' first sync is on a new one.
      for (const who of ["admin", "stage", "servant"]) {
        const device = who === "admin" ? "dadmin" : uniqueId(`d-new-${who}`);
        const { state } = await pullAll(server, svc[who].token, device);
        assert.ok(state.size > 0, `${who}'s first pull`);
      }
      const { state: leaderView } = await pullAll(server, svc.admin.token, "dadmin");
      for (const row of before) assert.ok(leaderView.get(`members/${row.rid}`), "kept");
      // Look-ups that miss are still answered, and still limited, when they cannot be recorded.
      const from = { "x-forwarded-for": "10.30.0.1" };
      for (let i = 0; i < 30; i += 1) {
        const miss = await server.call(
          "/accounts",
          { code: `QW${String(i).padStart(6, "0")}` },
          from,
        );
        assert.equal(miss.body.error, "code_not_found", `miss ${i + 1}`);
      }
      const limited = await server.call("/accounts", { code: svc.code }, from);
      assert.equal(limited.body.error, "too_many_tries");

      // Writes: a push that needs room answers a clear error; others answer it or succeed.
      const later = members(200, 2000);
      const push = await server.call("/sync", {
        token: svc.admin.token,
        deviceId: "dadmin",
        label: "x",
        cursor: 0,
        changes: later,
      });
      assert.deepEqual([push.status, push.body.error], [507, "storage_full"]);
      const writes = [
        ["/login", { code: svc.code, accountId: svc.servant.account.id, pin: svc.servant.pin }],
        ["/new", { name: "x", adminName: "x", pin: "1234" }],
      ];
      for (const [path, body] of writes) {
        const answer = await server.call(path, body);
        assert.ok(answer.body.ok || answer.body.error === "storage_full", path);
      }

      freeSpace();
      const again = await sync(server, svc.admin.token, "dadmin", later);
      assert.equal(again.rejected, 0);
      const { state } = await pullAll(server, svc.admin.token, uniqueId("d-after"));
      for (const row of [...before, ...later])
        assert.deepEqual(state.get(`members/${row.rid}`).data, row.data, "nothing lost");
      await ok(server, "/login", {
        code: svc.code,
        accountId: svc.servant.account.id,
        pin: svc.servant.pin,
      });
    } finally {
      await server.stop();
      if (BACKEND === "postgresql") {
        const name = new URL(database.url).pathname.slice(1);
        psql("postgres", `DROP DATABASE ${name}`);
        psql("postgres", `DROP TABLESPACE ts_${name}`);
      }
    }
  },
);
