// A new device's first sync of a large service, through the real sync server on a SQLite file:
// the leader's device sends the whole service (put in place after its start, past local storage's
// quota), then a second device starts empty and takes it all within the runs the engine schedules
// by itself. For each device: the page's work per round (from an answer to the next request, so
// the answer's parse, apply, store writes and the next request's making), the page's long tasks,
// and the characters given to the device's store against those it holds at the end.
//
//   node bench/web/first-sync.mjs     (BENCH_RECORDS, default 100000; BENCH_RATE, the CPU
//                                      slowdown, default 1; TORVANE_SHELL / TORVANE_SERVER pick
//                                      the binaries)
//
// Targets: at rate 1, the second device holds 100,000 records in under 8 s from its page's start
// and its store is written about once in all (characters written / held near 1); at rate 4, no
// round's page work over 50 ms.
import { launchBrowser } from "../../tests/web/harness.mjs";
import {
  COLLS,
  cfgFor,
  newService,
  openDevice,
  sessionFor,
  startWorld,
  stopWorld,
} from "../../tests/web/devices.mjs";
import { buildLargeService } from "./large-service.mjs";
import { holdsAll } from "./page-timing.mjs";

const RECORDS = Number(process.env.BENCH_RECORDS || 100000);
const RATE = Number(process.env.BENCH_RATE || 1);

// The large service (about 8,700 records) with every part scaled but the classes' size.
function scaledService() {
  const k = RECORDS / 8725;
  const n = (x) => Math.max(1, Math.round(x * k));
  return buildLargeService({
    members: n(2000),
    classes: n(40),
    families: n(25),
    servants: n(60),
    classMeetings: n(900),
    familyMeetings: n(100),
    followups: n(600),
    donations: n(5000),
  });
}

// Installed before the app's scripts: the store's writes, long tasks and the sync requests.
function instrument() {
  const b = (window.__bench = { written: 0, long: [], rounds: [], answered: null, waited: [] });
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function benchPut(value, key) {
    if (typeof value === "string") b.written += value.length;
    return put.call(this, value, key);
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) b.long.push(entry.duration);
  }).observe({ type: "longtask", buffered: true });
  const appFetch = window.fetch.bind(window);
  window.fetch = function benchFetch(url, options) {
    const body = options && typeof options.body === "string" ? options.body : "";
    const round = String(url).endsWith("/api/v2/sync") && !/"wait":\s*[1-9t]/.test(body);
    if (!round) return appFetch(url, options);
    const now = performance.now();
    if (b.answered !== null) b.rounds.push(now - b.answered);
    b.answered = null;
    return appFetch(url, options).then((response) => {
      b.answered = performance.now();
      b.waited.push(b.answered - now);
      return response;
    });
  };
}

const PROFILE = process.env.BENCH_PROFILE === "1";
const profiles = new Map();

async function slowed(page, context) {
  await page.addInitScript(instrument);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });
  if (!PROFILE) return;
  profiles.set(page, cdp);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
}

// With BENCH_PROFILE=1: where the page's time went, self time by function.
async function printProfile(page) {
  const cdp = profiles.get(page);
  if (!cdp) return;
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const frame = byId.get(id).callFrame;
    const key = `${frame.functionName || "(anon)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
    self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  for (const [key, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25))
    console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
}

async function waitUntil(page, fn, arg, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`not done within ${limitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : 0;
};
const max = (list) => (list.length ? Math.max(...list) : 0);
const f = (ms) => `${ms.toFixed(1)} ms`;

async function report(device, title) {
  const b = await device.page.evaluate(() => {
    let held = 0;
    torvane.names.store.texts.forEach((text) => {
      if (typeof text === "string") held += text.length;
    });
    const bench = window.__bench;
    return {
      written: bench.written,
      held,
      long: bench.long,
      rounds: bench.rounds,
      waited: bench.waited,
    };
  });
  console.log(`${title}:`);
  console.log(
    `  page work per round (${b.rounds.length} rounds): median ${f(median(b.rounds))}, ` +
      `max ${f(max(b.rounds))} (target at rate 4: none over 50 ms)`,
  );
  console.log(
    `  waiting for the server's answer: median ${f(median(b.waited))}, ` +
      `${(b.waited.reduce((a, x) => a + x, 0) / 1000).toFixed(1)} s in all`,
  );
  console.log(
    `  long tasks: ${b.long.length}, ${b.long.filter((ms) => ms > 50).length} over 50 ms, ` +
      `longest ${f(max(b.long))}`,
  );
  console.log(
    `  store: ${(b.written / 1e6).toFixed(1)} M characters written for ${(b.held / 1e6).toFixed(1)} M ` +
      `held, ${(b.written / b.held).toFixed(2)} times (target: about once)`,
  );
}

async function main() {
  const world = await startWorld();
  const browser = await launchBrowser();
  try {
    const service = await newService(world.server);
    const record = scaledService();
    const total = COLLS.reduce((n, c) => n + record[c].length, 0);
    console.log(
      `service: ${total} records, ${(JSON.stringify(record).length / 1e6).toFixed(1)} M characters ` +
        `of JSON; CPU slowed ${RATE}x`,
    );
    const small = { v: 2, church: record.church, settings: record.settings, seq: { receipt: 1 } };
    const device = (prepare) =>
      openDevice(null, browser, world, {
        state: small,
        cfg: cfgFor(service.code, service.account, service.token),
        session: sessionFor(service.account),
        clock: "real",
        prepare,
      });

    // The leader's device: the service put in place and sent.
    const leader = await device(slowed);
    await leader.page.evaluate(() => torvane.idle());
    const pushAt = Date.now();
    await leader.page.evaluate((whole) => {
      window.__bench.long = [];
      torvane.names.state = whole;
      torvane.names.save();
      torvane.sync();
    }, record);
    await waitUntil(
      leader.page,
      (n) => {
        let based = 0;
        for (const k of torvane.names.COLLS) based += Object.keys(torvane.names.syncBase(k)).length;
        return based >= n && !torvane.names.engine.busy;
      },
      total,
      600000,
    );
    console.log(`leader's first push: ${Date.now() - pushAt} ms`);
    await report(leader, "leader's first push");
    await printProfile(leader.page);
    await leader.context.close();

    // The second device starts empty and syncs by itself.
    const startAt = Date.now();
    const second = await device(slowed);
    await waitUntil(second.page, holdsAll, total, 600000);
    console.log(
      `second device's first sync: all ${total} records ${Date.now() - startAt} ms from its page's ` +
        `start (target at rate 1: under 8 s for 100,000)`,
    );
    await second.page.evaluate(() => torvane.idle());
    await report(second, "second device's first pull");
    await printProfile(second.page);
    await second.context.close();
  } finally {
    await browser.close();
    await stopWorld(world);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
