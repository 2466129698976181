// Sync of a large service (about 10,000 records) through the real sync server on a SQLite file:
// the leader's first push, a second device's first sync end to end within the runs the engine
// schedules by itself, the client-side cost of each round, and collect() with nothing changed.
//
//   node bench/web/sync-bench.mjs        (TORVANE_SHELL / TORVANE_SERVER pick the binaries)
//
// Targets: collect with nothing changed under 50 ms; a round's client-side work (collect, mark,
// apply, and the save of its run) under 100 ms; the whole service on the second device in under 15 s.
import { launchBrowser } from "../../tests/web/harness.mjs";
import {
  COLLS,
  cfgFor,
  local,
  newService,
  openDevice,
  sessionFor,
  startWorld,
  stopWorld,
} from "../../tests/web/devices.mjs";
import { buildLargeService } from "./large-service.mjs";

// Times the engine's steps from inside the page; installed before the app's scripts run.
function instrument() {
  window.__bench = { rounds: [], runs: [], current: null };
  document.addEventListener("DOMContentLoaded", () => {
    const b = window.__bench;
    const timed = (name, fn) =>
      function timedStep(...args) {
        const start = performance.now();
        try {
          return fn.apply(this, args);
        } finally {
          const ms = performance.now() - start;
          if (b.current) b.current[name] = (b.current[name] || 0) + ms;
          else b[name] = (b[name] || 0) + ms;
        }
      };
    const appCollect = collect;
    collect = function benchCollect() {
      b.current = { collect: 0, mark: 0, apply: 0, at: performance.now() };
      b.rounds.push(b.current);
      return timed("collect", appCollect)();
    };
    markPushed = timed("mark", markPushed);
    applyRemote = timed("apply", applyRemote);
    const appSync = syncNow;
    syncNow = function benchSync(opts) {
      const started = performance.now();
      const rounds = b.rounds.length;
      return appSync(opts).then((result) => {
        if (result.ok)
          b.runs.push({
            started,
            ended: performance.now(),
            rounds: b.rounds.length - rounds,
            got: result.got,
            pushed: result.pushed,
          });
        b.current = null;
        return result;
      });
    };
    const appSave = save;
    save = function benchSave() {
      const start = performance.now();
      try {
        return appSave();
      } finally {
        (b.saves = b.saves || []).push({
          ms: performance.now() - start,
          afterRound: b.rounds.length - 1,
        });
      }
    };
  });
}

function countOf(record) {
  return COLLS.reduce((n, c) => n + (Array.isArray(record?.[c]) ? record[c].length : 0), 0);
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

function median(list) {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : 0;
}

const f = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  const world = await startWorld();
  const browser = await launchBrowser();
  try {
    const service = await newService(world.server);
    const record = buildLargeService();
    const total = countOf(record);
    console.log(
      `large service: ${total} records, ${JSON.stringify(record).length} characters of JSON`,
    );

    // The leader's device holds the service and sends it all in its start-up run.
    const leader = await openDevice(null, browser, world, {
      state: record,
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
      clock: false,
    });
    const pushStart = Date.now();
    await waitUntil(
      leader.page,
      () => !engine.busy && cfg.lastSync > 0 && collect().length === 0,
      null,
      120000,
    );
    console.log(
      `leader's first push of ${total} records: ${Date.now() - pushStart} ms after load (start-up run at 1.2 s included)`,
    );

    // The second device starts empty with a session and syncs by itself from start-up on.
    const second = await openDevice(null, browser, world, {
      state: { v: 2, church: record.church, settings: record.settings, seq: { receipt: 1 } },
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
      clock: false,
      local: {},
    });
    // openDevice already loaded the page; load it again with the timing hooks in place.
    await second.context.addInitScript(instrument);
    const loadAt = Date.now();
    await second.page.reload();
    await waitUntil(
      second.page,
      (n) => {
        let c = 0;
        for (const k of COLLS) c += state[k].length;
        return c >= n && !engine.busy;
      },
      total,
      120000,
    );
    const doneAt = Date.now();
    const bench = await second.page.evaluate(() => window.__bench);
    const firstRun = bench.runs[0];
    const lastRun = bench.runs.at(-1);
    console.log(
      `second device: all ${total} records ${doneAt - loadAt} ms after load, ` +
        `${lastRun && firstRun ? (lastRun.ended - firstRun.started).toFixed(0) : "?"} ms from the first run's start to the last run's end`,
    );
    console.log(
      `  runs ${bench.runs.length}, rounds ${bench.rounds.length} (${bench.runs.map((r) => r.rounds).join(", ")} per run)`,
    );
    const perRound = bench.rounds.map((r) => r.collect + r.mark + r.apply);
    console.log(
      `  per round client-side (collect + mark + apply): median ${f(median(perRound))}, max ${f(Math.max(...perRound))}`,
    );
    console.log(
      `    collect max ${f(Math.max(...bench.rounds.map((r) => r.collect)))}, apply max ${f(Math.max(...bench.rounds.map((r) => r.apply)))}, ` +
        `mark max ${f(Math.max(...bench.rounds.map((r) => r.mark)))}`,
    );
    const saves = (bench.saves || []).map((x) => x.ms);
    console.log(
      `  save after a run that brought records: median ${f(median(saves))}, max ${f(saves.length ? Math.max(...saves) : 0)} (${saves.length} saves)`,
    );
    // A run's last round carries the save of the run: the heaviest client-side step between two requests.
    const withSave = perRound.slice();
    for (const x of bench.saves || [])
      if (x.afterRound >= 0 && x.afterRound < withSave.length) withSave[x.afterRound] += x.ms;
    console.log(
      `  per round with its run's save counted in the last round: median ${f(median(withSave))}, max ${f(Math.max(...withSave))}`,
    );

    // collect() with nothing changed, on both devices.
    for (const [name, device] of [
      ["leader", leader],
      ["second device", second],
    ]) {
      const times = await device.page.evaluate(() => {
        const out = [];
        for (let i = 0; i < 15; i++) {
          const start = performance.now();
          const rows = collect();
          out.push([performance.now() - start, rows.length]);
        }
        return out;
      });
      console.log(
        `collect with nothing changed (${name}): median ${f(median(times.map((x) => x[0])))}, ` +
          `max ${f(Math.max(...times.map((x) => x[0])))}, rows ${times[0][1]}`,
      );
    }
    const held = countOf((await local(second)).state);
    console.log(`second device holds ${held} of ${total} records`);
    await leader.context.close();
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
