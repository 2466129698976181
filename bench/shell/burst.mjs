// A burst of requests against the real shell: mixed routes (pages, scripts, the overlay's routes,
// screen paths, a missing file, a path that is redirected), half over kept-alive connections and half
// on a new connection each, with a few at once. Counts every answer that is not the expected one and
// prints the throughput, the latencies and the shell's resident memory before and after each burst.
// "/__open" is left out: every answer there starts a program.
//
//   node bench/shell/burst.mjs [requests per burst, default 10000] [bursts, default 3]
// TORVANE_SHELL overrides the binary (default build/release/shell/torvane).
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  ROOT,
  addressLine,
  endAtExit,
  freePort,
  sleep,
  stopProcess,
} from "../../tests/helpers.mjs";
import { baseEnvironment, makeHome } from "../../tests/shell/home.mjs";

const SHELL = process.env.TORVANE_SHELL || path.join(ROOT, "build/release/shell/torvane");
const REQUESTS = Number(process.argv[2] || 10000);
const BURSTS = Number(process.argv[3] || 3);
const WARM_UP = 2000;
const AT_ONCE = 16;

// Route, method, expected status.
const ROUTES = [
  ["/", "GET", 200],
  ["/index.html", "GET", 200],
  ["/app.js", "GET", 200],
  ["/app.js?v=2", "GET", 200],
  ["/sync.js", "GET", 200],
  ["/app.css", "GET", 200],
  ["/icon.svg", "GET", 200],
  ["/icon-192.png", "GET", 200],
  ["/manifest.webmanifest", "GET", 200],
  ["/bundle-meta.json", "GET", 200],
  ["/__bar.js", "GET", 200],
  ["/__qr.png", "GET", 200],
  ["/members", "GET", 200],
  ["/attendance/today/", "GET", 200],
  ["/missing.js", "GET", 404],
  ["/a/../app.js", "GET", 301],
  ["/app.js", "HEAD", 200],
  ["/", "POST", 200],
];

function startShell(home, port) {
  const child = endAtExit(
    spawn(SHELL, [], {
      env: { ...baseEnvironment(home), VELTO_PORT: String(port) },
      stdio: ["ignore", "pipe", "ignore"],
    }),
  );
  return addressLine(child, /http:\/\/127\.0\.0\.1:\d+\//, 10000, "shell address").then(
    () => child,
  );
}

// Resident memory in KiB: all of it, and the part that is the process's own (not file pages); and
// the open descriptors (each of the server's threads opens a few once it serves its first connection).
function residentKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
  return {
    total: field("VmRSS"),
    anon: field("RssAnon"),
    descriptors: fs.readdirSync(`/proc/${pid}/fd`).length,
  };
}
const show = ({ total, anon, descriptors }) => `${total} / ${anon} KiB, ${descriptors} descriptors`;
const signed = (kib) => `${kib >= 0 ? "+" : ""}${kib}`;
const growth = (from, to) =>
  `${signed(to.total - from.total)} / ${signed(to.anon - from.anon)} KiB, ` +
  `${signed(to.descriptors - from.descriptors)} descriptors`;

function send(port, agent, [route, method, status], lengths) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const req = http.request({ host: "127.0.0.1", port, path: route, method, agent }, (res) => {
      let length = 0;
      res.on("data", (chunk) => (length += chunk.length));
      res.on("end", () => {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        const key = `${method} ${route}`;
        if (!lengths.has(key)) lengths.set(key, length);
        const fine = res.statusCode === status && lengths.get(key) === length;
        resolve({ ms, fine, what: fine ? "" : `${key}: ${res.statusCode}, ${length} bytes` });
      });
      res.on("error", (error) =>
        resolve({ ms: 0, fine: false, what: `${route}: ${error.message}` }),
      );
    });
    req.on("error", (error) => resolve({ ms: 0, fine: false, what: `${route}: ${error.message}` }));
    req.end(method === "POST" ? "a small body" : undefined);
  });
}

// `count` requests, AT_ONCE at a time; even-numbered workers keep their connections alive.
async function burst(port, count, lengths) {
  const latencies = [];
  const failures = [];
  let next = 0;
  const keepAlive = new http.Agent({ keepAlive: true, maxSockets: AT_ONCE });
  const worker = async (index) => {
    const agent = index % 2 === 0 ? keepAlive : false;
    while (next < count) {
      const route = ROUTES[next++ % ROUTES.length];
      const answer = await send(port, agent, route, lengths);
      latencies.push(answer.ms);
      if (!answer.fine) failures.push(answer.what);
    }
  };
  const started = Date.now();
  await Promise.all(Array.from({ length: AT_ONCE }, (_, index) => worker(index)));
  const seconds = (Date.now() - started) / 1000;
  keepAlive.destroy();
  latencies.sort((a, b) => a - b);
  const at = (share) =>
    latencies[Math.min(latencies.length - 1, Math.floor(share * latencies.length))];
  return { seconds, failures, p50: at(0.5), p99: at(0.99), max: latencies.at(-1) };
}

const home = makeHome();
const port = await freePort();
const shell = await startShell(home, port);
const lengths = new Map();

// Four seconds after its start the shell makes its one update attempt, which loads the HTTP client
// library (about 3 MB of file pages) and fails here: measure after it.
await sleep(6000);
const atStart = residentKiB(shell.pid);
// A warm-up first: the first answers fill the allocator's pools and the threads' stacks.
await burst(port, WARM_UP, lengths);
await sleep(200);
let before = residentKiB(shell.pid);
const warm = before;
let failed = 0;
console.log(
  `shell burst: ${REQUESTS} requests per burst over ${ROUTES.length} routes, ${AT_ONCE} at once ` +
    `(half kept alive, half a new connection each), no /__open`,
);
console.log(
  `resident memory (all / own, without file pages) after the start and its update attempt ` +
    `${show(atStart)}, after a ${WARM_UP}-request warm-up ${show(warm)}`,
);
for (let round = 1; round <= BURSTS; round++) {
  const result = await burst(port, REQUESTS, lengths);
  await sleep(200);
  const after = residentKiB(shell.pid);
  failed += result.failures.length;
  console.log(
    `burst ${round}: ${result.failures.length} failed, ${(REQUESTS / result.seconds).toFixed(0)} requests/s, ` +
      `latency p50 ${result.p50.toFixed(2)} ms, p99 ${result.p99.toFixed(2)} ms, max ${result.max.toFixed(2)} ms; ` +
      `resident memory ${show(before)} -> ${show(after)} (${growth(before, after)})`,
  );
  for (const what of [...new Set(result.failures)].slice(0, 10)) console.log(`  ${what}`);
  before = after;
}
console.log(`resident memory growth over all bursts: ${growth(warm, before)}`);
await stopProcess(shell);
process.exitCode = failed ? 1 : 0;
