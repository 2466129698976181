// Browser test harness for the web app.
//
// Every web test drives the real shell binary serving the embedded site, in Debian's chromium
// through playwright-core. Typical use:
//
//   import { test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { useShellAndBrowser, openApp, fx } from './harness.mjs';
//
//   const env = useShellAndBrowser();
//
//   test('a member shows on the list', async (t) => {
//     const { page } = await openApp(t, env.browser, env.shell, {
//       state: fx.state({ members: [fx.member({ name: 'مينا' })] }),
//       session: fx.session('admin'),
//     });
//     ...
//   });
//
// What it offers:
// - useShellAndBrowser({ syncServer, ready }): registers the file's before/after hooks that start
//   one shell and one browser for all its tests and stop them when the file ends; gives the object
//   the hooks fill in, { shell, browser, server }. With `syncServer` (an async function giving
//   { origin, stop }, e.g. startServer) that server starts first as `server` and the shell serves
//   a site copy pointed at it (shellFor). `ready(env)` runs last in the same hook, for a file's
//   further set-up: node runs a file's top-level before hooks at the same time, not in turn.
// - startShell({ site, env }): starts TORVANE_SHELL (default build/release/shell/torvane) with a
//   temporary config folder (XDG_CONFIG_HOME), a temporary TMPDIR, a free VELTO_PORT and a PATH that
//   holds no browser, so no window opens. Gives { url, port, dataDir, stop }. With `site` (a folder,
//   see siteCopy) the shell serves that folder as its installed update (state.json points at it).
//   TORVANE_SITE=site in the environment does the same for every start, with that folder shipped
//   as the build ships it (scripts/ship-site.mjs, app.js bundled from web/): tests then see edits
//   to web/ and site/ without rebuilding the shell.
// - siteCopy(edits, build): copies site/ into a temporary folder with app.js bundled from web/
//   (`build`: { origin, accounts } as builtApp of scripts/ship-site.mjs takes them; `accounts:
//   false` bundles the app without the accounts layer), then applies edits: { 'app.js': text => text }.
//   shellFor(origin) starts a shell on such a copy pointed at `origin`.
// - startServer({ args, port, dbPath, clock }): starts TORVANE_SERVER (default
//   build/release/server/torvane-server) on a temporary SQLite file and the port it picks, and reads
//   the port from its address line; restart() starts it again on the same port and file. Its clock
//   starts at TODAY; server.clock.forward(seconds) moves it on (testClock of ../helpers.mjs).
// - api(origin, path, body): one POST to the sync server's /api/v2, as a device makes it.
// - launchBrowser(): headless chromium; each openApp call gets a new context, i.e. a fresh profile.
// - openApp(t, browser, shell, { state, raw, session, local, sessionStore, reset, viewport, path,
//   clock }):
//   opens a page whose storage already holds the given service record (`state`, or `raw` text), the
//   session record and any further keys, before the app script runs. The one-time reset marker is
//   written unless `reset: false`. `beforeLoad(page, context)` runs just before the app's page is
//   opened (install page.clock, add init scripts). The context closes when the test ends.
//   Gives { page, context, errors } where `errors` collects uncaught page errors.
//   openChecked(t, env, options) is openApp on useShellAndBrowser's shell and browser that also
//   fails the test when the page threw. openPage(t, browser, shell, { local, session, clock,
//   userAgent, beforeLoad }) opens the app for the accounts screens: storage seeded, every dialog
//   accepted.
// - newContext(t, browser, { viewport, contextOptions, clock }) and seedStorage(page, url, local,
//   session), the two steps of openApp for helpers that open pages their own way. Every page's
//   clock is Playwright's, set to TODAY and running; with `clock: true` paused a second later,
//   with `clock: "real"` the machine's.
// - fx: fixture builders for service records (state, member, servant, family, cls, meeting, followup,
//   donation, session).
// - KEYS: the storage keys; readStorage(page) gives both storages as text, with what the device's
//   store (IndexedDB) holds under the local-storage keys it took over, storedRecords(page) every
//   record parsed, storedValue(page, key) one; appLoaded(page) waits until the app has read its
//   record; appText(page) the text of the app.
// - evalCases(page, cases): runs a table of [expression-function, args] in the page.
// - TODAY: the harness's today (from ../helpers.mjs), the same for the pages, the sync servers
//   and node; isoDaysFromToday(days): the local yyyy-mm-dd date that many days from it. Fixtures
//   and tests whose meaning depends on today take their dates from these, never from the
//   machine's clock or a written date.
//
// Waiting, ports and temporary folders come from ../helpers.mjs. screen.mjs has the steps of the
// screen suites, devices.mjs several devices of one service against one sync server.
//
// Every process started here is killed when its test file ends, also when a test fails.
// CTest runs each *.test.mjs file as its own test, so files run in parallel (ctest -j); each
// openApp is a fresh browser profile, so tests inside one file may also share one shell and
// browser and run with { concurrency: true } when they like.

import { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { builtApp, shippedSite } from "../../scripts/ship-site.mjs";
import {
  ROOT,
  TODAY,
  addressLine,
  endAtExit,
  freePort,
  stopProcess,
  tempFolder,
  testClock,
  waitFor,
} from "../helpers.mjs";

export { ROOT, TODAY };
export const SITE = path.join(ROOT, "site");
export const SHELL = process.env.TORVANE_SHELL || path.join(ROOT, "build/release/shell/torvane");
export const SERVER =
  process.env.TORVANE_SERVER || path.join(ROOT, "build/release/server/torvane-server");
export const SLUG = "torvane";

// Storage keys of the app core and of the accounts and sync layer.
export const KEYS = {
  state: "ostira_state_v2",
  legacy: "ostira_state_v1",
  reset: "ostira_data_reset_v2",
  session: "ostira_session_v1",
  cfg: "ostira_cfg_v3",
  base: "ostira_sync_base_v1",
  accs: "ostira_accs_v1",
  off: "ostira_off_v1",
  req: "ostira_req_v1",
  stash: "ostira_stash_v1",
};

// A PATH that holds only a silent xdg-open, so the shell finds no browser and opens nothing.
function quietPath(dir) {
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin, { recursive: true });
  const opener = path.join(bin, "xdg-open");
  fs.writeFileSync(opener, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  return bin;
}

async function startShellOnce(port, { site, env = {}, dataFiles = {} }) {
  const home = tempFolder("shell");
  const configHome = path.join(home, "config");
  const tmp = path.join(home, "tmp");
  fs.mkdirSync(configHome, { recursive: true });
  fs.mkdirSync(tmp, { recursive: true });
  const dataDir = path.join(configHome, "velto-apps", SLUG);
  if (site) {
    fs.mkdirSync(dataDir, { recursive: true });
    // A version far above any real one, so an update attempt never replaces the test copy.
    fs.writeFileSync(
      path.join(dataDir, "state.json"),
      JSON.stringify({ version: Number.MAX_SAFE_INTEGER, dir: site }),
    );
  }
  // Files the shell finds in its data folder at start (`dataFiles`: name to text).
  for (const [name, text] of Object.entries(dataFiles)) {
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, name), text);
  }
  const child = endAtExit(
    spawn(SHELL, [], {
      env: {
        PATH: quietPath(home),
        HOME: home,
        XDG_CONFIG_HOME: configHome,
        TMPDIR: tmp,
        VELTO_PORT: String(port),
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    }),
  );
  try {
    const [url] = await addressLine(child, /http:\/\/127\.0\.0\.1:(\d+)\//, 10000, "shell start");
    return {
      url,
      port: Number(new URL(url).port),
      dataDir,
      home,
      process: child,
      stop: () => stopProcess(child),
    };
  } catch (error) {
    await stopProcess(child);
    throw error;
  }
}

export async function startShell(options = {}) {
  // TORVANE_SITE serves a site folder (for example the working copy of site/) without a rebuild,
  // shipped as the build ships it.
  if (!options.site && process.env.TORVANE_SITE)
    options = { ...options, site: shippedCopy(path.resolve(process.env.TORVANE_SITE)) };
  if (!fs.existsSync(SHELL))
    throw new Error(`no shell binary at ${SHELL}; build the torvane target`);
  let lastError;
  // The free port can be taken between the probe and the bind; try a few.
  for (let attempt = 0; attempt < 4; attempt++) {
    try {
      return await startShellOnce(await freePort(), options);
    } catch (error) {
      lastError = error;
    }
  }
  throw lastError;
}

// A site folder as the build ships it (app.js for the default sync origin, the packaging list).
function shippedCopy(site) {
  const dir = path.join(tempFolder("shipped"), "site");
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, data] of shippedSite(site)) fs.writeFileSync(path.join(dir, name), data);
  return dir;
}

// A copy of site/ with app.js built and edits applied, to serve through the installed-update folder.
export function siteCopy(edits = {}, build = {}) {
  const dir = path.join(tempFolder("site"), "site");
  fs.cpSync(SITE, dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "app.js"), builtApp(build));
  for (const [name, edit] of Object.entries(edits)) {
    const file = path.join(dir, name);
    const before = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
    fs.writeFileSync(file, typeof edit === "function" ? edit(before) : String(edit));
  }
  return dir;
}

// A shell serving a copy of site/ whose sync origin is `origin`.
export function shellFor(origin) {
  return startShell({ site: siteCopy({}, { origin }) });
}

// The sync server on a SQLite file. Without `port` it takes one of the system's choosing and keeps
// it: restart() stops it and starts it again on the same port and file, where the devices expect it.
// Its clock is `clock` (testClock of ../helpers.mjs; a new one at TODAY by default), shared by the
// servers given the same one: `server.clock.forward(seconds)` moves its time on.
export async function startServer({
  args = [],
  env = {},
  port = 0,
  dbPath,
  clock = testClock(),
} = {}) {
  if (!fs.existsSync(SERVER))
    throw new Error(`no server binary at ${SERVER}; build the torvane-server target`);
  const dir = dbPath ? path.dirname(dbPath) : tempFolder("server");
  const db = dbPath || path.join(dir, "sync.db");
  const child = endAtExit(
    spawn(SERVER, ["--listen", `127.0.0.1:${port}`, "--db", `sqlite:${db}`, ...args], {
      env: {
        PATH: process.env.PATH,
        HOME: dir,
        TMPDIR: dir,
        TORVANE_TEST_CLOCK_FILE: clock.file,
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    }),
  );
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  let listening;
  try {
    [, listening] = await addressLine(
      child,
      /listening on http:\/\/127\.0\.0\.1:(\d+)/,
      10000,
      "sync server start",
    );
  } catch (error) {
    await stopProcess(child);
    throw new Error(`${error.message}\n${stderr}`);
  }
  child.stdout.resume();
  const server = {
    origin: `http://127.0.0.1:${listening}`,
    port: Number(listening),
    dbPath: db,
    clock,
    process: child,
    stderr: () => stderr,
    stop: () => stopProcess(child),
    restart: async () => {
      await server.stop();
      const again = await startServer({ args, env, port: server.port, dbPath: db, clock });
      // The tests keep the same object; it takes on the new process.
      Object.assign(server, { process: again.process, stderr: again.stderr, stop: again.stop });
      return server;
    },
  };
  return server;
}

export async function api(origin, path, body = {}) {
  const res = await fetch(`${origin}/api/v2${path}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    return { ok: false, error: `http_${res.status}`, text };
  }
}

export const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function launchBrowser(options = {}) {
  return chromium.launch({
    executablePath: process.env.TORVANE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: 20000,
    ...options,
  });
}

// One shell and one browser shared by the tests of a file; the object is filled in by `before`.
export function useShellAndBrowser({ syncServer, ready } = {}) {
  const env = { shell: null, browser: null, server: null };
  before(async () => {
    if (syncServer) {
      env.server = await syncServer();
      env.shell = await shellFor(env.server.origin);
    } else {
      env.shell = await startShell();
    }
    env.browser = await launchBrowser();
    if (ready) await ready(env);
  });
  after(async () => {
    await env.browser?.close();
    await env.shell?.stop();
    await env.server?.stop();
  });
  return env;
}

// A fresh context (a fresh profile) that closes when the test ends. Its pages' clock is
// Playwright's, set to TODAY: by default it runs on from there as a real clock does, timers and
// all; with `clock: true` it is paused a second later, so the page's timers move only when the
// test moves them; with `clock: "real"` the page keeps the machine's clock (benchmarks).
export async function newContext(
  t,
  browser,
  { viewport = { width: 1280, height: 860 }, contextOptions = {}, clock = false } = {},
) {
  const context = await browser.newContext({ viewport, locale: "ar-EG", ...contextOptions });
  context.setDefaultTimeout(10000);
  t?.after?.(() => context.close().catch(() => {}));
  if (clock !== "real") await context.clock.install({ time: TODAY });
  if (clock === true) await context.clock.pauseAt(TODAY + 1000);
  return context;
}

// Writes storage from a blank page of the shell's origin, so the app sees it on its first run
// and nothing of the harness stays behind in storage.
export async function seedStorage(page, url, localItems, sessionItems) {
  const seedUrl = new URL("/__harness_seed", url).href;
  await page.route(seedUrl, (route) =>
    route.fulfill({
      status: 200,
      contentType: "text/html",
      body: "<!doctype html><title>seed</title>",
    }),
  );
  await page.goto(seedUrl);
  await page.evaluate(
    ([localPairs, sessionPairs]) => {
      localStorage.clear();
      sessionStorage.clear();
      for (const [key, value] of Object.entries(localPairs)) localStorage.setItem(key, value);
      for (const [key, value] of Object.entries(sessionPairs)) sessionStorage.setItem(key, value);
    },
    [localItems, sessionItems],
  );
  await page.unroute(seedUrl);
}

// Opens the app with its storage filled before any script of the app runs.
export async function openApp(t, browser, shell, options = {}) {
  const {
    state,
    raw,
    session,
    local = {},
    sessionStore = {},
    reset = true,
    viewport,
    path: pagePath = "/",
    contextOptions,
    waitFor = "#app",
    beforeLoad,
    clock,
  } = options;
  const context = await newContext(t, browser, { viewport, contextOptions, clock });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));

  const localItems = { ...local };
  if (reset) localItems[KEYS.reset] = "done";
  if (raw !== undefined) localItems[KEYS.state] = raw;
  else if (state !== undefined) localItems[KEYS.state] = JSON.stringify(state);
  const sessionItems = { ...sessionStore };
  if (session) sessionItems[KEYS.session] = JSON.stringify(session);
  await seedStorage(page, shell.url, localItems, sessionItems);
  if (beforeLoad) await beforeLoad(page, context);

  await page.goto(new URL(pagePath, shell.url).href);
  if (waitFor) {
    await page.waitForSelector(waitFor, { state: "attached" });
    await appLoaded(page);
  }
  return { page, context, errors };
}

// A page opened on seeded storage with every dialog accepted, for the accounts screens: `local`
// values that are not text are stored as JSON; `clock` as for newContext (true: the page's timers
// move only when the test moves them).
export async function openPage(
  t,
  browser,
  shell,
  { local = {}, session, clock = false, userAgent, beforeLoad } = {},
) {
  const context = await newContext(t, browser, {
    contextOptions: userAgent ? { userAgent } : {},
    clock,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.on("dialog", (dialog) => dialog.accept().catch(() => {}));
  const items = { [KEYS.reset]: "done" };
  for (const [key, value] of Object.entries(local))
    items[key] = typeof value === "string" ? value : JSON.stringify(value);
  await seedStorage(
    page,
    shell.url,
    items,
    session ? { [KEYS.session]: JSON.stringify(session) } : {},
  );
  if (beforeLoad) await beforeLoad(page, context);
  await page.goto(shell.url);
  await page.waitForSelector("#app", { state: "attached" });
  await appLoaded(page);
  if (clock === true) await page.clock.runFor(20);
  return { page, context, errors };
}

export async function openChecked(t, env, options) {
  const opened = await openApp(t, env.browser, env.shell, options);
  t.after(() => assert.deepEqual(opened.errors.map(String), [], "no uncaught page errors"));
  return opened;
}

// The local yyyy-mm-dd date `days` from the harness's today (TODAY).
export function isoDaysFromToday(days) {
  const d = new Date(TODAY);
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// Resolves once the app has read its record from the device's store and drawn its first screen
// (no page timer is involved, so a paused fake clock does not hold it up).
// An older copy of the app (from before the handle) has its names as the page's globals.
export function appLoaded(page) {
  return page.evaluate(async () => {
    const app = window.torvane ? window.torvane.names : window;
    if (typeof app.whenLoaded === "function")
      await new Promise((resolve) => app.whenLoaded(resolve));
    if (typeof app.whenStoreRead === "function")
      await new Promise((resolve) => app.whenStoreRead(resolve));
  });
}

// The app's storage as it stands once every write under way has finished: local and session
// storage, and the device's store (IndexedDB) read back into the local-storage keys it took over
// ("ostira_state_v2", "ostira_sync_base_v1", "ostira_cfg_v3" and the others), each as JSON text.
// A key the store holds wins over a copy left in local storage. An older copy of the app (from
// before the handle) has its names as the page's globals.
function readAllStorage(page) {
  return page.evaluate(async () => {
    const app = window.torvane ? window.torvane.names : window;
    if (typeof app.whenLoaded === "function")
      await new Promise((resolve) => app.whenLoaded(resolve));
    if (typeof app.whenStoreRead === "function")
      await new Promise((resolve) => app.whenStoreRead(resolve));
    if (typeof app.storeIdle === "function") await app.storeIdle();
    const all = (store) =>
      Object.fromEntries(
        Array.from({ length: store.length }, (_, i) => store.key(i)).map((k) => [
          k,
          store.getItem(k),
        ]),
      );
    const local = all(localStorage);
    const names = (await indexedDB.databases()).map((d) => d.name);
    if (!names.includes("torvane")) return { local, session: all(sessionStorage) };
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open("torvane");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const texts = await new Promise((resolve, reject) => {
      const objects = db.transaction("s").objectStore("s");
      const keys = objects.getAllKeys();
      const values = objects.getAll();
      values.onsuccess = () => resolve(new Map(keys.result.map((k, i) => [k, values.result[i]])));
      values.onerror = () => reject(values.error);
    });
    db.close();
    const layout = JSON.parse(texts.get("layout") || "{}");
    const buckets = (prefix, part) =>
      Array.from({ length: layout[`${prefix}/${part}`] || 0 }, (_, n) =>
        texts.get(`${prefix}/${part}/${n}`),
      )
        .filter((text) => typeof text === "string")
        .map((text) => JSON.parse(text));
    const store = {};
    for (const [key, text] of texts) if (key.startsWith("ostira_")) store[key] = text;
    if (texts.has("state")) {
      const record = JSON.parse(texts.get("state"));
      for (const coll of app.COLLS) {
        const pairs = buckets("state", coll).flat();
        pairs.sort((a, b) => a[0] - b[0]);
        // A meeting's marks are kept next to the record (att 0 holds their place): the ids joined
        // by commas or a list, the marks a character each or a list.
        const marks = ([, , ids, values]) => {
          const list = typeof ids === "string" ? (ids ? ids.split(",") : []) : ids;
          return Object.fromEntries(list.map((id, i) => [id, values[i]]));
        };
        record[coll] = pairs.map((pair) =>
          pair.length === 4 ? { ...pair[1], att: marks(pair) } : pair[1],
        );
      }
      // The stored field order: collections where a fresh record has them.
      const order = Object.keys(app.defaultState());
      const ordered = {};
      for (const key of order) if (key in record) ordered[key] = record[key];
      Object.assign(ordered, record);
      store.ostira_state_v2 = JSON.stringify(ordered);
    }
    if (texts.has("base")) {
      const base = JSON.parse(texts.get("base"));
      for (const part of [...app.COLLS, "_marks"]) {
        const found = buckets("base", part);
        if (found.length) base[part] = Object.assign({}, ...found);
      }
      store.ostira_sync_base_v1 = JSON.stringify(base);
    }
    return { local: { ...local, ...store }, session: all(sessionStorage) };
  });
}

// Both storages and the store as plain objects of text (see readAllStorage).
export function readStorage(page) {
  return readAllStorage(page);
}

// Every record of the app and the sync layer in the page's storage, parsed: { state, cfg, base,
// accs, off, req, stash } from the device's store and the session from session storage (null if
// absent).
export async function storedRecords(page) {
  const { local, session } = await readAllStorage(page);
  const read = (items, key) => (items[key] === undefined ? null : JSON.parse(items[key]));
  const records = {};
  for (const name of ["state", "cfg", "base", "accs", "off", "req", "stash"])
    records[name] = read(local, KEYS[name]);
  records.session = read(session, KEYS.session);
  return records;
}

// One stored value by its local-storage key name, parsed (null if absent).
export async function storedValue(page, key) {
  const { local } = await readAllStorage(page);
  return local[key] === undefined ? null : JSON.parse(local[key]);
}

export const appText = (page) => page.locator("#app").innerText();

// Runs each case in the page: cases are [name, fnSource, args, expected]; gives [name, got, expected].
export async function evalCases(page, cases) {
  const results = await page.evaluate(
    (list) =>
      list.map(([name, source, args]) => {
        try {
          // eslint-disable-next-line no-new-func
          const fn = (0, eval)(`(${source})`);
          return [name, fn(...args)];
        } catch (error) {
          return [name, `threw ${error && error.message}`];
        }
      }),
    cases.map(([name, fn, args]) => [name, typeof fn === "function" ? fn.toString() : fn, args]),
  );
  return results.map(([name, got], i) => [name, got, cases[i][3]]);
}

// Fixture builders. Records carry the fields the app writes; each call makes fresh ids.
let counter = 0;
function nextId(prefix) {
  counter += 1;
  return `${prefix}${Date.now().toString(36)}t${counter}`;
}

export const fx = {
  state(overrides = {}) {
    return {
      v: 2,
      church: {
        name: "خدمة الشباب",
        tagline: "كنيسة مار جرجس",
        priest: "",
        phone: "",
        address: "",
        logo: "خ",
        footer: "",
      },
      families: [],
      classes: [],
      servants: [],
      members: [],
      meetings: [],
      followups: [],
      donations: [],
      settings: { currency: "ج.م", absentThreshold: 3 },
      seq: { receipt: 1 },
      ...overrides,
    };
  },
  member(o = {}) {
    return {
      id: nextId("m"),
      at: TODAY,
      name: "مخدوم",
      phone: "",
      gender: "مخدوم",
      birth: "",
      familyId: "",
      classId: "",
      address: "",
      notes: "",
      ...o,
    };
  },
  servant(o = {}) {
    return {
      id: nextId("sv"),
      name: "خادم",
      phone: "",
      role: "خادم",
      familyId: "",
      classId: "",
      ...o,
    };
  },
  family(o = {}) {
    return {
      id: nextId("fam"),
      name: "أسرة",
      day: "الجمعة",
      time: "6:00 م",
      servantId: "",
      notes: "",
      ...o,
    };
  },
  cls(o = {}) {
    return {
      id: nextId("cl"),
      name: "فصل",
      stage: "أولى",
      day: "الجمعة",
      time: "9:00 ص",
      room: "",
      servantId: "",
      ...o,
    };
  },
  meeting(o = {}) {
    return {
      id: nextId("mt"),
      date: "2024-03-01",
      type: "قداس",
      groupId: "",
      att: {},
      notes: "",
      at: TODAY,
      ...o,
    };
  },
  followup(o = {}) {
    return {
      id: nextId("f"),
      memberId: "",
      reason: "غياب متكرر",
      status: "open",
      assignee: "",
      openedAt: "2024-03-01",
      lastAt: "",
      nextAt: "",
      log: [],
      ...o,
    };
  },
  donation(o = {}) {
    return {
      id: nextId("d"),
      no: "R-001",
      memberId: "",
      donor: "",
      type: "عطاء",
      amount: 100,
      method: "نقدي",
      date: "2024-03-01",
      note: "",
      ...o,
    };
  },
  session(role = "admin", o = {}) {
    return {
      accountId: nextId("acc"),
      name: role === "admin" ? "أمين الخدمة" : "خادم",
      role,
      stage: "",
      classes: [],
      at: TODAY,
      ...o,
    };
  },
};
