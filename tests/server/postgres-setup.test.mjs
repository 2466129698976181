// The README's PostgreSQL steps, run as written on a fresh cluster: a role that owns its database,
// a server that starts as that role, and a dump and restore as that role that the server then
// serves after its one start with --after-restore. Runs on the PostgreSQL pass only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { BACKEND, ok, psql, startServer, sync, pullAll } from "./harness.mjs";
import { startCluster } from "./postgres.mjs";
import { ROOT, tempFolder } from "../helpers.mjs";

const skip = BACKEND !== "postgresql" && "the README's PostgreSQL steps run on the PostgreSQL pass";

// The commands of a README block marked `<!-- NAME: ... -->`.
function readmeSteps(name) {
  const readme = fs.readFileSync(path.join(ROOT, "README.md"), "utf8");
  const block = readme.match(new RegExp(`<!-- ${name}:[^>]*-->\\s*\`\`\`sh\\n([\\s\\S]*?)\`\`\``));
  assert.ok(block, `README has a block marked ${name}`);
  return block[1].trim().split("\n");
}

// Runs README steps against the cluster: `sudo -u ROLE` connects as that role (the test cluster
// trusts loopback callers, where Debian's peer authentication would check the system user), the
// socket folder and the data folder are the test's own, and systemctl lines are given to `service`.
async function runSteps(lines, { cluster, folder, service }) {
  for (const line of lines) {
    const systemctl = line.match(/^systemctl (\S+) (\S+)$/);
    if (systemctl) {
      await service(systemctl[1], systemctl[2]);
      continue;
    }
    const sudo = line.match(/^sudo -u (\S+) (.*)$/);
    assert.ok(sudo, `a step the test knows how to run: ${line}`);
    const command = sudo[2]
      .replaceAll("-h /run/postgresql", `-h ${cluster.host} -p ${cluster.port}`)
      .replaceAll(
        "/var/lib/torvane/torvane-$(date +%F).dump",
        path.join(folder, "torvane-DATE.dump"),
      )
      .replaceAll("/var/lib/torvane/torvane-DATE.dump", path.join(folder, "torvane-DATE.dump"));
    execFileSync("bash", ["-c", command], {
      env: { ...process.env, PGUSER: sudo[1], PGHOST: cluster.host, PGPORT: String(cluster.port) },
      stdio: ["ignore", "pipe", "pipe"],
      timeout: 60000,
    });
  }
}

test("the README's PostgreSQL setup, backup and restore work as written", { skip }, async (t) => {
  const cluster = await startCluster();
  t.after(() => cluster.stop());
  const folder = tempFolder("pg-setup");
  const database = { url: `postgresql://torvane@${cluster.host}:${cluster.port}/torvane` };
  const context = { cluster, folder, service: async () => {} };

  await runSteps(readmeSteps("postgresql-setup"), context);
  let server = await startServer({ database });
  const created = await ok(server, "/new", { name: "كنيسة", adminName: "الأمين", pin: "2468" });
  const member = { id: "m1", name: "مريم", classId: "" };
  const before = await sync(server, created.token, "d1", [
    { coll: "members", rid: "m1", data: member },
  ]);

  // The unit passes $TORVANE_RESTORE on, so the start between set- and unset-environment is the
  // one with --after-restore.
  let afterRestore = false;
  context.service = async (action, what) => {
    if (action === "set-environment") afterRestore = what === "TORVANE_RESTORE=--after-restore";
    else if (action === "unset-environment")
      afterRestore = afterRestore && what !== "TORVANE_RESTORE";
    else if (action === "stop" && what === "torvane-server") await server.stop();
    else if (action === "start" && what === "torvane-server")
      server = await startServer({ database, args: afterRestore ? ["--after-restore"] : [] });
    else assert.fail(`systemctl ${action} ${what}`);
  };
  await runSteps(readmeSteps("postgresql-backup"), context);
  t.after(() => server.stop());

  const { state, last } = await pullAll(server, created.token, "d2");
  assert.deepEqual(state.get("members/m1")?.data, member);
  assert.notEqual(last.epoch, before.epoch, "the start after the restore began a new epoch");
  const unit = fs.readFileSync(path.join(ROOT, "deploy/torvane-server.service"), "utf8");
  assert.match(unit, /^ExecStart=\S+ \$TORVANE_RESTORE /m);
});

test(
  "a role that may not create tables is told what to grant, and needs no such right once the schema is there",
  { skip },
  async (t) => {
    const cluster = await startCluster();
    t.after(() => cluster.stop());
    const sql = (statement, database = "postgres") => psql(database, statement, cluster);
    sql("CREATE ROLE worker LOGIN");
    sql("CREATE DATABASE shared");
    const database = { url: `postgresql://worker@${cluster.host}:${cluster.port}/shared` };
    const refusedStart = await startServer({ database }).then(
      (server) =>
        server
          .stop()
          .then(() => assert.fail("the server started without the right to create its tables")),
      (error) => error,
    );
    assert.match(String(refusedStart), /GRANT CREATE ON SCHEMA public/);

    // The owner makes the schema once; the worker gets rights on the tables only.
    const owner = await startServer({
      database: { url: `postgresql://postgres@${cluster.host}:${cluster.port}/shared` },
    });
    await owner.stop();
    sql("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO worker", "shared");
    const server = await startServer({ database });
    t.after(() => server.stop());
    await ok(server, "/new", { name: "كنيسة", adminName: "الأمين", pin: "2468" });
  },
);
