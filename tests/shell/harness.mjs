// Starts the real shell binary with its own temporary folders and talks to it over real HTTP.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { after } from "node:test";

import {
  addressLine,
  builtInSiteVersion,
  freePort as loopbackPort,
  stopProcess,
  tempFolder,
  withTimeout,
} from "../helpers.mjs";

import {
  UNDER_WINE,
  quietPort,
  spawnUnderWine,
  windowsEnvironment,
  windowsPath,
} from "../windows/wine.mjs";
import { baseEnvironment } from "./home.mjs";

// With TORVANE_SHELL_WINE set, the suites run the Windows executable under wine (tests/windows).
export { UNDER_WINE };
// The shell's home and environment, also used by the benchmarks (home.mjs needs no test runner).
export { SLUG, baseEnvironment, makeHome } from "./home.mjs";
// The shared helpers the shell suites use most, so that they import from one place.
export { recordedStarts, sleep, tempFolder, waitFor, withTimeout } from "../helpers.mjs";

export const SHELL =
  process.env.TORVANE_SHELL ||
  path.resolve(import.meta.dirname, "../../build/release/shell/torvane");
// The build whose built-in configuration does not parse sits beside the shell it is built from.
export const BROKEN_CONFIG_SHELL =
  process.env.TORVANE_BROKEN_CONFIG_SHELL ||
  path.join(path.dirname(SHELL), "torvane-broken-config");

// The version of the shell's built-in web files; an installed folder is served only above it.
export const BUILT_IN = fs.existsSync(SHELL) ? builtInSiteVersion(SHELL) : NaN;

// Shells still running when the file's tests are over are ended the way a user's would be.
const children = new Set();
after(() => Promise.all([...children].map((child) => stopProcess(child))));

export function writeState(home, state) {
  fs.mkdirSync(home.dataDir, { recursive: true });
  if (UNDER_WINE && typeof state === "object" && state.dir)
    state = { ...state, dir: windowsPath(state.dir) };
  fs.writeFileSync(
    path.join(home.dataDir, "state.json"),
    typeof state === "string" ? state : JSON.stringify(state),
  );
}

// A folder of web files, as an installed update would leave it.
export function siteFolder(files) {
  const folder = path.join(tempFolder("site"), "site-3");
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), content);
  }
  return folder;
}

// A free port for the shell; under wine one below the range of outgoing connections (quietPort).
export const freePort = () => (UNDER_WINE ? quietPort() : loopbackPort());

// A listener of another program, holding a port.
export async function holdPort(port = 0) {
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    port: server.address().port,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Starts the shell. `env` replaces the base environment's entries; a value of undefined removes one.
// Resolves once the process has printed its address or ended.
export function launch(home, env = {}) {
  const environment = { ...baseEnvironment(home), ...env };
  for (const [key, value] of Object.entries(environment))
    if (value === undefined) delete environment[key];
  const child = UNDER_WINE
    ? spawnUnderWine(SHELL, windowsEnvironment(environment))
    : spawn(SHELL, [], { env: environment, stdio: ["ignore", "pipe", "pipe"] });
  children.add(child);
  let stdout = "";
  let stderr = "";
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => {
    child.once("exit", (code, signal) => {
      children.delete(child);
      resolve({ code, signal });
    });
  });
  const started = addressLine(child, /^http:\/\/127\.0\.0\.1:(\d+)\/\n/, 10000, "shell start").then(
    (match) => ({ url: match[0].trim(), port: Number(match[1]) }),
    (error) => {
      if (error.exited) return null;
      throw error;
    },
  );
  const shell = {
    child,
    exited,
    stop: () => stopProcess(child),
    get stdout() {
      return stdout;
    },
    get stderr() {
      return stderr;
    },
  };
  return started.then((address) => Object.assign(shell, address ?? {}));
}

// Starts a shell on a free fixed port and fails unless it prints its address.
export async function startShell(home, env = {}) {
  const shell = await launch(home, { VELTO_PORT: String(await freePort()), ...env });
  if (!shell.url) throw new Error(`shell ended without an address: ${shell.stderr}`);
  return shell;
}

// One request with the path sent exactly as written (no client-side cleaning).
export function request(port, rawPath, { method = "GET", headers = {}, agent = false } = {}) {
  return withTimeout(
    new Promise((resolve, reject) => {
      const req = http.request(
        { host: "127.0.0.1", port, path: rawPath, method, headers, agent },
        (res) => {
          const chunks = [];
          res.on("data", (chunk) => chunks.push(chunk));
          res.on("end", () => {
            const body = Buffer.concat(chunks);
            resolve({
              status: res.statusCode,
              headers: res.headers,
              body,
              text: body.toString("utf8"),
            });
          });
          res.on("error", reject);
        },
      );
      req.on("error", reject);
      req.end();
    }),
    5000,
    `${method} ${rawPath}`,
  );
}

// Sends the bytes over a fresh connection, written exactly as given, and collects everything that comes
// back until the shell ends its side of the connection. `closed` tells whether it did within the time.
export function rawExchange(port, bytes, ms = 5000) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    const chunks = [];
    let timer;
    const finish = (closed) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ text: Buffer.concat(chunks).toString("latin1"), closed });
    };
    timer = setTimeout(() => finish(false), ms);
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("end", () => finish(true));
    socket.on("error", () => finish(true));
    socket.on("connect", () => socket.write(bytes));
  });
}

// A program on PATH that records its name and arguments, one per line, into the record folder.
export function fakeProgram(folder, name, { executable = true, broken = false } = {}) {
  const file = path.join(folder, name);
  const script = broken
    ? "#!/nonexistent/interpreter\n"
    : '#!/bin/sh\n{ printf "%s\\n" "${0##*/}"; for a in "$@"; do printf "%s\\n" "$a"; done; printf "END\\n"; } > "$RECORD_DIR/${0##*/}.$$"\n';
  fs.writeFileSync(file, script, { mode: executable ? 0o755 : 0o644 });
  return file;
}
