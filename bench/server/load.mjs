// Load generator for torvane-server: simulated devices that sync concurrently, each round pushing
// a few changed records and pulling what is new, on SQLite and on PostgreSQL in one run. Also the
// first push of a 10,000-record service against inserting the same rows straight into the database.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/load.mjs [seconds]
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sleep } from "../../tests/helpers.mjs";
import { startCluster } from "../../tests/server/postgres.mjs";
import { startServer, ONE_ADDRESS_CAPS } from "./support.mjs";

const SERVER = process.env.TORVANE_SERVER;
if (!SERVER) throw new Error("TORVANE_SERVER must name the server binary");
const SECONDS = Number(process.argv[2] || 8);
const BACKENDS = (process.env.TORVANE_BENCH_BACKENDS || "sqlite,postgresql").split(",");
const EXTRA_ARGS = (process.env.TORVANE_BENCH_SERVER_ARGS || "").split(" ").filter(Boolean);
const DEVICES_PER_SERVICE = 10;
const MEMBERS_PER_SERVICE = 200;

async function post(base, path, body) {
  const response = await fetch(base + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  // Logins all at once find the PIN hashing places full; a device tries again a moment later.
  if (answer.error === "busy") {
    await new Promise((resolve) => setTimeout(resolve, 50));
    return post(base, path, body);
  }
  if (!answer.ok) throw new Error(`${path}: ${JSON.stringify(answer)}`);
  return answer;
}

const member = (service, index, round = 0) => ({
  id: `m-${service}-${index}`,
  name: `عضو رقم ${index}`,
  phone: "01001234567",
  classId: `cl-${service}-${index % 5}`,
  familyId: "",
  birth: "2012-03-04",
  notes: `round ${round}`,
  at: 1767000000000 + index,
});

async function prepareServices(base, devices) {
  const services = [];
  for (let s = 0; s < devices / DEVICES_PER_SERVICE; s += 1) {
    const created = await post(base, "/new", { name: `خدمة ${s}`, adminName: "أمين", pin: "1234" });
    const rows = [];
    for (let c = 0; c < 5; c += 1)
      rows.push({
        coll: "classes",
        rid: `cl-${s}-${c}`,
        data: { id: `cl-${s}-${c}`, name: `فصل ${c}`, stage: "أولى" },
      });
    for (let i = 0; i < MEMBERS_PER_SERVICE; i += 1)
      rows.push({ coll: "members", rid: member(s, i).id, data: member(s, i) });
    await post(base, "/sync", {
      token: created.token,
      deviceId: `seed-${s}`,
      label: "seed",
      cursor: 0,
      changes: rows,
    });
    services.push({ index: s, code: created.code, account: created.account.id });
  }
  // Each device logs in on its own, as real devices do.
  const devices_ = [];
  for (const service of services) {
    const logins = await Promise.all(
      Array.from({ length: DEVICES_PER_SERVICE }, () =>
        post(base, "/login", { code: service.code, accountId: service.account, pin: "1234" }),
      ),
    );
    logins.forEach((login, d) =>
      devices_.push({
        service: service.index,
        id: `dev-${service.index}-${d}`,
        slot: d,
        token: login.token,
        cursor: 0,
      }),
    );
  }
  // Bring every device up to date before measuring.
  await Promise.all(
    devices_.map(async (device) => {
      for (;;) {
        const answer = await post(base, "/sync", {
          token: device.token,
          deviceId: device.id,
          label: "bench",
          cursor: device.cursor,
          changes: [],
        });
        device.cursor = answer.rev;
        if (!answer.more) break;
      }
    }),
  );
  return devices_;
}

// CPU time the server process has used so far, in milliseconds (Linux /proc).
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Without a rate every device syncs back to back (the most the server does); with one, the devices
// together offer that many rounds per second, each at its own steady pace.
async function measure(base, devices, seconds, rate = 0) {
  const latencies = [];
  let errors = 0;
  let rounds = 0;
  const start = Date.now();
  const end = start + seconds * 1000;
  const interval = rate ? (devices.length / rate) * 1000 : 0;
  await Promise.all(
    devices.map(async (device, index) => {
      let round = 0;
      const offset = interval ? (index / devices.length) * interval : 0;
      while (Date.now() < end) {
        if (interval) {
          const due = start + offset + round * interval;
          if (due > Date.now()) await sleep(due - Date.now());
          if (Date.now() >= end) break;
        }
        round += 1;
        // A few changes of records this device looks after, then the pull of what others changed.
        const changes = [0, 1].map((k) => {
          const data = member(
            device.service,
            (device.slot * 20 + round * 2 + k) % MEMBERS_PER_SERVICE,
            `${device.id}-${round}`,
          );
          return { coll: "members", rid: data.id, data };
        });
        const started = performance.now();
        try {
          let answer = await post(base, "/sync", {
            token: device.token,
            deviceId: device.id,
            label: "bench",
            cursor: device.cursor,
            changes,
          });
          device.cursor = answer.rev;
          while (answer.more) {
            answer = await post(base, "/sync", {
              token: device.token,
              deviceId: device.id,
              label: "bench",
              cursor: device.cursor,
              changes: [],
            });
            device.cursor = answer.rev;
          }
          latencies.push(performance.now() - started);
          rounds += 1;
        } catch {
          errors += 1;
        }
      }
    }),
  );
  latencies.sort((a, b) => a - b);
  return {
    rounds,
    perSecond: rounds / seconds,
    p50: percentile(latencies, 50),
    p99: percentile(latencies, 99),
    errors,
  };
}

function sqlText(text) {
  return `'${String(text).replace(/'/g, "''")}'`;
}

// The same 10,000 member rows, once through /sync and once as plain INSERTs in one transaction.
async function firstPush(base, raw) {
  const created = await post(base, "/new", { name: "كبيرة", adminName: "أمين", pin: "1234" });
  const rows = Array.from({ length: 10000 }, (_, i) => {
    const data = member(90000, i);
    return { coll: "members", rid: data.id, data };
  });
  const started = performance.now();
  const answer = await post(base, "/sync", {
    token: created.token,
    deviceId: "first",
    label: "bench",
    cursor: 0,
    changes: rows,
  });
  const pushMs = performance.now() - started;
  if (answer.rejected) throw new Error("rows were refused");

  const church = `raw-${Date.now()}`;
  const lines = [
    `INSERT INTO churches (id, code, name, rev, created) VALUES (${sqlText(church)}, ${sqlText(church.slice(-8))}, 'raw', 0, 0);`,
  ];
  rows.forEach((row, i) => {
    lines.push(
      `INSERT INTO records (church, coll, rid, rev, deleted, data, scope, member) VALUES (${sqlText(church)}, 'members', ${sqlText(row.rid)}, ${i + 1}, 0, ${sqlText(JSON.stringify(row.data))}, ${sqlText(row.data.classId)}, '');`,
    );
  });
  const rawMs = raw(lines.join("\n"));
  return { pushMs, rawMs, ratio: pushMs / rawMs };
}

async function runBackend(name, db, raw) {
  const results = [];
  for (const count of [50, 200]) {
    const server = await startServer([...ONE_ADDRESS_CAPS, ...EXTRA_ARGS], { database: db() });
    try {
      const devices = await prepareServices(server.base, count);
      await measure(server.base, devices.slice(0, Math.min(devices.length, 20)), 1); // warm-up
      for (const rate of [0, 1000]) {
        const cpuBefore = cpuMs(server.child.pid);
        const result = await measure(server.base, devices, SECONDS, rate);
        result.serverCpuPerRound =
          (cpuMs(server.child.pid) - cpuBefore) / Math.max(1, result.rounds);
        results.push({ backend: name, devices: count, offered: rate || "max", ...result });
        const mode = rate ? `paced at ${rate}/s` : "back to back";
        console.log(
          `${name.padEnd(10)} ${String(count).padStart(3)} devices, ${mode.padEnd(16)}: ${result.perSecond.toFixed(0)} rounds/s, p50 ${result.p50.toFixed(1)} ms, p99 ${result.p99.toFixed(1)} ms, errors ${result.errors}, server CPU ${result.serverCpuPerRound.toFixed(2)} ms/round`,
        );
      }
    } finally {
      await server.stop();
    }
  }
  const server = await startServer([...ONE_ADDRESS_CAPS, ...EXTRA_ARGS], { database: db() });
  try {
    const push = await firstPush(server.base, raw);
    console.log(
      `${name.padEnd(10)} first push of 10,000 records: ${push.pushMs.toFixed(0)} ms; raw insert ${push.rawMs.toFixed(0)} ms; ratio ${push.ratio.toFixed(2)}`,
    );
    results.push({ backend: name, firstPush: push });
  } finally {
    await server.stop();
  }
  return results;
}

function timed(fn) {
  const started = performance.now();
  fn();
  return performance.now() - started;
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "torvane-bench-"));
  let cluster = null;
  try {
    let n = 0;
    const sqliteFile = () => join(dir, `bench-${n}.sqlite`);
    if (BACKENDS.includes("sqlite"))
      await runBackend(
        "sqlite",
        () => {
          n += 1;
          return `sqlite:${sqliteFile()}`;
        },
        (sql) => {
          const script = join(dir, "raw.sql");
          writeFileSync(script, `BEGIN;\n${sql}\nCOMMIT;\n`);
          return timed(() =>
            execFileSync("sqlite3", [
              "-cmd",
              "PRAGMA synchronous=FULL",
              sqliteFile(),
              `.read ${script}`,
            ]),
          );
        },
      );

    if (!BACKENDS.includes("postgresql")) return;
    cluster = await startCluster(["-c max_connections=200"]);
    let database = "";
    const pg = (db, sql) =>
      execFileSync("psql", [
        "-h",
        cluster.host,
        "-p",
        String(cluster.port),
        "-U",
        "postgres",
        "-d",
        db,
        "-v",
        "ON_ERROR_STOP=1",
        "-q",
        "-c",
        sql,
      ]);
    await runBackend(
      "postgresql",
      () => {
        n += 1;
        database = `bench_${n}`;
        pg("postgres", `CREATE DATABASE ${database}`);
        return `postgresql://postgres@${cluster.host}:${cluster.port}/${database}`;
      },
      (sql) => {
        const script = join(dir, "raw.sql");
        writeFileSync(script, sql);
        return timed(() =>
          execFileSync("psql", [
            "-h",
            cluster.host,
            "-p",
            String(cluster.port),
            "-U",
            "postgres",
            "-d",
            database,
            "-q",
            "-1",
            "-v",
            "ON_ERROR_STOP=1",
            "-f",
            script,
          ]),
        );
      },
    );
  } finally {
    if (cluster) cluster.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
