// A soak run: 200 simulated devices of one service in all three roles (leaders, stage leaders,
// servants) syncing for ten minutes, on SQLite with one server and on PostgreSQL with two server
// processes sharing one database (each device talks to one of them). Every device makes a sync
// round, waits a moment (the think time) and goes again; each round pushes changes of its own
// records and marks (or, for some, rows that change nothing: rows sent again, rows their role
// refuses) and pulls what is new (tests/server/fleet.mjs). Prints per minute the
// requests, their p50 and p99, the failed requests and each server's resident memory; then whether
// the last minute's p99 stayed within 1.5 times the first's, how the memory moved after the
// warm-up, and, after every device made a last round, the changes accepted but lost, the records
// listed twice and the devices that did not converge.
//
//   node bench/server/soak.mjs [--minutes 10] [--devices 200] [--think-ms 1000]
//                              [--backends sqlite,postgresql]
//
// TORVANE_SERVER overrides the binary (default build/release/server/torvane-server). Only loopback.
import fs from "node:fs";
import { Agent } from "node:http";
import os from "node:os";
import path from "node:path";
import { monitorEventLoopDelay } from "node:perf_hooks";

import { ROOT, sleep } from "../../tests/helpers.mjs";
import { startCluster } from "../../tests/server/postgres.mjs";
import { checkFleet, nextChanges, prepareFleet, syncRound } from "../../tests/server/fleet.mjs";

const SERVER = (process.env.TORVANE_SERVER ||= path.join(
  ROOT,
  "build/release/server/torvane-server",
));
// Read after the binary is named: the module insists on it.
const {
  ONE_ADDRESS_CAPS,
  memory,
  percentile,
  post: rawPost,
  startServer,
} = await import("./support.mjs");
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const MINUTES = Number(option("minutes", 10));
const DEVICES = Number(option("devices", 200));
const THINK_MS = Number(option("think-ms", 1000));
const BACKENDS = option("backends", "sqlite,postgresql").split(",");
const MINUTE_MS = 60000;

// A tenth leaders, a fifth stage leaders, the rest servants.
const ROLES = {
  admin: Math.round(DEVICES / 10),
  stage: Math.round(DEVICES / 5),
  servant: DEVICES - Math.round(DEVICES / 10) - Math.round(DEVICES / 5),
};
// Of each role's devices a tenth send again a row the server holds, a twentieth push rows their
// role refuses (never a leader's), a twentieth do both; the rest change their own records.
const KIND_SHARES = Object.fromEntries(
  Object.entries(ROLES).map(([role, count]) => {
    const resend = Math.round(count / 10);
    const refused = role === "admin" ? 0 : Math.round(count / 20);
    const mixed = Math.round(count / 20);
    return [role, { writer: count - resend - refused - mixed, resend, refused, mixed }];
  }),
);

// The share of the last minute in which some task of the machine waited for I/O (Linux's pressure
// figures), as a percentage; "?" where the kernel gives none.
function pressure(resource) {
  try {
    return fs
      .readFileSync(`/proc/pressure/${resource}`, "utf8")
      .match(/^some avg10=[\d.]+ avg60=([\d.]+)/)[1];
  } catch {
    return "?";
  }
}

// User and system time of a process so far, in seconds (Linux counts in hundredths).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Kept-alive connections, as a browser keeps them; a post that throws on anything but success.
const agent = new Agent({ keepAlive: true, maxSockets: 1024 });
function poster(server, failures) {
  return async (pathname, body) => {
    let answer;
    try {
      answer = await rawPost(server, pathname, body, { agent, timeout: 30000 });
    } catch (error) {
      failures?.(`network: ${error.message}`);
      throw error;
    }
    if (answer.status !== 200 || !answer.body.ok) {
      const what = `${answer.status} ${answer.body.error ?? "unparsed"}`;
      failures?.(what);
      throw new Error(`${pathname}: ${what}`);
    }
    return answer.body;
  };
}

async function soak(backend) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-soak-"));
  const cluster = backend === "postgresql" ? await startCluster() : null;
  const database = cluster
    ? `postgresql://postgres@${cluster.host}:${cluster.port}/postgres`
    : `sqlite:${path.join(work, "soak.sqlite")}`;
  const servers = [];
  try {
    servers.push(await startServer(ONE_ADDRESS_CAPS, { database }));
    if (cluster) servers.push(await startServer(ONE_ADDRESS_CAPS, { database }));
    const setup = poster(servers[0]);
    const fleet = await prepareFleet(setup, {
      stages: 2,
      classesPerStage: 5,
      membersPerClass: 20,
      devices: KIND_SHARES,
    });

    const minutes = Array.from({ length: MINUTES }, () => ({
      times: [],
      failures: new Map(),
      rss: [],
    }));
    const started = performance.now();
    const minuteNow = () =>
      Math.min(MINUTES - 1, Math.floor((performance.now() - started) / MINUTE_MS));
    const noteFailure = (what) => {
      const failures = minutes[minuteNow()].failures;
      failures.set(what, (failures.get(what) ?? 0) + 1);
    };
    const posts = servers.map((server) => poster(server, noteFailure));
    const postFor = (device) => posts[device.slot % posts.length];
    const end = started + MINUTES * MINUTE_MS;

    // Each server's memory and processor time at the end of every minute, with what tells the
    // server's delays from the load generator's own (its event loop's delay) and from the machine's.
    const lag = monitorEventLoopDelay({ resolution: 10 });
    lag.enable();
    let cpuBefore = servers.map((server) => cpuSeconds(server.child.pid));
    const sampler = (async () => {
      for (let minute = 0; minute < MINUTES; minute += 1) {
        await sleep(Math.max(0, started + (minute + 1) * MINUTE_MS - performance.now() - 50));
        const row = minutes[minute];
        row.rss = servers.map((server) => memory(server.child.pid).rss);
        const cpu = servers.map((server) => cpuSeconds(server.child.pid));
        row.cpu = cpu.map((seconds, index) => ((seconds - cpuBefore[index]) / 60) * 100);
        cpuBefore = cpu;
        row.lag = lag.percentile(99) / 1e6;
        lag.reset();
        row.load = os.loadavg()[0];
        row.ioWait = pressure("io");
        const line = [
          `${backend} minute ${minute + 1}:`,
          `${row.times.length} requests`,
          `p50 ${percentile(row.times, 50).toFixed(1)} ms`,
          `p99 ${percentile(row.times, 99).toFixed(1)} ms`,
          `failed ${[...row.failures.values()].reduce((a, b) => a + b, 0)}`,
          `RSS ${row.rss.map((mib) => mib.toFixed(1)).join(" + ")} MiB`,
          `server CPU ${row.cpu.map((share) => share.toFixed(0)).join(" + ")} %`,
          `load generator's event-loop delay p99 ${row.lag.toFixed(1)} ms`,
          `max ${Math.max(...row.times).toFixed(0)} ms`,
          `machine load ${row.load.toFixed(1)}, waiting for I/O ${row.ioWait}`,
        ];
        console.error(line.join(", "));
      }
    })();

    // Spread the devices' first rounds over one think time, as devices come online at different moments.
    await Promise.all(
      fleet.devices.map(async (device) => {
        await sleep(Math.random() * THINK_MS);
        while (performance.now() < end) {
          const minute = minuteNow();
          try {
            const times = await syncRound(postFor(device), device, nextChanges(device));
            minutes[minute].times.push(...times);
          } catch (error) {
            if (/refused/.test(error.message)) throw error;
          }
          await sleep(THINK_MS * (0.5 + Math.random()));
        }
      }),
    );
    await sampler;

    // Every device sends what it still holds and pulls once more; then the records are compared.
    for (const device of fleet.devices) {
      for (let attempt = 0; ; attempt += 1) {
        try {
          await syncRound(postFor(device), device);
          break;
        } catch (error) {
          if (attempt > 20) throw error;
          await sleep(200);
        }
      }
    }
    for (const device of fleet.devices) await syncRound(postFor(device), device);
    const result = await checkFleet(posts[posts.length - 1], fleet);
    const peaks = servers.map((server) => memory(server.child.pid).peak);
    return { minutes, result, peaks, servers: servers.length };
  } finally {
    for (const server of servers) await server.stop();
    cluster?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function report(backend, { minutes, result, peaks, servers }) {
  console.log(
    `\n${backend}: ${DEVICES} devices (${ROLES.admin} leaders, ${ROLES.stage} stage leaders, ` +
      `${ROLES.servant} servants), ${servers} server process${servers > 1 ? "es" : ""}, ` +
      `${MINUTES} min, think time ${THINK_MS} ms`,
  );
  console.log(
    "minute  requests  req/s    p50 ms    p99 ms    max ms   failed  client lag p99 ms  load  I/O wait %   server CPU %   RSS MiB per server",
  );
  minutes.forEach((row, index) => {
    const failed = [...row.failures.values()].reduce((a, b) => a + b, 0);
    console.log(
      [
        String(index + 1).padStart(6),
        String(row.times.length).padStart(9),
        (row.times.length / 60).toFixed(0).padStart(6),
        percentile(row.times, 50).toFixed(1).padStart(9),
        percentile(row.times, 99).toFixed(1).padStart(9),
        Math.max(...row.times)
          .toFixed(0)
          .padStart(9),
        String(failed).padStart(8),
        row.lag.toFixed(1).padStart(18),
        row.load.toFixed(1).padStart(5),
        String(row.ioWait).padStart(11),
        row.cpu
          .map((share) => share.toFixed(0))
          .join(" + ")
          .padStart(14),
        "  " + row.rss.map((mib) => mib.toFixed(1)).join(" + "),
      ].join(" "),
    );
  });
  const first = percentile(minutes[0].times, 99);
  const last = percentile(minutes.at(-1).times, 99);
  const ratio = last / first;
  console.log(
    `p99 last minute / first minute: ${ratio.toFixed(2)} (${last.toFixed(1)} / ${first.toFixed(1)} ms): ` +
      (ratio <= 1.5 ? "within 1.5x" : "MORE than 1.5x"),
  );
  const failures = new Map();
  for (const row of minutes)
    for (const [what, count] of row.failures) failures.set(what, (failures.get(what) ?? 0) + count);
  console.log(
    `failed requests: ${failures.size === 0 ? "none" : [...failures].map(([what, count]) => `${count} × ${what}`).join(", ")}`,
  );
  // Warm-up: the first minute (or the first of a short run).
  const warm = minutes[Math.min(1, minutes.length - 1)].rss;
  const end = minutes.at(-1).rss;
  const growth = end.map((mib, index) => mib - warm[index]);
  console.log(
    `resident memory after warm-up (minute ${Math.min(2, minutes.length)} to ${minutes.length}): ` +
      growth
        .map(
          (mib, index) =>
            `${warm[index].toFixed(1)} -> ${end[index].toFixed(1)} MiB (${mib >= 0 ? "+" : ""}${mib.toFixed(1)})`,
        )
        .join(", ") +
      `; peaks ${peaks.map((mib) => mib.toFixed(1)).join(", ")} MiB`,
  );
  console.log(
    `changes accepted ${result.accepted}, records ${result.records}; lost ${result.lost.length}, ` +
      `listed twice ${result.duplicated.length}, devices not converged ${result.notConverged.length}, ` +
      `rows missed ${result.missed.reduce((sum, entry) => sum + entry.rows, 0)}`,
  );
  for (const [what, list] of [
    ["lost", result.lost],
    ["listed twice", result.duplicated],
    ["not converged", result.notConverged],
    [
      "missed",
      result.missed.map((entry) => `${entry.device} (${entry.kind}) ${entry.rows} of ${entry.of}`),
    ],
  ]) {
    if (list.length)
      console.log(`  ${what}: ${list.slice(0, 10).join(", ")}${list.length > 10 ? " ..." : ""}`);
  }
  return (
    ratio <= 1.5 &&
    failures.size === 0 &&
    !result.lost.length &&
    !result.duplicated.length &&
    !result.notConverged.length
  );
}

if (!fs.existsSync(SERVER)) {
  console.error(`no server binary at ${SERVER}; build the torvane-server target`);
  process.exit(1);
}
let allHeld = true;
for (const backend of BACKENDS) allHeld = report(backend, await soak(backend)) && allHeld;
agent.destroy();
process.exitCode = allHeld ? 0 : 1;
