// Sync of a large service (about 10,000 records) through the real sync server on a SQLite file,
// with the page's CPU slowed as on a volunteer's laptop (DevTools CPU throttling): the leader's
// first push, a second device's first sync end to end within the runs the engine schedules by
// itself, an everyday round of one changed record (sent by one device, received by the other),
// the client-side work of each round and the rows it carried, and collect() with nothing changed.
//
//   node bench/web/sync-bench.mjs        (BENCH_RATE=1 for the unslowed figures, default 4;
//                                         BENCH_PROFILE=1 adds where each step's time went;
//                                         TORVANE_SHELL / TORVANE_SERVER pick the binaries)
//
// A round's client work is what the page does between two requests of a run: collect, the
// request body, the request's start (fetch), the answer's parse, mark, apply and the store's
// writes of the round, the save of the run counted in its last round; work done in slices counts
// with its round, and the longest task while a round was under way is printed beside it. The
// redraw after a run is printed apart. The benchmark's browser always has DevTools' network
// capture on, which makes fetch copy a request's body: a large push's fetch is dearer here than
// in a user's browser.
//
// Targets at rate 4: a round's client work under 100 ms for rounds of up to 500 rows (and per
// 500 rows for the larger push rounds); collect with nothing changed under 50 ms at rate 1; the
// whole service on the second device in under 15 s at rate 1.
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

const RATE = Number(process.env.BENCH_RATE || 4);
const PROFILE = process.env.BENCH_PROFILE === "1";
const EVERYDAY_ROUNDS = 7;

// Times the engine's steps from inside the page; installed before the app's scripts run.
function instrument() {
  const b = (window.__bench = { rounds: [], long: [], phase: "first", current: null, pushed: 0 });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) b.long.push({ at: entry.startTime, ms: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  const add = (name, ms) => {
    if (b.current && !b.paused) b.current[name] = (b.current[name] || 0) + ms;
  };
  // Each step's own time: a step called inside another (the store's writes inside collect) counts
  // for itself only.
  let nested = 0;
  const timed = (name, fn) =>
    function timedStep(...args) {
      const start = performance.now();
      const before = nested;
      try {
        return fn.apply(this, args);
      } finally {
        const ms = performance.now() - start;
        add(name, ms - (nested - before));
        nested = before + ms;
      }
    };
  const parse = JSON.parse;
  const timedParse = timed("parse", (text, reviver) => parse(text, reviver));
  JSON.parse = function benchParse(text, reviver) {
    if (typeof text !== "string" || text.length < 4096) return parse(text, reviver);
    if (b.current && !b.paused) b.current.answer = (b.current.answer || 0) + text.length;
    return timedParse(text, reviver);
  };
  document.addEventListener("DOMContentLoaded", () => {
    const endRound = () => {
      if (b.current && b.current.end === undefined) b.current.end = performance.now();
    };
    const appRound = torvane.names.syncRound;
    torvane.names.syncRound = function benchRound(run) {
      endRound();
      b.current = { phase: b.phase, at: performance.now(), pushed: 0, pulled: 0 };
      b.rounds.push(b.current);
      return appRound(run);
    };
    // A run's end (the save and redraw of what it brought) counts in its last round, until the
    // task is over.
    const appEndRun = torvane.names.endRun;
    torvane.names.endRun = function benchEndRun(run) {
      const round = b.current;
      setTimeout(() => {
        if (b.current === round) {
          endRound();
          b.current = null;
        }
      }, 0);
      return appEndRun(run);
    };
    // The engine's steps by name; a step the engine does not have (an older version) is left out.
    const steps = {
      collect: ["collect", "rowsToSend", "withTouchedMarks"],
      send: ["post", "bodyInSlices", "joinedBytes"],
      apply: ["hashedPulled"],
    };
    // Work done in slices is timed slice by slice, under the step that asked for it.
    let slicing = "";
    if (typeof torvane.names.inSlices === "function") {
      const appSlices = torvane.names.inSlices;
      torvane.names.inSlices = (count, each, done) =>
        appSlices(count, timed(slicing, each), done && timed(slicing, done));
    }
    for (const [step, names] of Object.entries(steps))
      for (const name of names) {
        const fn = window[name];
        if (typeof fn !== "function") continue;
        window[name] = timed(step, function slicedStep(...args) {
          slicing = step;
          return fn.apply(this, args);
        });
      }
    // The request's start: here it includes DevTools' copy of the body (the benchmark's browser
    // always has its network capture on), which a user's browser does not make.
    window.fetch = timed("fetch", window.fetch.bind(window));
    torvane.names.flushStore = timed("store", torvane.names.flushStore);
    torvane.names.render = timed("draw", torvane.names.render);
    const appMark = torvane.names.markPushed;
    torvane.names.markPushed = timed("mark", function benchMark(changes) {
      if (b.current && changes.length) {
        b.current.pushed += changes.length;
        b.current.phase = b.phase;
      }
      b.pushed += changes.length;
      return appMark(changes);
    });
    const appApply = torvane.names.applyRemote;
    torvane.names.applyRemote = timed("apply", function benchApply(rows, undo) {
      if (b.current && Array.isArray(rows) && rows.length) {
        b.current.pulled += rows.length;
        b.current.phase = b.phase;
      }
      return appApply(rows, undo);
    });
  });
}

// The client work of each round that carried rows, and the longest task while it was current.
function roundsOf(bench) {
  return bench.rounds
    .filter((r) => r.pushed + r.pulled > 0)
    .map((r) => {
      const end = r.end === undefined ? Infinity : r.end;
      const tasks = bench.long.filter((t) => t.at >= r.at && t.at < end).map((t) => t.ms);
      const steps = ["collect", "send", "fetch", "parse", "mark", "apply", "store"];
      const parts = Object.fromEntries(steps.map((s) => [s, r[s] || 0]));
      return {
        phase: r.phase,
        rows: r.pushed + r.pulled,
        work: steps.reduce((sum, s) => sum + parts[s], 0),
        parts,
        draw: r.draw || 0,
        answer: r.answer || 0,
        longest: tasks.length ? Math.max(...tasks) : 0,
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
const max = (list) => (list.length ? Math.max(...list) : 0);

function printRounds(title, rounds) {
  if (!rounds.length) {
    console.log(`  ${title}: no rounds with rows`);
    return;
  }
  const rows = rounds.map((r) => r.rows);
  const work = rounds.map((r) => r.work);
  console.log(
    `  ${title}: ${rounds.length} rounds, rows per round median ${median(rows)} (${Math.min(...rows)}–${max(rows)}), ` +
      `answers of ${Math.round(median(rounds.map((r) => r.answer)) / 1000)} k characters (median)`,
  );
  console.log(
    `    client work per round: median ${f(median(work))}, max ${f(max(work))}; ` +
      `longest task median ${f(median(rounds.map((r) => r.longest)))}, max ${f(max(rounds.map((r) => r.longest)))}`,
  );
  const large = rounds.filter((r) => r.rows >= 100);
  if (large.length) {
    const per500 = large.map((r) => (r.work * 500) / r.rows);
    console.log(
      `    per 500 rows (rounds of 100 rows or more): median ${f(median(per500))}, max ${f(max(per500))}`,
    );
  }
  const heaviest = rounds.reduce((a, r) => (r.work > a.work ? r : a));
  console.log(
    `    heaviest round (${heaviest.rows} rows): ` +
      Object.entries(heaviest.parts)
        .map(([s, ms]) => `${s} ${f(ms)}`)
        .join(", "),
  );
  const steps = Object.keys(heaviest.parts);
  console.log(
    `    each step's median over the rounds: ` +
      steps.map((s) => `${s} ${f(median(rounds.map((r) => r.parts[s] || 0)))}`).join(", "),
  );
  const draws = rounds.map((r) => r.draw).filter((ms) => ms > 0);
  if (draws.length)
    console.log(
      `    redraw after a run that brought records: median ${f(median(draws))}, max ${f(max(draws))} (${draws.length})`,
    );
}

const profiles = new Map();

async function throttled(page, context) {
  await page.addInitScript(instrument);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });
  if (!PROFILE) return;
  profiles.set(page, cdp);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
}

// With BENCH_PROFILE=1: where a device's time went since the last call (Chromium's sampling
// profiler), self time by function.
async function printProfile(device, title) {
  const cdp = profiles.get(device.page);
  if (!cdp) return;
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const frame = byId.get(id).callFrame;
    const key = `${frame.functionName || "(anon)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
    self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  console.log(`profile of ${title}, self time:`);
  for (const [key, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 20))
    console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
  await cdp.send("Profiler.start");
}

async function main() {
  const world = await startWorld();
  const browser = await launchBrowser();
  try {
    const service = await newService(world.server);
    const record = buildLargeService();
    const total = countOf(record);
    console.log(
      `large service: ${total} records, ${JSON.stringify(record).length} characters of JSON; CPU slowed ${RATE}x`,
    );

    // The leader's device holds the service and sends it all in its start-up run.
    const pushStart = Date.now();
    const leader = await openDevice(null, browser, world, {
      state: record,
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
      clock: "real",
      prepare: throttled,
    });
    await waitUntil(
      leader.page,
      (n) =>
        !torvane.names.engine.busy && torvane.names.cfg.lastSync > 0 && window.__bench.pushed >= n,
      total,
      300000,
    );
    console.log(
      `leader's first push of ${total} records: ${Date.now() - pushStart} ms from the page's start (the start-up run follows the first frame)`,
    );
    await printProfile(leader, "the leader's load and first push");

    // The second device starts empty with a session and syncs by itself from start-up on.
    const loadAt = Date.now();
    const second = await openDevice(null, browser, world, {
      state: { v: 2, church: record.church, settings: record.settings, seq: { receipt: 1 } },
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
      clock: "real",
      local: {},
      prepare: throttled,
    });
    await waitUntil(
      second.page,
      (n) => {
        let c = 0;
        for (const k of COLLS) c += torvane.names.state[k].length;
        return c >= n && !torvane.names.engine.busy;
      },
      total,
      300000,
    );
    console.log(
      `second device: all ${total} records ${Date.now() - loadAt} ms from the page's start`,
    );
    await printProfile(second, "the second device's load and first pull");
    await printProfile(leader, "the leader while the second device pulled");

    // Everyday rounds: one member changed on the second device, sent, and received by the leader
    // through its waiting request.
    for (const device of [leader, second])
      await device.page.evaluate(() => (window.__bench.phase = "everyday"));
    for (let i = 0; i < EVERYDAY_ROUNDS; i++) {
      const name = await second.page.evaluate((n) => {
        const member = torvane.names.state.members[n * 97];
        member.name = `${member.name.split(" ~")[0]} ~${n}`;
        torvane.names.save([member]);
        return { id: member.id, name: member.name };
      }, i);
      await waitUntil(
        leader.page,
        (m) =>
          !torvane.names.engine.busy &&
          torvane.names.state.members.some((x) => x.id === m.id && x.name === m.name),
        name,
        60000,
      );
      await waitUntil(
        second.page,
        () => !torvane.names.engine.busy && !torvane.names.engine.timer,
        null,
        60000,
      );
    }
    await printProfile(second, "the second device's everyday rounds");
    await printProfile(leader, "the leader's everyday rounds");

    const pushRounds = roundsOf(await leader.page.evaluate(() => window.__bench));
    const pullRounds = roundsOf(await second.page.evaluate(() => window.__bench));
    console.log(`client work per round at ${RATE}x:`);
    printRounds(
      "leader's first push",
      pushRounds.filter((r) => r.phase === "first"),
    );
    printRounds(
      "second device's first pull",
      pullRounds.filter((r) => r.phase === "first"),
    );
    printRounds(
      "one changed record, sent",
      pullRounds.filter((r) => r.phase === "everyday"),
    );
    printRounds(
      "one changed record, received",
      pushRounds.filter((r) => r.phase === "everyday"),
    );

    // collect() with nothing changed, on both devices.
    for (const [name, device] of [
      ["leader", leader],
      ["second device", second],
    ]) {
      const times = await device.page.evaluate(() => {
        window.__bench.paused = true;
        const out = [];
        for (let i = 0; i < 15; i++) {
          const start = performance.now();
          const rows = torvane.names.collect();
          out.push([performance.now() - start, rows.length]);
        }
        window.__bench.paused = false;
        return out;
      });
      console.log(
        `collect with nothing changed (${name}): median ${f(median(times.map((x) => x[0])))}, ` +
          `max ${f(max(times.map((x) => x[0])))}, rows ${times[0][1]}`,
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
