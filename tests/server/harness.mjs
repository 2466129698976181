// Starts the real torvane-server on a real database and talks to it over HTTP.
//
// TORVANE_SERVER names the binary (default build/release/server/torvane-server);
// TORVANE_TEST_BACKEND is "sqlite" (the default) or "postgresql". For PostgreSQL,
// TORVANE_TEST_PG_CLUSTER names the file of a running cluster (CTest's shared one, see postgres.mjs);
// without it the file's tests get a throwaway cluster of their own, stopped when they end. So
//
//   node --test tests/server/sync.test.mjs
//   TORVANE_TEST_BACKEND=postgresql node --test tests/server/sync.test.mjs
//
// run one file on either backend after a build.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import { request } from "node:http";
import { join } from "node:path";

import {
  ROOT,
  TODAY,
  addressLine,
  endAtExit,
  stopProcess,
  tempFolder,
  testClock,
} from "../helpers.mjs";
import { startCluster } from "./postgres.mjs";

export const BACKEND = process.env.TORVANE_TEST_BACKEND || "sqlite";
export const SERVER =
  process.env.TORVANE_SERVER || join(ROOT, "build/release/server/torvane-server");
if (!fs.existsSync(SERVER))
  throw new Error(`no server binary at ${SERVER}; build the torvane-server target`);
if (BACKEND !== "sqlite" && BACKEND !== "postgresql")
  throw new Error(`TORVANE_TEST_BACKEND is "${BACKEND}": give sqlite or postgresql`);

// The cluster of the PostgreSQL runs: { host, port }. psql() runs a statement there, or on the
// cluster `on` names.
const cluster = BACKEND === "postgresql" ? await postgresCluster() : null;

async function postgresCluster() {
  const file = process.env.TORVANE_TEST_PG_CLUSTER;
  if (file) return JSON.parse(fs.readFileSync(file, "utf8"));
  const own = await startCluster();
  process.on("exit", own.stop);
  return own;
}

export function psql(database, sql, on = cluster) {
  return execFileSync(
    "psql",
    [
      "-h",
      on.host,
      "-p",
      String(on.port),
      "-U",
      "postgres",
      "-d",
      database,
      "-v",
      "ON_ERROR_STOP=1",
      "-At",
      "-c",
      sql,
    ],
    { encoding: "utf8", timeout: 20000 },
  );
}

// Database names are unique among the test processes that share a cluster at one time.
let databases = 0;

// A fresh, empty database of the backend under test.
export function newDatabase() {
  if (BACKEND === "postgresql") {
    const { host, port } = cluster;
    databases += 1;
    const name = `t_${process.pid}_${databases}`;
    psql("postgres", `CREATE DATABASE ${name}`);
    return {
      url: `postgresql://postgres@${host}:${port}/${name}`,
      sql: (statement) => psql(name, statement),
      dump: () =>
        execFileSync("pg_dump", ["-h", host, "-p", String(port), "-U", "postgres", name], {
          encoding: "utf8",
          timeout: 30000,
          maxBuffer: 256 << 20,
        }),
    };
  }
  const file = join(tempFolder("server-test"), "data", "torvane.sqlite");
  const sqlite = (args) =>
    execFileSync("sqlite3", ["-cmd", ".timeout 5000", file, ...args], {
      encoding: "utf8",
      timeout: 20000,
      maxBuffer: 256 << 20,
    });
  return {
    url: `sqlite:${file}`,
    file,
    sql: (statement) => sqlite([statement]),
    dump: () => sqlite([".dump"]),
  };
}

// Every test calls from 127.0.0.1, so the per-address caps are raised; a test of a cap sets it
// again in its own arguments, which come later and win.
// So is one address's share of the hashing places, on a server that has one (an older build, run
// to see a test fail before its fix, does not).
export const HAS_HASH_SHARE = execFileSync(SERVER, ["--help"], { encoding: "utf8" }).includes(
  "--hash-share",
);
export const ONE_ADDRESS_CAPS = [
  "--new-per-address",
  "100000",
  "--register-per-address",
  "100000",
  "--connections-per-address",
  "100000",
  ...(HAS_HASH_SHARE ? ["--hash-share", "100000"] : []),
];

export { TODAY };

// `wrapper` runs the server under another command, such as ["prlimit", "--nofile=1024"]. The
// server's clock is `clock` (testClock of ../helpers.mjs, a new one at TODAY by default; processes
// given the same one share it): `server.clock.forward(seconds)` moves its time on.
export async function startServer({
  database = newDatabase(),
  args = [],
  wrapper = [],
  clock = testClock(),
} = {}) {
  const command = [
    ...wrapper,
    SERVER,
    ...["--listen", "127.0.0.1:0", "--db", database.url, ...ONE_ADDRESS_CAPS, ...args],
  ];
  const child = endAtExit(
    spawn(command[0], command.slice(1), {
      env: { ...process.env, TORVANE_TEST_CLOCK_FILE: clock.file },
      stdio: ["ignore", "pipe", "pipe"],
    }),
  );
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  // What it told its operator, the start-up lines included (the last MiB of it).
  let stdout = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    stdout = (stdout + chunk).slice(-(1 << 20));
  });
  const [, port] = await addressLine(
    child,
    /listening on http:\/\/127\.0\.0\.1:(\d+)/,
    15000,
    "server start",
  ).catch((error) => {
    throw Object.assign(new Error(`${error.message}\nstderr: ${stderr}`), { exited: error.exited });
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    child,
    database,
    clock,
    base,
    port: Number(port),
    stderr: () => stderr,
    stdout: () => stdout,
    call: (path, body, headers) => call(base, path, body, headers),
    // Ends it with SIGTERM and yields its exit status; SIGKILL if it takes longer than the bound.
    stop: async (ms = 10000) => {
      const { code, signal } = await stopProcess(child, { ms });
      return signal ?? code;
    },
  };
}

// One operation; yields the HTTP status and the parsed answer.
export async function call(base, path, body = {}, headers = {}) {
  const response = await fetch(base + "/api/v2" + path, {
    method: "POST",
    headers: { "content-type": "application/json", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(20000),
  });
  const text = await response.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = { unparsed: text };
  }
  return { status: response.status, body: json, headers: response.headers };
}

// One operation from another loopback address (127.0.0.2 and on), on a connection of its own, so
// that it counts against that address's caps; yields the status and the parsed answer.
export function callFrom(port, localAddress, path, body, { timeout = 15000, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = request(
      {
        host: "127.0.0.1",
        port,
        localAddress,
        path: "/api/v2" + path,
        method: "POST",
        agent: false,
        headers: {
          "content-type": "application/json",
          "content-length": Buffer.byteLength(text),
          ...headers,
        },
        timeout,
      },
      (res) => {
        let data = "";
        res.on("data", (chunk) => (data += chunk));
        res.on("end", () => resolve({ status: res.statusCode, body: JSON.parse(data) }));
      },
    );
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end(text);
  });
}

// Asserting helpers that keep tests short: ok() insists on success, refused() on one error code.
export async function ok(server, path, body) {
  if (path === "/sync" && body && typeof body === "object") return syncOnDevice(server, body);
  const { status, body: answer } = await server.call(path, body);
  if (status !== 200 || answer.ok !== true) {
    throw new Error(`${path} failed: got ${status} ${JSON.stringify(answer)}, want ok`);
  }
  rememberStart(path, body, answer);
  return answer;
}

// A token serves one device: the one it was issued to, or the first it syncs on. A test that syncs
// one account from several devices gives each further device a session of its own, as a real
// device has one: ok() remembers how each session started (code, account, PIN), and its syncs log
// the account in on a device that its token is refused on, then uses that device's token there.
const starts = new Map();
const deviceTokens = new Map();

function rememberStart(path, body, answer) {
  if (!answer.token || !body || typeof body !== "object") return;
  const code = answer.code || body.code;
  const accountId = answer.account?.id || body.accountId;
  if (path === "/new" || path === "/login" || path === "/recover" || path === "/claim")
    starts.set(answer.token, { code, accountId, pin: body.pin });
}

async function syncOnDevice(server, request) {
  const own = deviceTokens.get(`${request.token}\n${request.deviceId}`);
  let { status, body } = await server.call("/sync", own ? { ...request, token: own } : request);
  // Another device's token (or a session the database no longer knows, after a restore), refused
  // without a reason (an ended one says why); nothing was taken.
  if (body.error === "bad_token" && body.reason === undefined) {
    const fresh = await sessionOn(server, request.token, request.deviceId);
    if (fresh) ({ status, body } = await server.call("/sync", { ...request, token: fresh }));
  }
  if (status !== 200 || body.ok !== true)
    throw new Error(`/sync failed: got ${status} ${JSON.stringify(body)}, want ok`);
  return body;
}

async function sessionOn(server, token, deviceId) {
  const start = starts.get(token);
  if (!start || !deviceId) return null;
  let body;
  // Logins of many devices at once may find every hashing place taken for a moment.
  for (let attempt = 0; attempt < 100; attempt += 1) {
    ({ body } = await server.call("/login", { ...start, deviceId }));
    if (body.error !== "busy") break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  if (body.ok !== true) return null;
  starts.set(body.token, start);
  deviceTokens.set(`${token}\n${deviceId}`, body.token);
  return body.token;
}

// A token that serves `deviceId`: `token` itself, or a session of the same account on that device.
export async function deviceToken(server, token, deviceId) {
  await ok(server, "/sync", { token, deviceId, label: "جهاز", cursor: 0, changes: [] });
  return deviceTokens.get(`${token}\n${deviceId}`) ?? token;
}

export async function refused(server, path, body, error) {
  const { status, body: answer } = await server.call(path, body);
  if (answer.ok !== false || answer.error !== error || status < 400 || status > 499) {
    throw new Error(`${path}: got ${status} ${JSON.stringify(answer)}, want refusal ${error}`);
  }
  return answer;
}

let counter = 0;
export function uniqueId(prefix) {
  counter += 1;
  return `${prefix}${Date.now().toString(36)}${counter}`;
}

// A service with a leader, two classes of one stage and one of another, and accounts in each role.
export async function serviceWithRoles(server) {
  const created = await ok(server, "/new", {
    name: "كنيسة الاختبار",
    adminName: "الأمين",
    pin: "2468",
  });
  const admin = { token: created.token, account: created.account, code: created.code };
  const classes = {
    a: { id: uniqueId("cla"), name: "فصل أ", stage: "أولى" },
    b: { id: uniqueId("clb"), name: "فصل ب", stage: "أولى" },
    c: { id: uniqueId("clc"), name: "فصل ج", stage: "تانية" },
  };
  await sync(
    server,
    admin.token,
    "dadmin",
    Object.values(classes).map((data) => ({ coll: "classes", rid: data.id, data })),
  );
  const servant = await makeAccount(server, admin, {
    name: "خادم أ",
    role: "servant",
    classes: classes.a.id,
    pin: "1357",
  });
  const stage = await makeAccount(server, admin, {
    name: "أمين أولى",
    role: "stage",
    stage: "أولى",
    pin: "1470",
  });
  return { code: created.code, admin, servant, stage, classes };
}

export async function makeAccount(server, admin, fields) {
  const saved = await ok(server, "/account/save", {
    token: admin.token,
    id: "",
    stage: "",
    classes: "",
    servantId: "",
    ...fields,
  });
  const login = await ok(server, "/login", {
    code: admin.code,
    accountId: saved.account.id,
    pin: fields.pin,
  });
  return { token: login.token, account: login.account, pin: fields.pin };
}

export function sync(server, token, deviceId, changes = [], cursor = 0, label = "جهاز") {
  return ok(server, "/sync", { token, deviceId, label, cursor, changes });
}

// Pulls until `more` is false; yields the final state per record and the last cursor.
export async function pullAll(server, token, deviceId, cursor = 0, rounds = 1000) {
  const state = new Map();
  let answer;
  for (let round = 0; round < rounds; round += 1) {
    answer = await sync(server, token, deviceId, [], cursor);
    for (const row of answer.changes) state.set(`${row.coll}/${row.rid}`, row);
    if (answer.rev) cursor = answer.rev;
    if (!answer.more) break;
  }
  return { state, cursor, last: answer };
}
