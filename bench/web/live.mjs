// The live exchange: how soon a change saved on one device is drawn on another (the server on
// SQLite, and two server processes on one PostgreSQL database), what 200 devices waiting for news
// cost the server, and a second device's first full sync of the large service from a successful
// login to every record stored.
//
//   node bench/web/live.mjs [--rounds N] [--seconds S]
//                           [--live | --server-cost | --first-sync | --start-sync]
//
// (TORVANE_SHELL / TORVANE_SERVER pick the binaries; --live, --server-cost, --first-sync or
// --start-sync runs that part alone; --start-sync is a second device's full sync as a start with
// a session schedules it, from the page's navigation to every record stored.)
//
// Targets: a change drawn on the other device under 100 ms (median) and under 3 times PouchDB's
// live replication measured the same way in the same run (pouchdb-live.mjs); 200 waiting devices
// under 5 % of one core and 50 MB; the first full sync under 2 s.
import { readFileSync } from "node:fs";
import { Agent, request } from "node:http";
import { launchBrowser, startServer } from "../../tests/web/harness.mjs";
import {
  COLLS,
  api,
  cfgFor,
  edit,
  fx,
  login,
  newService,
  openDevice,
  putRecords,
  sessionFor,
  startWorld,
  stopWorld,
} from "../../tests/web/devices.mjs";
import { postgresSides } from "../../tests/web/live-support.mjs";
import { buildLargeService } from "./large-service.mjs";
import { pouchSaveToDrawn } from "./pouchdb-live.mjs";

const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const ROUNDS = argument("--rounds", 20);
const SECONDS = argument("--seconds", 60);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
}

const shownIn = (page, name) =>
  page.waitForFunction((text) => document.getElementById("app").textContent.includes(text), name, {
    polling: 10,
    timeout: 30000,
  });

// Save on one device, drawn on the other: both on the members screen, nothing typed, real clocks.
async function saveToDrawn(browser, sideA, sideB, label, pouch) {
  const service = await newService(sideA.server);
  await putRecords(sideA.server, service.token, "members", [fx.member({ name: "البداية" })]);
  const open = async (side) => {
    const device = await openDevice(null, browser, side, {
      state: fx.state(),
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
      clock: "real",
    });
    await shownIn(device.page, "");
    await device.page.waitForFunction(
      () => torvane.names.cfg.lastSync > 0 && !!torvane.names.engine.listening,
      null,
      {
        timeout: 15000,
      },
    );
    await device.page.evaluate(() => torvane.names.route("members"));
    return device;
  };
  const a = await open(sideA);
  const b = await open(sideB);
  const delays = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Both directions in turn, at moments that fall anywhere in the other's wait.
    const [from, to] = i % 2 ? [b, a] : [a, b];
    const name = `تغيير رقم ${i + 1}`;
    const started = Date.now();
    await edit(from, (s, to) => (s.members[0].name = to), name);
    await shownIn(to.page, name);
    delays.push(Date.now() - started);
    await sleep(300 + Math.random() * 1500);
  }
  const ratio = median(delays) / pouch;
  console.log(
    `${label}: save to drawn on the other device, ${ROUNDS} changes: median ${median(delays)} ms, ` +
      `worst ${Math.max(...delays)} ms, best ${Math.min(...delays)} ms (target: median under 100 ms); ` +
      `${ratio.toFixed(2)} times PouchDB's ${pouch} ms (target: under 3)`,
  );
  await a.context.close();
  await b.context.close();
}

// CPU time (user and system) and memory of a process, from /proc.
function processCost(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  const ticks = Number(fields[11]) + Number(fields[12]);
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+)`))[1]);
  return { cpuSeconds: ticks / 100, rss: kib("VmRSS") / 1024, peak: kib("VmHWM") / 1024 };
}

function postJson(port, agent, body) {
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: "127.0.0.1",
        port,
        path: "/api/v2/sync",
        method: "POST",
        agent,
        headers: { "content-type": "application/json", "content-length": Buffer.byteLength(text) },
        timeout: 60000,
      },
      (res) => {
        let data = "";
        res.on("data", (chunk) => (data += chunk));
        res.on("end", () => resolve(JSON.parse(data)));
      },
    );
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end(text);
  });
}

// 200 devices of one service, all from 127.0.0.1 (one address, as behind a parish hall's router,
// with the default cap of 64 connections per address), each keeping a request waiting for news.
async function waitingDevices(count = 200) {
  const server = await startServer();
  const pid = server.process.pid;
  const service = await newService(server);
  const alone = processCost(pid);
  console.log(`the server before any device waits: memory ${alone.rss.toFixed(1)} MiB`);
  const agent = new Agent({ keepAlive: true, maxSockets: Infinity });
  const counts = { answers: 0, news: 0, errors: 0 };
  let running = true;
  const first = await postJson(server.port, agent, {
    token: service.token,
    deviceId: "dstart",
    cursor: 0,
    changes: [],
  });
  // A token serves one device: each waiting device logs the account in for its own.
  const tokens = [];
  for (let i = 0; i < count; i++) {
    const ans = await api(server, "/login", {
      code: service.code,
      accountId: service.account.id,
      pin: service.pin,
      deviceId: `dwait${i}`,
    });
    if (!ans.ok) throw new Error(`/login refused: ${JSON.stringify(ans)}`);
    tokens.push(ans.token);
  }
  const device = async (index) => {
    let cursor = first.rev;
    while (running) {
      try {
        const answer = await postJson(server.port, agent, {
          token: tokens[index],
          deviceId: `dwait${index}`,
          label: "جهاز",
          cursor,
          changes: [],
          wait: 25,
        });
        counts.answers++;
        if (answer.changes?.length) counts.news++;
        if (answer.rev) cursor = answer.rev;
      } catch {
        counts.errors++;
        await sleep(1000 + Math.random() * 1000);
      }
    }
  };
  const loops = [];
  for (let i = 0; i < count; i++) {
    loops.push(device(i));
    if (i % 10 === 9) await sleep(100);
  }
  await sleep(3000);
  const before = processCost(pid);
  const quiet = { ...counts };
  await sleep(SECONDS * 1000);
  const idle = processCost(pid);
  console.log(
    `${count} waiting devices, nothing changing, ${SECONDS} s: server CPU ${(
      ((idle.cpuSeconds - before.cpuSeconds) / SECONDS) *
      100
    ).toFixed(
      2,
    )} % of one core, memory ${idle.rss.toFixed(1)} MiB (peak ${idle.peak.toFixed(1)}), ` +
      `${counts.answers - quiet.answers} answers, ${counts.errors - quiet.errors} errors`,
  );
  // One change every 5 s, news for every waiting device.
  const changing = { ...counts };
  const changes = Math.max(1, Math.round(SECONDS / 5));
  for (let i = 0; i < changes; i++) {
    await postJson(server.port, agent, {
      token: service.token,
      deviceId: "dstart",
      cursor: 0,
      changes: [{ coll: "members", rid: `m${i}`, data: { id: `m${i}`, name: `مخدوم ${i}` } }],
    });
    await sleep(5000);
  }
  const busy = processCost(pid);
  console.log(
    `${count} waiting devices, one change every 5 s, ${changes * 5} s: server CPU ${(
      ((busy.cpuSeconds - idle.cpuSeconds) / (changes * 5)) *
      100
    ).toFixed(
      2,
    )} % of one core, memory ${busy.rss.toFixed(1)} MiB (peak ${busy.peak.toFixed(1)}), ` +
      `${counts.news - changing.news} answers with news (of ${changes * count}), ${counts.errors - changing.errors} errors`,
  );
  running = false;
  await server.stop();
  agent.destroy();
  await Promise.allSettled(loops);
}

function countOf(record) {
  return COLLS.reduce((n, c) => n + (Array.isArray(record?.[c]) ? record[c].length : 0), 0);
}

// A new service whose leader's device has sent the large service, and closed.
async function leaderSentLargeService(browser, world) {
  const service = await newService(world.server);
  const record = buildLargeService();
  const leader = await openDevice(null, browser, world, {
    state: record,
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
    clock: "real",
  });
  await leader.page.waitForFunction(
    () =>
      !torvane.names.engine.busy &&
      torvane.names.cfg.lastSync > 0 &&
      torvane.names.collect().length === 0,
    null,
    { timeout: 180000, polling: 200 },
  );
  await leader.context.close();
  return { service, record, total: countOf(record) };
}

// The leader's device sends the large service; then a second device logs in through the login
// screen, and the time runs from the login's answer to every record stored on the device.
async function firstSync(browser, world, tries = 3) {
  const { service, record, total } = await leaderSentLargeService(browser, world);
  const times = [];
  for (let i = 0; i < tries; i++) {
    const device = await openDevice(null, browser, world, {
      state: { v: 2, church: record.church, settings: record.settings, seq: { receipt: 1 } },
      cfg: { ...cfgFor(service.code, service.account, ""), tokens: {} },
      clock: "real",
    });
    let loggedIn = 0;
    device.page.on("response", (response) => {
      if (response.url().endsWith("/api/v2/login") && response.status() === 200)
        loggedIn = Date.now();
    });
    const rounds = [];
    device.page.on("request", (request) => {
      if (request.url().endsWith("/api/v2/sync")) rounds.push({ sent: Date.now() - loggedIn });
    });
    device.page.on("requestfinished", (request) => {
      if (!request.url().endsWith("/api/v2/sync")) return;
      const round = rounds.find((r) => !r.answered);
      if (round) round.answered = Date.now() - loggedIn;
    });
    await device.page.click(`[data-act="lpick"][data-id="${service.account.id}"]`, {
      timeout: 15000,
    });
    for (const k of service.pin) await device.page.click(`[data-act="lpin"][data-k="${k}"]`);
    await device.page.click('[data-act="lpin"][data-k="ok"]');
    await device.page.waitForFunction(
      (n) => {
        let c = 0;
        for (const k of torvane.names.COLLS)
          c += Array.isArray(torvane.names.state[k]) ? torvane.names.state[k].length : 0;
        return c >= n && !torvane.names.engine.busy && torvane.names.cfg.lastSync > 0;
      },
      total,
      { timeout: 120000, polling: 10 },
    );
    times.push(Date.now() - loggedIn);
    await device.context.close();
    // Per round: when it was sent and how long its answer took, from the login's answer on.
    const spans = rounds.map((r) => `${r.sent}+${(r.answered ?? NaN) - r.sent}`).join(" ");
    console.log(`  first sync ${i + 1}: ${times.at(-1)} ms, ${rounds.length} rounds: ${spans}`);
  }
  console.log(
    `second device's first full sync of ${total} records, from the login's answer to every record stored: ` +
      `median ${median(times)} ms over ${tries}`,
  );
}

// The leader's device sends the large service; then a second device starts with a session and an
// empty record, and the time runs from its page's navigation to every record stored.
async function startSync(browser, world, tries = 3) {
  const { service, record, total } = await leaderSentLargeService(browser, world);
  const times = [];
  for (let i = 0; i < tries; i++) {
    const own = await login(world.server, service.code, service.account.name, service.pin);
    const device = await openDevice(null, browser, world, {
      state: { v: 2, church: record.church, settings: record.settings, seq: { receipt: 1 } },
      cfg: cfgFor(service.code, service.account, own.token),
      session: sessionFor(service.account),
      clock: "real",
    });
    const ms = await device.page.waitForFunction(
      (n) => {
        let c = 0;
        for (const k of torvane.names.COLLS)
          c += Array.isArray(torvane.names.state[k]) ? torvane.names.state[k].length : 0;
        const done = c >= n && !torvane.names.engine.busy && torvane.names.cfg.lastSync > 0;
        return done && Math.round(performance.now());
      },
      total,
      { timeout: 120000, polling: 10 },
    );
    times.push(await ms.jsonValue());
    await device.context.close();
  }
  console.log(
    `second device's full sync of ${total} records as a start with a session schedules it, from ` +
      `the page's navigation to every record stored: median ${median(times)} ms over ${tries} ` +
      `(${times.join(", ")})`,
  );
}

async function main() {
  const browser = await launchBrowser();
  if (process.argv.includes("--start-sync")) {
    const world = await startWorld();
    try {
      await startSync(browser, { ...world, browser });
    } finally {
      await stopWorld(world);
      await browser.close();
    }
    return;
  }
  if (process.argv.includes("--server-cost")) {
    await browser.close();
    return waitingDevices();
  }
  if (process.argv.includes("--first-sync")) {
    const world = await startWorld();
    try {
      await firstSync(browser, { ...world, browser });
    } finally {
      await stopWorld(world);
      await browser.close();
    }
    return;
  }
  const world = await startWorld();
  const postgres = await postgresSides(2, browser);
  // PouchDB first, then the app on SQLite and on PostgreSQL, each held against PouchDB's median.
  const liveExchange = async () => {
    const pouchDelays = await pouchSaveToDrawn(browser, ROUNDS, () =>
      sleep(300 + Math.random() * 1500),
    );
    const pouch = median(pouchDelays);
    console.log(
      `PouchDB live replication (express-pouchdb on memory): save to drawn on the other device, ` +
        `${ROUNDS} changes: median ${pouch} ms, worst ${Math.max(...pouchDelays)} ms, ` +
        `best ${Math.min(...pouchDelays)} ms`,
    );
    const sqlite = { ...world, browser };
    await saveToDrawn(browser, sqlite, sqlite, "SQLite, one server", pouch);
    await saveToDrawn(
      browser,
      postgres.sides[0],
      postgres.sides[1],
      "PostgreSQL, two server processes (one per device)",
      pouch,
    );
  };
  if (process.argv.includes("--live")) {
    try {
      await liveExchange();
    } finally {
      await postgres.stop();
      await stopWorld(world);
      await browser.close();
    }
    return;
  }
  try {
    await liveExchange();
    await waitingDevices();
    await firstSync(browser, { ...world, browser });
  } finally {
    await postgres.stop();
    await stopWorld(world);
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
