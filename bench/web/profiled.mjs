// Where a page's time goes, by function: Chromium's sampling profiler (the DevTools protocol
// through Playwright) on a readable build of the app, whose functions keep their names.
//
// - readableSite(build): a site folder with app.js bundled readable (builtApp's `dev`), for
//   startShell({ site }); gives { site, bundle }, the bundle's text to name functions by.
// - functionOf(bundle): callFrame -> the app's function it runs in (an anonymous one: the
//   function around it), or null.
// - frameNamer(bundle): callFrame -> "name module" for the app's functions (an anonymous one as
//   "(in enclosing)"), "name file" for other scripts, the bare name for the browser's own.
// - startProfiler(cdp), stopProfiler(cdp): the profiler at a sample every 100 µs.
// - selfTimes(profile, name): key -> milliseconds of samples whose innermost frame it is.
// - samplesOf(profile): { at, node } per sample, `at` in microseconds of the profile's clock.
// - printSelf(title, self, count): the count heaviest, one a line.
import fs from "node:fs";
import path from "node:path";
import { siteCopy } from "../../tests/web/harness.mjs";

export function readableSite(build = {}) {
  const site = siteCopy({}, { ...build, dev: true });
  return { site, bundle: fs.readFileSync(path.join(site, "app.js"), "utf8") };
}

// The bundle names each module in a comment before its code ("  // web/format/format.js"), and
// declares the modules' functions at the first level of its wrapper, two spaces in.
function bundleMap(bundle) {
  const modules = [];
  const functions = [];
  bundle.split("\n").forEach((line, number) => {
    const module = /^ {2}\/\/ (web\/\S+\.js)$/.exec(line);
    if (module) modules.push([number, module[1]]);
    const fn = /^ {2}(?:async )?function\*? ?([\w$]+)\(/.exec(line);
    if (fn) functions.push([number, fn[1]]);
  });
  return { modules, functions };
}

function last(list, line) {
  let found = null;
  for (const [at, what] of list) {
    if (at > line) break;
    found = what;
  }
  return found;
}

// callFrame -> the app function it runs in: its own name, or for an anonymous function the name
// of the module-level function around it; null for what is not the app's.
export function functionOf(bundle) {
  const { functions } = bundleMap(bundle);
  return (frame) => {
    if (!frame.url.endsWith("/app.js")) return null;
    return frame.functionName || last(functions, frame.lineNumber);
  };
}

export function frameNamer(bundle) {
  const { modules, functions } = bundleMap(bundle);
  return (frame) => {
    const file = frame.url.split("/").pop() || "index.html";
    if (!frame.url) return frame.functionName || "(anon)";
    if (file !== "app.js") return `${frame.functionName || "(anon)"} ${file}`;
    const module = last(modules, frame.lineNumber) || "app.js";
    const name = frame.functionName || `(in ${last(functions, frame.lineNumber) || "top"})`;
    return `${name} ${module}`;
  };
}

export async function startProfiler(cdp) {
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
}

export async function stopProfiler(cdp) {
  const { profile } = await cdp.send("Profiler.stop");
  return profile;
}

export function samplesOf(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  let at = profile.startTime;
  return profile.samples.map((id, i) => {
    at += profile.timeDeltas[i] || 0;
    return { at, node: byId.get(id) };
  });
}

// A sample stands for the time until the next one.
export function selfTimes(profile, name) {
  const self = new Map();
  const samples = samplesOf(profile);
  samples.forEach((sample, i) => {
    const next = samples[i + 1];
    const ms = next ? (next.at - sample.at) / 1000 : 0;
    const key = name(sample.node.callFrame);
    self.set(key, (self.get(key) || 0) + ms);
  });
  return self;
}

export function printSelf(title, self, count = 25) {
  console.log(title);
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, count))
    console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
}
