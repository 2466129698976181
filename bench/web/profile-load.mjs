// Where the first paint of home spends its time: Chromium's sampling profiler over one warm load
// (second start, stored session) on the large service with the CPU slowed four times; self time
// by function, and when each of the main steps of the start ran (milliseconds after the profile
// began, which is shortly before the load). The app is built readable, so that its functions keep
// their names.
//
//   node bench/web/profile-load.mjs            (BENCH_RATE=1 for the unslowed load)
import {
  startShell,
  launchBrowser,
  newContext,
  seedStorage,
  fx,
  KEYS,
} from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";
import { homePaint, watchHomePaint } from "./page-timing.mjs";
import { frameNamer, readableSite, startProfiler, stopProfiler } from "./profiled.mjs";

const RATE = Number(process.env.BENCH_RATE || 4);
// The steps whose first and last sample are printed: the early store read in the page frame,
// the scripts' evaluation, and the drawing.
const STEPS = /onsuccess|^render |^routeToAddress |^attachAccountsLayer |^loadRecord |^SCREENS/;

const record = buildLargeService();
const { site, bundle } = readableSite();
const shell = await startShell({ site });
const browser = await launchBrowser();
try {
  const context = await newContext(null, browser, { clock: "real" });
  const page = await context.newPage();
  await watchHomePaint(page);
  await seedStorage(
    page,
    shell.url,
    { [KEYS.state]: JSON.stringify(record), [KEYS.reset]: "done" },
    { [KEYS.session]: JSON.stringify(fx.session("admin")) },
  );
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });
  // Two loads first: the code cache and the stored session are in place for the profiled one.
  await homePaint(page, shell.url);
  await homePaint(page, shell.url);
  await startProfiler(cdp);
  const paint = await homePaint(page, shell.url);
  const profile = await stopProfiler(cdp);

  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n.id);
  const frameName = frameNamer(bundle);
  const name = (node) => frameName(node.callFrame);
  const self = new Map();
  const spans = new Map();
  let at = 0;
  profile.samples.forEach((id, i) => {
    at += profile.timeDeltas[i] / 1000;
    const took = (profile.timeDeltas[i + 1] || 0) / 1000;
    const key = name(byId.get(id));
    self.set(key, (self.get(key) || 0) + took);
    for (let n = id; n; n = parent.get(n)) {
      const step = name(byId.get(n));
      if (!STEPS.test(step)) continue;
      const span = spans.get(step) || [at, at];
      span[1] = at;
      spans.set(step, span);
    }
  });
  console.log(
    `first paint of home at ${RATE}x (profiled, so slower than unprofiled): ${paint.toFixed(0)} ms`,
  );
  console.log("self time:");
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25))
    console.log(`  ${t.toFixed(1).padStart(8)} ms  ${key}`);
  console.log("steps (first and last sample, ms after the profile began):");
  for (const [step, [from, to]] of [...spans].sort((a, b) => a[1][0] - b[1][0]))
    console.log(`  ${from.toFixed(0).padStart(6)} – ${to.toFixed(0).padStart(6)}  ${step}`);
  await context.close();
} finally {
  await browser.close();
  await shell.stop();
}
