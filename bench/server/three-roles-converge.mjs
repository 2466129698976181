// 100 devices of one service in all three roles (leaders, stage leaders, servants), each syncing
// back to back for a while: every round pushes two changes inside the device's scope and pulls
// until nothing is left. Prints rounds and requests per second with p50/p99 of a round, on
// SQLite and on PostgreSQL, then checks that every device converged: its state, built only from
// what it pulled, equals a fresh full pull of its account.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/three-roles-converge.mjs [seconds]
//
// TORVANE_BENCH_BACKENDS=sqlite,postgresql picks the engines; TORVANE_BENCH_SERVER_ARGS adds
// server options; TORVANE_BENCH_PG_SETTINGS adds PostgreSQL settings ("-c name=value", comma
// separated); TORVANE_BENCH_PG_PROFILE=1 prints where PostgreSQL's time went per statement, and
// TORVANE_BENCH_PG_EXPLAIN=FILE runs a psql file (EXPLAIN ANALYZE ...) against the data afterwards.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { Agent } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCluster } from "../../tests/server/postgres.mjs";
import { ok, percentile } from "./support.mjs";

const SERVER = process.env.TORVANE_SERVER;
if (!SERVER) throw new Error("TORVANE_SERVER must name the server binary");
const SECONDS = Number(process.argv[2] || 60);
const BACKENDS = (process.env.TORVANE_BENCH_BACKENDS || "sqlite,postgresql").split(",");
const EXTRA_ARGS = (process.env.TORVANE_BENCH_SERVER_ARGS || "").split(" ").filter(Boolean);
// The load comes from one address.
const CAPS = ["--connections-per-address", "100000", "--new-per-address", "100000"];

const STAGES = ["أولى", "تانية"];
const CLASSES_PER_STAGE = 5;
const MEMBERS_PER_CLASS = 40;
const DEVICES = { admin: 10, stage: 20, servant: 70 };
const SUNDAY = "مدارس أحد";

function startServer(db) {
  return new Promise((resolve, reject) => {
    const child = spawn(SERVER, ["--listen", "127.0.0.1:0", "--db", db, ...CAPS, ...EXTRA_ARGS], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    const timer = setTimeout(() => reject(new Error("server did not start")), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+)/);
      if (match) {
        clearTimeout(timer);
        resolve({ child, port: Number(match[1]) });
      }
    });
    child.on("exit", (code) => reject(new Error(`server exited ${code}`)));
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => server.child.kill("SIGKILL"), 10000);
    server.child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    server.child.kill("SIGTERM");
  });
}

// Kept-alive connections, one or more per device, as a browser keeps them.
const agent = new Agent({ keepAlive: true, maxSockets: 256 });
const post = (server, path, body) => ok(server, path, body, { agent });

const classId = (stage, index) => `cl-${stage}-${index}`;
const memberId = (cls, index) => `m-${cls}-${index}`;

// The service: classes in two stages, members in each class, a Sunday-school meeting per class,
// a shared meeting, servants and families; accounts for each role.
async function prepare(server) {
  const created = await post(server, "/new", { name: "خدمة", adminName: "أمين", pin: "1234" });
  const admin = created.token;
  const rows = [];
  const classes = [];
  STAGES.forEach((stage, s) => {
    for (let c = 0; c < CLASSES_PER_STAGE; c += 1) {
      const id = classId(s, c);
      classes.push({ id, stage });
      rows.push({ coll: "classes", rid: id, data: { id, name: `فصل ${c}`, stage } });
      for (let m = 0; m < MEMBERS_PER_CLASS; m += 1) {
        const data = { id: memberId(id, m), name: `عضو ${m}`, classId: id, notes: "" };
        rows.push({ coll: "members", rid: data.id, data });
      }
      const meeting = { id: `mt-${id}`, type: SUNDAY, groupId: id, date: "2026-12-27", att: {} };
      rows.push({ coll: "meetings", rid: meeting.id, data: meeting });
    }
  });
  rows.push({
    coll: "meetings",
    rid: "mt-shared",
    data: { id: "mt-shared", type: "قداس", groupId: "", date: "2026-12-27", att: {} },
  });
  for (let i = 0; i < 20; i += 1)
    rows.push({ coll: "servants", rid: `sv-${i}`, data: { id: `sv-${i}`, name: `خادم ${i}` } });
  await post(server, "/sync", {
    token: admin,
    deviceId: "seed",
    label: "seed",
    cursor: 0,
    changes: rows,
  });

  const accounts = { admin: [{ id: created.account.id, classes: classes.map((c) => c.id) }] };
  accounts.stage = [];
  for (const [s, stage] of STAGES.entries()) {
    const saved = await post(server, "/account/save", {
      token: admin,
      id: "",
      name: `أمين ${stage}`,
      role: "stage",
      stage,
      classes: [],
      servantId: "",
      pin: "1234",
    });
    accounts.stage.push({
      id: saved.account.id,
      classes: classes.filter((c) => c.stage === STAGES[s]).map((c) => c.id),
    });
  }
  accounts.servant = [];
  for (const cls of classes) {
    const saved = await post(server, "/account/save", {
      token: admin,
      id: "",
      name: `خادم ${cls.id}`,
      role: "servant",
      stage: "",
      classes: [cls.id],
      servantId: "",
      pin: "1234",
    });
    accounts.servant.push({ id: saved.account.id, classes: [cls.id] });
  }

  const devices = [];
  for (const [role, count] of Object.entries(DEVICES)) {
    for (let d = 0; d < count; d += 1) {
      const account = accounts[role][d % accounts[role].length];
      const login = await post(server, "/login", {
        code: created.code,
        accountId: account.id,
        pin: "1234",
      });
      devices.push({
        role,
        id: `dev-${role}-${d}`,
        slot: d,
        account,
        token: login.token,
        cursor: 0,
        state: new Map(),
      });
    }
  }
  await Promise.all(devices.map((device) => pullUntilDone(server, device, [])));
  return devices;
}

function apply(device, rows) {
  for (const row of rows) {
    const key = `${row.coll}/${row.rid}`;
    if (row.del) device.state.delete(key);
    else device.state.set(key, row.data);
  }
}

// One sync run as the client makes it: the push, then pulls while the server says more.
async function pullUntilDone(server, device, changes) {
  let requests = 0;
  for (let round = 0; round < 1000; round += 1) {
    const answer = await post(server, "/sync", {
      token: device.token,
      deviceId: device.id,
      label: "bench",
      cursor: device.cursor,
      changes: round === 0 ? changes : [],
    });
    requests += 1;
    apply(device, answer.changes);
    if (answer.rev) device.cursor = answer.rev;
    if (!answer.more) break;
  }
  return requests;
}

// Two changes inside the device's scope: a member's notes and a mark in a meeting.
function changesFor(device, round) {
  const classes = device.account.classes;
  const cls = classes[(device.slot + round) % classes.length];
  const member = memberId(cls, (device.slot * 7 + round) % MEMBERS_PER_CLASS);
  const notes = { id: member, name: "عضو", classId: cls, notes: `${device.id} ${round}` };
  const meetingId = device.role === "servant" ? `mt-${cls}` : "mt-shared";
  const meeting = device.state.get(`meetings/${meetingId}`) || {
    id: meetingId,
    type: SUNDAY,
    groupId: cls,
    att: {},
  };
  const att = { ...(meeting.att || {}), [member]: round % 2 ? "p" : "a" };
  return [
    { coll: "members", rid: member, data: notes },
    { coll: "meetings", rid: meetingId, data: { ...meeting, att } },
  ];
}

async function measure(server, devices, seconds) {
  const latencies = [];
  let requests = 0;
  const end = Date.now() + seconds * 1000;
  await Promise.all(
    devices.map(async (device) => {
      for (let round = 1; Date.now() < end; round += 1) {
        const started = performance.now();
        const sent = await pullUntilDone(server, device, changesFor(device, round));
        requests += sent;
        latencies.push(performance.now() - started);
      }
    }),
  );
  return {
    rounds: latencies.length / seconds,
    requests: requests / seconds,
    p50: percentile(latencies, 50),
    p99: percentile(latencies, 99),
  };
}

// Every device's state, made only from what it pulled, against a fresh pull of its account.
async function converged(server, devices) {
  const fresh = new Map();
  let differing = 0;
  for (const device of devices) {
    await pullUntilDone(server, device, []);
    if (!fresh.has(device.account.id)) {
      const probe = { ...device, id: `probe-${device.account.id}`, cursor: 0, state: new Map() };
      await pullUntilDone(server, probe, []);
      fresh.set(device.account.id, probe.state);
    }
    const want = fresh.get(device.account.id);
    const same =
      want.size === device.state.size &&
      [...want].every(
        ([key, data]) => JSON.stringify(device.state.get(key)) === JSON.stringify(data),
      );
    if (!same) differing += 1;
  }
  return differing;
}

function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

async function run(name, db) {
  const server = await startServer(db);
  try {
    const devices = await prepare(server);
    const cpu = cpuMs(server.child.pid);
    const result = await measure(server, devices, SECONDS);
    const cpuPerRound = (cpuMs(server.child.pid) - cpu) / (result.rounds * SECONDS);
    const differing = await converged(server, devices);
    console.log(
      `${name.padEnd(10)} ${devices.length} devices (${Object.entries(DEVICES)
        .map(([role, count]) => `${count} ${role}`)
        .join(", ")}), ${SECONDS} s back to back: ${result.rounds.toFixed(0)} rounds/s ` +
        `(${result.requests.toFixed(0)} syncs/s), round p50 ${result.p50.toFixed(1)} ms, ` +
        `p99 ${result.p99.toFixed(1)} ms, server CPU ${cpuPerRound.toFixed(2)} ms/round, ` +
        `${differing ? `${differing} devices NOT converged` : "all converged"}`,
    );
    return { ...result, differing };
  } finally {
    await stopServer(server);
  }
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "torvane-bench-"));
  let cluster = null;
  try {
    if (BACKENDS.includes("sqlite")) await run("sqlite", `sqlite:${join(dir, "bench.sqlite")}`);
    if (BACKENDS.includes("postgresql")) {
      const profile = Boolean(process.env.TORVANE_BENCH_PG_PROFILE);
      cluster = await startCluster([
        "-c max_connections=200",
        ...(process.env.TORVANE_BENCH_PG_SETTINGS || "").split(",").filter(Boolean),
        ...(profile
          ? ["-c shared_preload_libraries=pg_stat_statements", "-c track_io_timing=on"]
          : []),
      ]);
      const target = ["-h", cluster.host, "-p", String(cluster.port), "-U", "postgres"];
      const psql = (database, ...args) =>
        execFileSync("psql", [...target, "-d", database, ...args], { encoding: "utf8" });
      psql("postgres", "-q", "-c", "CREATE DATABASE bench");
      if (profile) psql("bench", "-c", "CREATE EXTENSION pg_stat_statements");
      await run("postgresql", `postgresql://postgres@${cluster.host}:${cluster.port}/bench`);
      // A file of EXPLAIN statements to run against the data the load left.
      if (process.env.TORVANE_BENCH_PG_EXPLAIN)
        console.log(psql("bench", "-f", process.env.TORVANE_BENCH_PG_EXPLAIN));
      // Where the database's time went, statement by statement.
      if (profile)
        console.log(
          psql(
            "bench",
            "-c",
            "SELECT calls, round(total_exec_time) AS total_ms, round(mean_exec_time::numeric, 3) AS mean_ms, " +
              "left(regexp_replace(query, '\\s+', ' ', 'g'), 110) AS query FROM pg_stat_statements " +
              "ORDER BY total_exec_time DESC LIMIT 15",
          ),
        );
    }
  } finally {
    if (cluster) cluster.stop();
    rmSync(dir, { recursive: true, force: true });
    agent.destroy();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
