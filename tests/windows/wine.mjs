// Running the Windows executable under wine for the suites: the prefix made once per test run, Linux
// paths as Windows sees them, and starts through winrun.exe, which sets the Windows environment that
// wine would otherwise fill in from its prefix (AppData, TEMP, PATH, the program folders).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { Transform } from "node:stream";

import { ROOT } from "../helpers.mjs";
export const WINDOWS_SHELL =
  process.env.TORVANE_WINDOWS_SHELL || path.join(ROOT, "build/windows/shell/torvane.exe");
export const WINDOWS_UPDATE_SHELL = path.join(
  path.dirname(WINDOWS_SHELL),
  "torvane-update-test.exe",
);
// Set by tests/windows/CMakeLists.txt: the launcher, the fake browser, and the prefix.
export const WINRUN = process.env.TORVANE_WINRUN;
export const RECORD_START = process.env.TORVANE_RECORD_START;
export const UNDER_WINE = Boolean(process.env.TORVANE_SHELL_WINE);

// Why a suite cannot run here, or null when it can.
export function missingPieces() {
  if (!fs.existsSync(WINDOWS_SHELL))
    return `windows executable missing: ${WINDOWS_SHELL} (cmake --preset windows && cmake --build --preset windows)`;
  if (!WINRUN || !fs.existsSync(WINRUN))
    return "winrun.exe missing (the mingw cross compiler is needed)";
  if (!process.env.WINEPREFIX) return "no WINEPREFIX set up";
  return null;
}

// A free port below the system's range for outgoing connections. A program under wine takes a few
// hundred milliseconds to bind the port it is given; a port from that range could meanwhile become the
// local end of some other test's connection.
export async function quietPort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port between 20000 and 32000");
}

// Wine's drive Z: is the Linux root.
export function windowsPath(linuxPath) {
  return "Z:" + path.resolve(linuxPath).replaceAll("/", "\\");
}

// The Linux-style environment the shell suites build, as a Windows environment: the configuration
// folder becomes AppData and the temporary folder TEMP and TMP; HOME means nothing there.
export function windowsEnvironment(environment) {
  const windows = {};
  for (const [name, value] of Object.entries(environment)) {
    if (value === undefined) continue;
    if (name === "XDG_CONFIG_HOME") windows.AppData = windowsPath(value);
    else if (name === "TMPDIR") {
      windows.TEMP = windowsPath(value);
      windows.TMP = windowsPath(value);
    } else if (name === "PATH")
      windows.PATH = value.split(":").filter(Boolean).map(windowsPath).join(";");
    else if (name === "HOME") continue;
    else if (value.startsWith("/")) windows[name] = windowsPath(value);
    else windows[name] = value;
  }
  return windows;
}

// Names wine fills in itself; each is either given by the test or removed, so no test sees the prefix's.
const WINE_FILLED = [
  "AppData",
  "LOCALAPPDATA",
  "ProgramFiles",
  "ProgramFiles(x86)",
  "ProgramW6432",
  "TEMP",
  "TMP",
  "PATH",
];

// Spawns the program under wine with exactly this Windows environment (plus what Windows itself needs).
export function spawnUnderWine(
  program,
  windowsEnv,
  { stdio = ["ignore", "pipe", "pipe"], args = [] } = {},
) {
  const settings = [];
  for (const name of WINE_FILLED) if (!(name in windowsEnv)) settings.push(`-${name}`);
  for (const [name, value] of Object.entries(windowsEnv)) settings.push(`${name}=${value}`);
  const child = spawn("wine", [WINRUN, ...settings, "--", windowsPath(program), ...args], {
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME || "/root",
      WINEPREFIX: process.env.WINEPREFIX,
      WINEDEBUG: "-all",
      // Arguments and values reach Windows in the Linux locale's encoding; Arabic needs UTF-8.
      LC_ALL: "C.UTF-8",
    },
    stdio,
  });
  if (child.stderr)
    Object.defineProperty(child, "stderr", { value: child.stderr.pipe(withoutWineNoise()) });
  return child;
}

// Wine's own complaint when a process ends while one of its threads talks to the wineserver (our
// program ends with its update thread still asleep); it is no output of the program's.
const WINE_NOISE = /wine client error:[0-9a-f]+: [^\n]*(\n|$)/g;

function withoutWineNoise() {
  let pending = "";
  return new Transform({
    transform(chunk, _encoding, done) {
      pending += chunk.toString("utf8");
      const end = pending.lastIndexOf("\n") + 1;
      const complete = pending.slice(0, end);
      pending = pending.slice(end);
      done(null, complete.replace(WINE_NOISE, ""));
    },
    flush(done) {
      done(null, pending.replace(WINE_NOISE, ""));
    },
  });
}
