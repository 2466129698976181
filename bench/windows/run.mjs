#!/usr/bin/env node
// The Windows executable's size, and its cold start to the first answer under wine beside the Linux
// build's: time from starting the process to the first complete answer for "/". Prints the figures.
//   node bench/windows/run.mjs [runs, default 10]
// Needs build/windows/shell/torvane.exe (cmake --preset windows && cmake --build --preset windows) and
// build/release/shell/torvane; TORVANE_WINDOWS_SHELL and TORVANE_SHELL override them.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { ROOT, freePort, sleep } from "../../tests/helpers.mjs";

const WINDOWS_SHELL =
  process.env.TORVANE_WINDOWS_SHELL || path.join(ROOT, "build/windows/shell/torvane.exe");
const LINUX_SHELL = process.env.TORVANE_SHELL || path.join(ROOT, "build/release/shell/torvane");
const RUNS = Number(process.argv[2] || 10);

for (const file of [WINDOWS_SHELL, LINUX_SHELL]) {
  if (!fs.existsSync(file)) {
    console.error(`missing ${file}; build it first`);
    process.exit(1);
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-bench-windows-"));
const prefix = path.join(work, "prefix");
const wineEnv = {
  PATH: process.env.PATH,
  HOME: process.env.HOME || "/root",
  WINEPREFIX: prefix,
  WINEDEBUG: "-all",
  LC_ALL: "C.UTF-8",
};
const running = new Set();
function cleanup() {
  for (const child of running) child.kill("SIGKILL");
  try {
    execFileSync("wineserver", ["-k"], { env: wineEnv, stdio: "ignore", timeout: 20000 });
  } catch {
    // no server left
  }
  fs.rmSync(work, { recursive: true, force: true });
}
process.on("exit", cleanup);
process.on("SIGINT", () => process.exit(130));

const winPath = (file) => "Z:" + path.resolve(file).replaceAll("/", "\\");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function answered(port) {
  return new Promise((resolve) => {
    const request = http.get({ host: "127.0.0.1", port, path: "/", agent: false }, (response) => {
      response.resume();
      response.on("end", () => resolve(response.statusCode === 200));
    });
    request.on("error", () => resolve(false));
  });
}

// Starts the command, polls until "/" answers, and stops it again; milliseconds to the first answer.
async function coldStart(command, args, env, port) {
  const started = process.hrtime.bigint();
  const child = spawn(command, args, { env, stdio: "ignore" });
  running.add(child);
  const deadline = Date.now() + 30000;
  let elapsed = null;
  while (Date.now() < deadline) {
    if (await answered(port)) {
      elapsed = Number(process.hrtime.bigint() - started) / 1e6;
      break;
    }
    await sleep(5);
  }
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGKILL");
  await Promise.race([gone, sleep(3000)]);
  running.delete(child);
  if (elapsed === null) throw new Error(`${command} gave no answer within 30 s`);
  return elapsed;
}

// The launcher that gives the Windows program an empty PATH, so no URL handler opens a browser here.
const winrun = path.join(work, "winrun.exe");
execFileSync("x86_64-w64-mingw32-gcc-posix", [
  "-O2",
  "-municode",
  "-static",
  "-o",
  winrun,
  path.join(ROOT, "tests/windows/programs/winrun.c"),
]);
const emptyFolder = path.join(work, "empty");
for (const folder of [
  emptyFolder,
  path.join(work, "home", "config"),
  path.join(work, "home", "tmp"),
])
  fs.mkdirSync(folder, { recursive: true });

const prefixStarted = Date.now();
execFileSync("wine", ["wineboot", "-i"], { env: wineEnv, stdio: "ignore", timeout: 120000 });
execFileSync("wineserver", ["-w"], { env: wineEnv, stdio: "ignore", timeout: 30000 });
const prefixMs = Date.now() - prefixStarted;

async function windowsRun() {
  const port = await freePort();
  const settings = [
    "-ProgramFiles",
    "-ProgramFiles(x86)",
    "-LOCALAPPDATA",
    `PATH=${winPath(emptyFolder)}`,
    `VELTO_PORT=${port}`,
  ];
  return coldStart("wine", [winrun, ...settings, "--", winPath(WINDOWS_SHELL)], wineEnv, port);
}

async function linuxRun() {
  const port = await freePort();
  const env = {
    PATH: emptyFolder,
    HOME: path.join(work, "home"),
    XDG_CONFIG_HOME: path.join(work, "home", "config"),
    TMPDIR: path.join(work, "home", "tmp"),
    VELTO_PORT: String(port),
  };
  return coldStart(LINUX_SHELL, [], env, port);
}

// The very first start also brings up the wineserver; later ones find it running, as on a desktop
// where wine is already in use.
const firstWindows = await windowsRun();
const windowsTimes = [];
const linuxTimes = [];
for (let run = 0; run < RUNS; run++) {
  windowsTimes.push(await windowsRun());
  linuxTimes.push(await linuxRun());
}

const size = fs.statSync(WINDOWS_SHELL).size;
const fixed = (ms) => ms.toFixed(1).padStart(8);
console.log(
  `torvane.exe size: ${size} bytes (${(size / 1048576).toFixed(2)} MiB; target under 3 MB)`,
);
console.log(`Linux torvane size: ${fs.statSync(LINUX_SHELL).size} bytes`);
console.log(`wine prefix made in ${prefixMs} ms (once, not part of a start)`);
console.log(`cold start to the first answer for "/", ${RUNS} runs each (ms):`);
console.log(`  wine, first start with the wineserver: ${fixed(firstWindows)}`);
console.log(
  `  wine, median    ${fixed(median(windowsTimes))}   min ${fixed(Math.min(...windowsTimes))}   max ${fixed(Math.max(...windowsTimes))}`,
);
console.log(
  `  Linux, median   ${fixed(median(linuxTimes))}   min ${fixed(Math.min(...linuxTimes))}   max ${fixed(Math.max(...linuxTimes))}`,
);
