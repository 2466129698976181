// Several server processes on one PostgreSQL, on a load of many services: 10 services of 100
// devices in three roles (as tests/server/fleet.mjs makes them), each device bound to one process
// and syncing back to back. For 1, 2 and 4 processes (and one process on SQLite, the same load)
// prints rounds per second, p50/p95 of a round, the 5xx answers, the CPU each server process and
// PostgreSQL used, and whether every device converged; then each figure beside its target.
// PostgreSQL runs as it is shipped (fsync and synchronous commits on).
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/many-processes.mjs [seconds]
//
// TORVANE_BENCH_PROCESSES=1,2,4 picks the process counts; TORVANE_BENCH_DEVICES=10 gives each
// service 10 devices; TORVANE_BENCH_SERVER_ARGS adds server options.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { Agent } from "node:http";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { cpus } from "node:os";
import { join } from "node:path";
import { startCluster } from "../../tests/server/postgres.mjs";
import { prepareFleet, nextChanges, syncRound, checkFleet } from "../../tests/server/fleet.mjs";
import { startServer, ok, percentile, ONE_ADDRESS_CAPS } from "./support.mjs";

const SECONDS = Number(process.argv[2] || 20);
const PROCESSES = (process.env.TORVANE_BENCH_PROCESSES ?? "1,2,4")
  .split(",")
  .map(Number)
  .filter(Boolean);
const EXTRA_ARGS = (process.env.TORVANE_BENCH_SERVER_ARGS || "").split(" ").filter(Boolean);
const SERVICES = 10;
// Per service: a tenth leaders, a fifth stage leaders, the rest servants.
const PER_SERVICE = Number(process.env.TORVANE_BENCH_DEVICES || 100);
const DEVICES = {
  admin: Math.max(1, Math.round(PER_SERVICE / 10)),
  stage: Math.max(1, Math.round(PER_SERVICE / 5)),
  servant:
    PER_SERVICE -
    Math.max(1, Math.round(PER_SERVICE / 10)) -
    Math.max(1, Math.round(PER_SERVICE / 5)),
};
const THREADS = Number(process.env.TORVANE_BENCH_THREADS || 16);

const ticks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// CPU seconds a process has used so far (user and system).
function cpuOf(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  } catch {
    return 0;
  }
}

// The machine's busy and whole CPU time so far, in seconds: a share of the cores busy with other
// work shows when the cores ran out before the processes measured here did.
function machineCpu() {
  const fields = readFileSync("/proc/stat", "utf8")
    .split("\n")[0]
    .trim()
    .split(/\s+/)
    .slice(1)
    .map(Number);
  const total = fields.slice(0, 8).reduce((sum, value) => sum + value, 0);
  return { busy: (total - fields[3] - fields[4]) / ticks, total: total / ticks };
}

// The cluster's postmaster and its children (the backends, the WAL writer, the checkpointer).
function clusterCpu(cluster) {
  const postmaster = Number(
    readFileSync(join(cluster.dir, "data", "postmaster.pid"), "utf8").split("\n")[0],
  );
  const children = execFileSync("ps", ["-o", "pid=", "--ppid", String(postmaster)], {
    encoding: "utf8",
  })
    .split("\n")
    .map(Number)
    .filter(Boolean);
  return [postmaster, ...children].reduce((sum, pid) => sum + cpuOf(pid), 0);
}

const PROFILE = process.env.TORVANE_BENCH_PG_PROFILE === "1";

function psql(cluster, database, sql) {
  return execFileSync(
    "psql",
    [
      "-h",
      cluster.host,
      "-p",
      String(cluster.port),
      "-U",
      "postgres",
      "-d",
      database,
      "-q",
      "-c",
      sql,
    ],
    { encoding: "utf8" },
  );
}

function createDatabase(cluster, name) {
  psql(cluster, "postgres", `CREATE DATABASE ${name}`);
  if (PROFILE) psql(cluster, name, "CREATE EXTENSION pg_stat_statements");
  return `postgresql://postgres@${cluster.host}:${cluster.port}/${name}`;
}

// With TORVANE_BENCH_PG_PROFILE=1: where PostgreSQL's time went, by statement.
function printProfile(cluster, name) {
  if (!PROFILE) return;
  console.log(
    psql(
      cluster,
      name,
      "SELECT calls, round(total_exec_time::numeric, 0) AS ms, round(mean_exec_time::numeric, 3) AS mean, " +
        "left(regexp_replace(query, '\\s+', ' ', 'g'), 110) AS query FROM pg_stat_statements " +
        "WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database()) " +
        "ORDER BY total_exec_time DESC LIMIT 15",
    ),
  );
}

// A poster for one process: kept-alive connections, as browsers keep them; throws unless ok.
function posterFor(server) {
  const agent = new Agent({ keepAlive: true, maxSockets: 64 });
  return (path, body) => ok(server, path, body, { agent });
}

// The load of some of the services, run in a thread of its own (one thread reading every answer
// would run out of CPU first): prepares them, says "ready", syncs every device back to back from
// "go" until `seconds` are over, says "ran" with its round times, then checks convergence.
async function loadServices({ ports, services, seconds, byService }) {
  const posters = ports.map((port) => posterFor({ port }));
  const count = ports.length;
  const fleets = [];
  for (const s of services)
    fleets.push(await prepareFleet(posters[s % count], { devices: DEVICES, membersPerClass: 20 }));
  // By default a service's devices are spread over the processes, as a proxy that knows
  // nothing of services spreads them; TORVANE_BENCH_BY_SERVICE=1 sends each service to one.
  fleets.forEach((fleet, index) =>
    fleet.devices.forEach((device, d) => {
      device.post = posters[(byService ? services[index] : services[index] + d) % count];
    }),
  );
  const devices = fleets.flatMap((fleet) => fleet.devices);
  // Every device starts from a full first pull.
  await Promise.all(devices.map((device) => syncRound(device.post, device)));
  await new Promise((resolve) => {
    parentPort.once("message", resolve);
    parentPort.postMessage({ ready: true });
  });
  const rounds = [];
  let failed = 0;
  const end = performance.now() + seconds * 1000;
  await Promise.all(
    devices.map(async (device) => {
      while (performance.now() < end) {
        const begun = performance.now();
        try {
          await syncRound(device.post, device, nextChanges(device));
          rounds.push(performance.now() - begun);
        } catch (error) {
          if (!/ 5\d\d /.test(String(error.message))) throw error;
          failed += 1;
        }
      }
    }),
  );
  parentPort.postMessage({ rounds, failed });
  // Each device syncs once more, then every one must hold what a fresh pull of its account holds.
  await Promise.all(devices.map((device) => syncRound(device.post, device)));
  let notConverged = 0;
  let lost = 0;
  for (const fleet of fleets) {
    const check = await checkFleet(posters[0], fleet);
    notConverged += check.notConverged.length + check.duplicated.length;
    lost += check.lost.length;
  }
  parentPort.postMessage({ notConverged, lost });
}

const THREADS_OF_LOAD = 4;

async function run(label, database, count, cluster) {
  const servers = [];
  // One after the other, so that the first makes the schema.
  for (let index = 0; index < count; index += 1)
    servers.push(
      await startServer(["--threads", String(THREADS), ...ONE_ADDRESS_CAPS, ...EXTRA_ARGS], {
        database,
      }),
    );
  try {
    const workers = Array.from({ length: THREADS_OF_LOAD }, (_, index) => {
      const services = [];
      for (let s = index; s < SERVICES; s += THREADS_OF_LOAD) services.push(s);
      const worker = new Worker(new URL(import.meta.url), {
        workerData: {
          ports: servers.map((server) => server.port),
          services,
          seconds: SECONDS,
          byService: process.env.TORVANE_BENCH_BY_SERVICE === "1",
        },
      });
      const messages = [];
      const waiting = [];
      worker.on("message", (message) =>
        waiting.length ? waiting.shift()(message) : messages.push(message),
      );
      const failure = new Promise((_, reject) => worker.once("error", reject));
      const next = () =>
        Promise.race([
          failure,
          new Promise((resolve) =>
            messages.length ? resolve(messages.shift()) : waiting.push(resolve),
          ),
        ]);
      return { worker, next };
    });
    await Promise.all(workers.map((load) => load.next()));

    const serverCpu = servers.map((server) => cpuOf(server.child.pid));
    const databaseCpu = cluster ? clusterCpu(cluster) : 0;
    const generatorCpu = process.cpuUsage();
    const machineBefore = machineCpu();
    const started = performance.now();
    for (const load of workers) load.worker.postMessage("go");
    const ran = await Promise.all(workers.map((load) => load.next()));
    const rounds = ran.flatMap((part) => part.rounds);
    const failed = ran.reduce((sum, part) => sum + part.failed, 0);
    const seconds = (performance.now() - started) / 1000;
    const cpu = servers.map(
      (server, index) => (cpuOf(server.child.pid) - serverCpu[index]) / seconds,
    );
    const dbCpu = cluster ? (clusterCpu(cluster) - databaseCpu) / seconds : 0;
    const generator = process.cpuUsage(generatorCpu);
    const loadCpu = (generator.user + generator.system) / 1e6 / seconds;
    const machineAfter = machineCpu();
    const cores = cpus().length;
    const busyCores =
      ((machineAfter.busy - machineBefore.busy) / (machineAfter.total - machineBefore.total)) *
      cores;

    const checked = await Promise.all(workers.map((load) => load.next()));
    await Promise.all(workers.map((load) => load.worker.terminate()));
    const notConverged = checked.reduce((sum, part) => sum + part.notConverged, 0);
    const lost = checked.reduce((sum, part) => sum + part.lost, 0);
    const figure = {
      label,
      count,
      perSecond: rounds.length / seconds,
      p50: percentile(rounds, 50),
      p95: percentile(rounds, 95),
      failed,
      converged: notConverged === 0 && lost === 0,
    };
    console.log(
      `${label}: ${figure.perSecond.toFixed(0)} rounds/s, round p50 ${figure.p50.toFixed(1)} ms, ` +
        `p95 ${figure.p95.toFixed(1)} ms, ${failed} rounds failed with 5xx; CPU cores: server ` +
        `${cpu.map((used) => used.toFixed(2)).join(" + ")}` +
        (cluster ? `, PostgreSQL ${dbCpu.toFixed(2)}` : "") +
        `, load generator ${loadCpu.toFixed(2)}; machine ${busyCores.toFixed(1)} of ${cores} busy` +
        `; ${figure.converged ? "every device converged" : `${notConverged} devices not converged, ${lost} changes lost`}`,
    );
    return figure;
  } finally {
    await Promise.all(servers.map((server) => server.stop()));
  }
}

if (!isMainThread) await loadServices(workerData);
else {
  const sqlite = await run("sqlite, 1 process", undefined, 1);
  const cluster = await startCluster([
    "-c max_connections=200",
    ...(PROFILE ? ["-c shared_preload_libraries=pg_stat_statements"] : []),
  ]);
  const postgres = [];
  try {
    for (const count of PROCESSES) {
      const label = `postgresql, ${count} process${count > 1 ? "es" : ""}`;
      postgres.push(await run(label, createDatabase(cluster, `bench_${count}`), count, cluster));
      printProfile(cluster, `bench_${count}`);
    }
  } finally {
    cluster.stop();
  }

  const one = postgres.find((figure) => figure.count === 1);
  const verdict = (met) => (met ? "met" : "NOT met");
  console.log("\nfigures and targets:");
  for (const figure of [sqlite, ...postgres])
    console.log(
      `  ${figure.label}: no 5xx: ${verdict(figure.failed === 0)}; every device converged: ${verdict(figure.converged)}`,
    );
  if (one) {
    const ratio = one.perSecond / sqlite.perSecond;
    console.log(
      `  1 process on PostgreSQL / on SQLite: ${ratio.toFixed(2)}× (target ≥ 0.9×): ${verdict(ratio >= 0.9)}`,
    );
    for (const figure of postgres) {
      if (figure.count === 1) continue;
      const target = figure.count === 2 ? 1.8 : figure.count === 4 ? 3 : 0.9 * figure.count;
      const ratio = figure.perSecond / one.perSecond;
      console.log(
        `  ${figure.count} processes / 1: ${ratio.toFixed(2)}× (target ≥ ${target}×): ${verdict(ratio >= target)}; ` +
          `p95 ${figure.p95.toFixed(1)} ms against ${one.p95.toFixed(1)} ms (target no worse): ${verdict(figure.p95 <= one.p95)}`,
      );
    }
  }
}
