// Helpers for the update suites: a loopback download host, zip archives, and the shell's update test
// build started on a data folder that survives restarts.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import {
  ROOT,
  addressLine,
  builtInSiteVersion,
  endAtExit,
  sleep,
  stopProcess,
  tempFolder,
  waitFor,
  withTimeout,
} from "../helpers.mjs";

export { buildZip } from "../../scripts/make-update-zip.mjs";
export { ROOT, sleep, waitFor };
const SHELL = process.env.TORVANE_SHELL || path.join(ROOT, "build/release/shell/torvane");
// The update test build sits beside the shell it is built from.
export const UPDATE_SHELL =
  process.env.TORVANE_UPDATE_SHELL || path.join(path.dirname(SHELL), "torvane-update-test");
// The update shell's built-in version: the versions offered in the suites count from it.
export const BUILT_IN = builtInSiteVersion(UPDATE_SHELL);
export const SLUG = "torvane";
export const MANIFEST_PATH = "/updates/torvane/version.json";

export const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// The publisher's key of this test run, made now and thrown away with it: the update test build
// trusts it through TORVANE_TEST_UPDATE_KEY, beside the keys it carries.
const publisher = crypto.generateKeyPairSync("ec", { namedCurve: "prime256v1" });
export const UPDATE_TEST_KEY = publisher.publicKey
  .export({ type: "spki", format: "der" })
  .toString("base64");
export const UPDATE_TEST_PRIVATE_KEY = publisher.privateKey.export({
  type: "pkcs8",
  format: "pem",
});

// A signature as the publisher's script writes it: base64 of r then s, over the manifest's bytes.
export function signManifest(body, key = publisher.privateKey) {
  return crypto
    .sign("sha256", Buffer.from(body), { key, dsaEncoding: "ieee-p1363" })
    .toString("base64");
}

// The manifest's route and its signature's, signed by the test publisher unless told otherwise:
// `signature` gives the signature file's text, or null for none.
export function manifestRoutes(body, { signature = signManifest(body) } = {}) {
  const routes = { [MANIFEST_PATH]: { body, headers: { "content-type": "application/json" } } };
  if (signature !== null) routes[MANIFEST_PATH + ".sig"] = { body: signature + "\n" };
  return routes;
}

// A download host on a free loopback port. `routes` maps a path to an answer:
// { status, body, headers } or { stall: true } (headers and part of the body, then silence).
// Routes can be replaced between starts of the shell; every request is counted by path.
export async function startHost(routes = {}) {
  const hits = new Map();
  const firstHits = new Map();
  const sockets = new Set();
  let table = routes;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    if (!firstHits.has(url.pathname)) firstHits.set(url.pathname, Date.now());
    const answer = table[url.pathname];
    if (!answer) {
      response.writeHead(404, { "content-type": "text/html" });
      response.end("<!doctype html><h1>Not found</h1>");
      return;
    }
    if (answer.stall) {
      response.writeHead(200, { "content-type": "application/zip", "content-length": "1000000" });
      response.write(Buffer.alloc(1000));
      return;
    }
    const body = Buffer.isBuffer(answer.body) ? answer.body : Buffer.from(answer.body ?? "");
    response.writeHead(answer.status ?? 200, {
      "content-length": body.length,
      ...(answer.headers ?? {}),
    });
    response.end(body);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    manifestUrl: base + MANIFEST_PATH,
    hits: (pathname) => hits.get(pathname) ?? 0,
    firstHitAt: (pathname) => firstHits.get(pathname),
    totalHits: () => [...hits.values()].reduce((a, b) => a + b, 0),
    // New answers for the next start, with the counts starting again from zero.
    setRoutes: (next) => {
      table = next;
      hits.clear();
      firstHits.clear();
    },
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The archive and manifest a host serves for one version; `manifest` overrides its fields.
export function offer(base, version, archive, manifest = {}) {
  const zipPath = `/updates/torvane/site-${version}.zip`;
  const fields = { version, zip: base + zipPath, sha256: sha256(archive), ...manifest };
  for (const key of Object.keys(fields)) if (fields[key] === undefined) delete fields[key];
  return {
    zipPath,
    routes: {
      ...manifestRoutes(JSON.stringify(fields)),
      [zipPath]: { body: archive, headers: { "content-type": "application/zip" } },
    },
  };
}

// A home of its own: config folder, temporary folder and a PATH without any browser, in a new
// temporary folder or the one given.
export function makeHome(home = tempFolder("update")) {
  const configHome = path.join(home, "config");
  const tmp = path.join(home, "tmp");
  const bin = path.join(home, "bin");
  for (const folder of [configHome, tmp, bin]) fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const dataDir = path.join(configHome, "velto-apps", SLUG);
  return {
    home,
    configHome,
    tmp,
    bin,
    dataDir,
    statePath: path.join(dataDir, "state.json"),
    // The name older shells used for the temporary archive, where tests plant things.
    tempArchive: path.join(tmp, `${SLUG}-update.zip`),
    // The temporary archives present now (regular files; each attempt names its own).
    tempArchives: () =>
      fs
        .readdirSync(tmp)
        .filter((name) => /^torvane-update.*\.zip$/.test(name))
        .map((name) => path.join(tmp, name))
        // The shell may remove one between the listing and the look (a missing one is no archive).
        .filter((file) => fs.lstatSync(file, { throwIfNoEntry: false })?.isFile()),
    siteDir: (version) => path.join(dataDir, `site-${version}`),
    readState: () =>
      fs.existsSync(path.join(dataDir, "state.json"))
        ? fs.readFileSync(path.join(dataDir, "state.json"), "utf8")
        : null,
  };
}

function updateEnvironment(home, updateUrl, limitMs) {
  return {
    PATH: home.bin,
    HOME: home.home,
    XDG_CONFIG_HOME: home.configHome,
    TMPDIR: home.tmp,
    TORVANE_TEST_UPDATE_URL: updateUrl,
    TORVANE_TEST_UPDATE_LIMIT_MS: String(limitMs),
    TORVANE_TEST_UPDATE_KEY: UPDATE_TEST_KEY,
    // Another suite's shell may have been given the port this home remembers: then serve elsewhere.
    TORVANE_PORT_TAKEN_ANSWER: "new-address",
  };
}

// A program from the test's own PATH (the shell's is a folder of fakes).
const fromPath = (name) =>
  (process.env.PATH ?? "")
    .split(path.delimiter)
    .map((folder) => path.join(folder, name))
    .find((file) => fs.existsSync(file)) ?? name;
const GDB = fromPath("gdb");
const PRLIMIT = fromPath("prlimit");

// Starts the update test build on the home; `updateUrl` may be '' (no address at all). With
// `fileSizeLimit` (bytes), no file the shell writes may grow beyond it (RLIMIT_FSIZE).
export async function startUpdateShell(home, { updateUrl, limitMs = 20000, fileSizeLimit } = {}) {
  if (!fs.existsSync(UPDATE_SHELL)) throw new Error(`no update test build at ${UPDATE_SHELL}`);
  const spawnedAt = Date.now();
  const [program, args] = fileSizeLimit
    ? [PRLIMIT, [`--fsize=${fileSizeLimit}`, "--", UPDATE_SHELL]]
    : [UPDATE_SHELL, []];
  const child = endAtExit(
    spawn(program, args, {
      env: updateEnvironment(home, updateUrl, limitMs),
      stdio: ["ignore", "pipe", "inherit"],
    }),
  );
  const stop = () => stopProcess(child, { signal: "SIGKILL" });
  try {
    const [url] = await addressLine(child, /http:\/\/127\.0\.0\.1:\d+\//, 10000, "shell address");
    return { url, stop, spawnedAt, child };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Starts the update test build under gdb, stopped at its first call of `breakAt` after `skip` calls,
// then ended there with SIGKILL, the way a user's shell can be killed in the middle of an update.
// Yields once it is gone, with gdb's output: `stopped` tells whether the call was reached.
export function killUpdateShellAt(home, { updateUrl, breakAt, skip = 0, ms = 20000 }) {
  if (!fs.existsSync(UPDATE_SHELL)) throw new Error(`no update test build at ${UPDATE_SHELL}`);
  const commands = [
    "set startup-with-shell off",
    "set breakpoint pending on",
    `break ${breakAt}`,
    ...(skip ? [`ignore 1 ${skip}`] : []),
    "run",
    "python import os, signal; os.kill(gdb.selected_inferior().pid, signal.SIGKILL)",
  ];
  const child = endAtExit(
    spawn(GDB, ["-q", "-batch", "-nx", ...commands.flatMap((c) => ["-ex", c]), UPDATE_SHELL], {
      env: updateEnvironment(home, updateUrl, 20000),
      stdio: ["ignore", "pipe", "pipe"],
    }),
  );
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const ended = new Promise((resolve) => child.once("exit", () => resolve()));
  return withTimeout(ended, ms, `shell stopped at ${breakAt}`)
    .catch(async (error) => {
      await stopProcess(child, { signal: "SIGKILL" });
      throw new Error(`${error.message}: ${output}`);
    })
    .then(() => ({ output, stopped: /hit Breakpoint 1,|^Breakpoint 1,/m.test(output) }));
}

// Waits until the attempt is over: the manifest was asked for (after the 4-second delay), every
// expected archive request arrived, the temporary archive is gone again, and, when an install is
// expected, the state file holds `expectState`. An attempt that installs nothing leaves no sign of
// its end, so it gets a grace period for its last steps (a few milliseconds here).
export async function attemptOver(home, host, { archivePaths = [], expectState } = {}) {
  await waitFor(() => host.hits(MANIFEST_PATH) > 0, 15000, "manifest request");
  for (const archivePath of archivePaths)
    await waitFor(() => host.hits(archivePath) > 0, 10000, `request of ${archivePath}`);
  await waitFor(() => home.tempArchives().length === 0, 10000, "temporary archive removal");
  if (expectState === undefined) {
    await sleep(1000);
    return;
  }
  await waitFor(() => home.readState() === expectState, 10000, `state file ${expectState}`).catch(
    () => {},
  );
}

export async function fetchText(url) {
  const response = await fetch(url);
  return { status: response.status, text: await response.text() };
}

export function listFiles(folder, prefix = "") {
  if (!fs.existsSync(folder)) return [];
  const names = [];
  for (const item of fs.readdirSync(folder, { withFileTypes: true })) {
    if (item.isDirectory())
      names.push(...listFiles(path.join(folder, item.name), `${prefix}${item.name}/`));
    else names.push(prefix + item.name);
  }
  return names.sort();
}
