// Helpers every node suite shares (shell, web, server, Windows, and the benchmarks): waiting, free
// ports, temporary folders, and the programs a test starts: their address line read from their
// output, their end, and their removal when the test process ends, whatever the tests did.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

// The checkout's root folder.
export const ROOT = path.resolve(import.meta.dirname, "..");

// The suites' "today" in milliseconds: pages (through Playwright's clock), sync servers (through
// their test clock) and fixtures all take their date from it, so that a test means the same
// whatever the machine's clock says. Noon, local time, of a plain weekday in mid-month: the day is
// the same for node, the page and the server wherever the machine is, and stays so while a file runs.
export const TODAY = new Date(2026, 2, 18, 12, 0, 0).getTime();

// A program's clock under a test's control (TORVANE_TEST_CLOCK_FILE): a file holding the whole
// seconds the program adds to its wall clock, read at every use. It starts at `start`; set(ms) puts
// the program's clock at that time, forward(seconds) moves it on, now() gives what it reads.
// The file is replaced in one step, so the program never reads it half written.
export function testClock(start = TODAY) {
  const file = path.join(tempFolder("clock"), "offset");
  let offset = 0;
  const write = () => {
    fs.writeFileSync(`${file}.new`, `${offset}\n`);
    fs.renameSync(`${file}.new`, file);
  };
  const clock = {
    file,
    now: () => Date.now() + offset * 1000,
    set(ms) {
      offset = Math.round((ms - Date.now()) / 1000);
      write();
    },
    forward(seconds) {
      offset += seconds;
      write();
    },
  };
  clock.set(start);
  return clock;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's outcome, or a failure naming `what` once `ms` have passed.
export function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Calls `check` until it gives a truthy value and yields that value; fails after `ms`.
export async function waitFor(check, ms, what, every = 25) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await sleep(every);
  }
}

// A loopback port that was free a moment ago (another process may take it before it is used).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const folders = new Set();
const running = new Set();

// A new folder under the system's temporary folder, removed when the process ends.
export function tempFolder(label = "test") {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `torvane-${label}-`));
  folders.add(folder);
  return folder;
}

// Kills the started program when the process ends, if it is still running then.
export function endAtExit(child) {
  running.add(child);
  child.once("exit", () => running.delete(child));
  return child;
}

function cleanUp() {
  for (const child of running) {
    try {
      child.kill("SIGKILL");
    } catch {
      /* already gone */
    }
  }
  running.clear();
  for (const folder of folders) {
    try {
      fs.rmSync(folder, { recursive: true, force: true });
    } catch {
      /* best effort on the way out */
    }
  }
  folders.clear();
}
process.on("exit", cleanUp);
for (const [signal, status] of [
  ["SIGINT", 130],
  ["SIGTERM", 143],
]) {
  process.on(signal, () => {
    cleanUp();
    process.exit(status);
  });
}

const gone = (child) => child.exitCode !== null || child.signalCode !== null;

// Ends a program with `signal`, then with SIGKILL if it is still there after `ms`; yields
// { code, signal } of its end.
export async function stopProcess(child, { ms = 3000, signal = "SIGTERM" } = {}) {
  if (gone(child)) return { code: child.exitCode, signal: child.signalCode };
  const ended = new Promise((resolve) =>
    child.once("exit", (code, endSignal) => resolve({ code, signal: endSignal })),
  );
  child.kill(signal);
  try {
    return await withTimeout(ended, ms, "process end");
  } catch {
    child.kill("SIGKILL");
    return withTimeout(ended, ms, "process kill").catch(() => ({ code: null, signal: "SIGKILL" }));
  }
}

// Reads a started program's standard output until it matches `pattern` (its address line) and
// yields the match. Fails when the program ends first (the error's `exited` is then true) or after
// `ms`.
export function addressLine(child, pattern, ms, what = "address line") {
  child.stdout.setEncoding("utf8");
  return new Promise((resolve, reject) => {
    let seen = "";
    const finish = (error, match) => {
      clearTimeout(timer);
      child.stdout.off("data", read);
      child.off("exit", ended);
      child.off("error", finish);
      if (error) reject(error);
      else resolve(match);
    };
    const read = (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) finish(null, match);
    };
    const ended = (code, signal) =>
      finish(
        Object.assign(
          new Error(`${what}: ended with ${signal ?? `status ${code}`} first: ${seen}`),
          {
            exited: true,
          },
        ),
      );
    const timer = setTimeout(() => finish(new Error(`${what}: not within ${ms} ms: ${seen}`)), ms);
    child.stdout.on("data", read);
    child.once("exit", ended);
    child.once("error", finish);
  });
}

// Every start that a recording fake program wrote into `folder` so far, as [{ program, args }]: one
// file per start holding the program's name (under wine its Windows path), each argument on a line
// of its own, and END (tests/shell's fakeProgram, tests/windows/programs/record_start.c).
export function recordedStarts(folder) {
  return fs
    .readdirSync(folder)
    .map((name) => fs.readFileSync(path.join(folder, name), "utf8"))
    .filter((text) => text.endsWith("\nEND\n"))
    .map((text) => {
      const [program, ...args] = text.slice(0, -"\nEND\n".length).split("\n");
      return { program, args };
    });
}

// The version of the web files built into a shell (the build writes it beside the embedded files).
export function builtInSiteVersion(shell) {
  const file = path.join(path.dirname(shell), "embed", "site-version.txt");
  const version = Number(fs.readFileSync(file, "utf8").trim());
  if (!Number.isSafeInteger(version)) throw new Error(`no site version in ${file}`);
  return version;
}
