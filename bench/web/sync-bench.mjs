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
//
// How it is measured, without touching the app: the app is built readable and each device runs
// under Chromium's sampling profiler. A step's time is that of the samples whose innermost step
// frame is one of the step's functions (so the store's writes inside collect count for the store).
// A round is one request to /sync, sent at the time of its DevTools network event (on the
// profile's clock): the collect, body and fetch samples before it are its own, and so is every
// other step's sample up to the next request. Its rows are those of its request (when the answer
// said ok) and of its answer, read from the network events; its answer's size is the answer's
// text. The profiler itself slows the page a little.
import { launchBrowser, startServer, startShell } from "../../tests/web/harness.mjs";
import {
  COLLS,
  cfgFor,
  local,
  newService,
  openDevice,
  sessionFor,
  stopWorld,
} from "../../tests/web/devices.mjs";
import { buildLargeService } from "./large-service.mjs";
import { holdsAll } from "./page-timing.mjs";
import {
  functionOf,
  frameNamer,
  printSelf,
  readableSite,
  samplesOf,
  selfTimes,
  startProfiler,
  stopProfiler,
} from "./profiled.mjs";

const RATE = Number(process.env.BENCH_RATE || 4);
const PROFILE = process.env.BENCH_PROFILE === "1";
const EVERYDAY_ROUNDS = 7;

// The engine's steps by the functions that do them; the fetch is the browser's own frame, and the
// answer's parse the function of post that parses it (found in the bundle).
const STEP_OF = {
  collect: "collect",
  rowsToSend: "collect",
  withTouchedMarks: "collect",
  post: "send",
  bodyInSlices: "send",
  joinedBytes: "send",
  fetch: "fetch",
  markPushed: "mark",
  applyRemote: "apply",
  hashedPulled: "apply",
  flushStore: "store",
  render: "draw",
};
const BEFORE_REQUEST = new Set(["collect", "send", "fetch"]);
const STEPS = ["collect", "send", "fetch", "parse", "mark", "apply", "store"];

// The line of the bundle where post's handler of the answer's text begins.
function parseLine(bundle) {
  const lines = bundle.split("\n");
  const post = lines.findIndex((line) => /^ {2}function post\(/.test(line));
  const at = lines.findIndex((line, i) => i > post && /function\(text\) \{/.test(line));
  return at;
}

// One device's samples and requests, by the profile's clock (microseconds).
function watchDevice(cdp, bundle) {
  const fnOf = functionOf(bundle);
  const answerParse = parseLine(bundle);
  const own = (frame) => {
    if (!frame.url) return frame.functionName === "fetch" ? "fetch" : null;
    if (frame.lineNumber === answerParse && !frame.functionName) return "parse";
    return STEP_OF[fnOf(frame)] || null;
  };
  const device = { samples: [], requests: [], pending: [], cdp };
  device.takeProfile = (profile) => {
    const parent = new Map();
    for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n);
    const stepOf = new Map();
    const step = (node) => {
      if (!node) return null;
      if (!stepOf.has(node.id))
        stepOf.set(node.id, own(node.callFrame) || step(parent.get(node.id)));
      return stepOf.get(node.id);
    };
    const samples = samplesOf(profile);
    samples.forEach((sample, i) => {
      const next = samples[i + 1];
      device.samples.push({
        at: sample.at,
        ms: next ? (next.at - sample.at) / 1000 : 0,
        step: step(sample.node),
      });
    });
  };
  const byId = new Map();
  const read = (promise, fn) =>
    device.pending.push(
      promise.then(fn).catch(() => {
        // A body the browser no longer holds counts no rows; the count of them is printed.
        device.unread = (device.unread || 0) + 1;
      }),
    );
  cdp.on("Network.requestWillBeSent", (e) => {
    if (!e.request.url.endsWith("/api/v2/sync") || e.request.method !== "POST") return;
    const request = {
      at: e.timestamp * 1e6,
      phase,
      endPhase: null,
      sent: 0,
      ok: false,
      pulled: 0,
      answer: 0,
    };
    device.requests.push(request);
    byId.set(e.requestId, request);
    const body = e.request.postData
      ? Promise.resolve({ postData: e.request.postData })
      : cdp.send("Network.getRequestPostData", { requestId: e.requestId });
    read(body, ({ postData }) => (request.sent = JSON.parse(postData).changes.length));
  });
  // An answer whose loading the page cut short after its head (the DevTools events then say
  // canceled) is counted as accepted by its status; its rows pulled stay unknown, and counted.
  cdp.on("Network.responseReceived", (e) => {
    const request = byId.get(e.requestId);
    if (request) request.status = e.response.status;
  });
  cdp.on("Network.loadingFailed", (e) => {
    const request = byId.get(e.requestId);
    if (request && request.status === 200) device.unread = (device.unread || 0) + 1;
  });
  cdp.on("Network.loadingFinished", (e) => {
    const request = byId.get(e.requestId);
    if (!request) return;
    request.endPhase = phase;
    read(cdp.send("Network.getResponseBody", { requestId: e.requestId }), ({ body }) => {
      const answer = JSON.parse(body);
      request.answer = body.length;
      request.ok = !!answer && answer.ok === true;
      if (request.ok) request.pulled = Array.isArray(answer.changes) ? answer.changes.length : 0;
    });
  });
  return device;
}

// A push the server took: its answer said ok, or (unread) its status was 200.
function accepted(request) {
  return request.ok || (request.answer === 0 && request.status === 200);
}

// The phase the benchmark is in; a round counts in the phase in which its answer came.
let phase = "first";

// The client work of each round that carried rows, and the longest task while it was current.
function roundsOf(device) {
  const requests = device.requests;
  const rounds = requests.map((r) => ({
    phase: r.endPhase || r.phase,
    rows: (accepted(r) ? r.sent : 0) + r.pulled,
    parts: Object.fromEntries(STEPS.map((s) => [s, 0])),
    draw: 0,
    answer: r.answer,
    from: Infinity,
    to: -Infinity,
  }));
  // The round of a sample: the last request sent before it, or for the work before a request
  // (collect, the body, the fetch), the next one.
  let k = 0;
  for (const sample of device.samples) {
    while (k < requests.length && requests[k].at <= sample.at) k++;
    if (!sample.step) continue;
    const index = BEFORE_REQUEST.has(sample.step) ? k : k - 1;
    const round = rounds[index];
    if (!round) continue;
    if (sample.step === "draw") round.draw += sample.ms;
    else round.parts[sample.step] += sample.ms;
    round.from = Math.min(round.from, sample.at);
    round.to = Math.max(round.to, sample.at + sample.ms * 1000);
  }
  return rounds
    .filter((r) => r.rows > 0)
    .map((r) => {
      const tasks = device.longTasks.filter((t) => t.at >= r.from && t.at < r.to).map((t) => t.ms);
      return {
        ...r,
        work: STEPS.reduce((sum, s) => sum + r.parts[s], 0),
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

// The bundle the shell serves, and each device's watch (by page).
let bundle = "";
const watches = new Map();

// In the page, before its scripts: the browser's long tasks, by the page's clock.
function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.__longTasks.push({ at: entry.startTime, ms: entry.duration });
  }).observe({ type: "longtask", buffered: true });
}

async function throttled(page, context) {
  await page.addInitScript(watchLongTasks);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable", { maxTotalBufferSize: 400e6, maxResourceBufferSize: 100e6 });
  watches.set(page, watchDevice(cdp, bundle));
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });
  await startProfiler(cdp);
}

// Takes what the device's profiler saw since the last call; with BENCH_PROFILE=1 prints where its
// time went, self time by function.
async function takeProfile(device, title, again = true) {
  const watch = watches.get(device.page);
  const profile = await stopProfiler(watch.cdp);
  watch.takeProfile(profile);
  if (PROFILE)
    printSelf(`profile of ${title}, self time:`, selfTimes(profile, frameNamer(bundle)), 20);
  if (again) await startProfiler(watch.cdp);
}

// The page's clock against the profile's (the monotonic clock, which node's hrtime reads too):
// the closest of a few readings.
async function pageClockOffset(page) {
  let best = null;
  for (let i = 0; i < 5; i++) {
    const before = process.hrtime.bigint();
    const pageNow = await page.evaluate(() => performance.now());
    const after = process.hrtime.bigint();
    const spread = Number(after - before) / 1000;
    const offset = Number((before + after) / 2n) / 1000 - pageNow * 1000;
    if (!best || spread < best.spread) best = { spread, offset };
  }
  return best.offset;
}

async function settled(device) {
  const watch = watches.get(device.page);
  while (watch.pending.length) await Promise.all(watch.pending.splice(0));
  return watch;
}

// Until the device has had every row accepted and no run is under way.
async function pushedAll(device, n, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const watch = await settled(device);
    const pushed = watch.requests.reduce((sum, r) => sum + (accepted(r) ? r.sent || 0 : 0), 0);
    const idle = await device.page.evaluate(
      () => !torvane.names.engine.busy && torvane.names.cfg.lastSync > 0,
    );
    if (pushed >= n && idle) return;
    if (Date.now() > deadline) throw new Error(`not done within ${limitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function main() {
  const server = await startServer();
  const site = readableSite({ origin: server.origin });
  bundle = site.bundle;
  const world = { server, shell: await startShell({ site: site.site }), serverArgs: [] };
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
    await pushedAll(leader, total, 300000);
    console.log(
      `leader's first push of ${total} records: ${Date.now() - pushStart} ms from the page's start (the start-up run follows the first frame)`,
    );
    await takeProfile(leader, "the leader's load and first push");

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
    await waitUntil(second.page, holdsAll, total, 300000);
    console.log(
      `second device: all ${total} records ${Date.now() - loadAt} ms from the page's start`,
    );
    await takeProfile(second, "the second device's load and first pull");
    await takeProfile(leader, "the leader while the second device pulled");

    // Everyday rounds: one member changed on the second device, sent, and received by the leader
    // through its waiting request.
    phase = "everyday";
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
    await takeProfile(second, "the second device's everyday rounds", false);
    await takeProfile(leader, "the leader's everyday rounds", false);

    const rounds = {};
    for (const [name, device] of [
      ["leader", leader],
      ["second", second],
    ]) {
      const watch = await settled(device);
      const offset = await pageClockOffset(device.page);
      watch.longTasks = (await device.page.evaluate(() => window.__longTasks)).map((t) => ({
        at: t.at * 1000 + offset,
        ms: t.ms,
      }));
      rounds[name] = roundsOf(watch);
      if (watch.unread)
        console.log(
          `${name}: ${watch.unread} request or answer bodies could not be read back (their rows pulled are not counted)`,
        );
    }
    console.log(`client work per round at ${RATE}x:`);
    printRounds(
      "leader's first push",
      rounds.leader.filter((r) => r.phase === "first"),
    );
    printRounds(
      "second device's first pull",
      rounds.second.filter((r) => r.phase === "first"),
    );
    printRounds(
      "one changed record, sent",
      rounds.second.filter((r) => r.phase === "everyday"),
    );
    printRounds(
      "one changed record, received",
      rounds.leader.filter((r) => r.phase === "everyday"),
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
          const rows = torvane.names.collect();
          out.push([performance.now() - start, rows.length]);
        }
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
