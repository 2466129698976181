// What the attack benchmarks share: a real torvane-server on a fresh SQLite file, raw posts,
// percentiles and the server's memory as Linux reports it.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

const SERVER = process.env.TORVANE_SERVER;
if (!SERVER) throw new Error("TORVANE_SERVER must name the server binary");

// Benchmarks load the server from one address, so its per-address caps are set for that.
export const ONE_ADDRESS_CAPS = [
  "--new-per-address",
  "1000000",
  "--register-per-address",
  "1000000",
  "--connections-per-address",
  "100000",
];

// `wrapper` runs the server under another command, such as ["prlimit", "--nofile=1024"];
// `database` is a --db value, a fresh SQLite file when none is given.
export function startServer(args = [], { wrapper = [], database } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "torvane-bench-"));
  const db = database || `sqlite:${join(dir, "bench.sqlite")}`;
  const command = [...wrapper, SERVER, ...["--listen", "127.0.0.1:0", "--db", db, ...args]];
  return new Promise((resolve, reject) => {
    const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    const timer = setTimeout(() => reject(new Error("server did not start")), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+)/);
      if (!match) return;
      clearTimeout(timer);
      resolve({
        child,
        port: Number(match[1]),
        base: `http://127.0.0.1:${match[1]}/api/v2`,
        stop: () =>
          new Promise((done) => {
            const kill = setTimeout(() => child.kill("SIGKILL"), 10000);
            child.once("exit", () => {
              clearTimeout(kill);
              rmSync(dir, { recursive: true, force: true });
              done();
            });
            child.kill("SIGTERM");
          }),
      });
    });
    child.on("exit", (code) => reject(new Error(`server exited ${code}`)));
  });
}

// One POST on a fresh connection (or the given agent); yields status, parsed body and milliseconds.
export function post(server, path, body, { agent, localAddress, timeout = 60000 } = {}) {
  const text = typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: "127.0.0.1",
        port: server.port,
        path: "/api/v2" + path,
        method: "POST",
        agent,
        localAddress,
        headers: { "content-type": "application/json", "content-length": Buffer.byteLength(text) },
        timeout,
      },
      (res) => {
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () => {
          const whole = Buffer.concat(chunks);
          const raw = whole.toString("utf8");
          let parsed;
          try {
            parsed = JSON.parse(raw);
          } catch {
            parsed = { unparsed: raw.slice(0, 200) };
          }
          resolve({
            status: res.statusCode,
            body: parsed,
            ms: performance.now() - started,
            bytes: whole.length,
          });
        });
      },
    );
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end(text);
  });
}

export async function ok(server, path, body, options) {
  const answer = await post(server, path, body, options);
  if (answer.status !== 200 || !answer.body.ok)
    throw new Error(`${path}: ${answer.status} ${JSON.stringify(answer.body).slice(0, 300)}`);
  return answer.body;
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Resident memory now and at its peak, in MiB.
export function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+)`))[1]);
  return { rss: kib("VmRSS") / 1024, peak: kib("VmHWM") / 1024 };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the peak of `memory` again from the memory resident now, so each attack shows its own.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}
