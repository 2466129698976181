// How the site ships: the one list of served files, app.js bundled from web/ for the build's sync
// origin and site version (minified, or readable with a source map), the packaging list of the
// shipped bytes, the syntax of the browsers the app supports, and the offline worker's list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import * as acorn from "acorn";
import {
  BROWSER_TARGET,
  BUILT,
  SITE,
  SERVED,
  builtApp,
  shippedSite,
  siteProblems,
  withWorkerVersion,
} from "../../scripts/ship-site.mjs";
import { ROOT, launchBrowser, openApp, startServer, startShell } from "./harness.mjs";
import { cfgFor, fx, newService, serverRecords, sessionFor } from "./devices.mjs";

const SHIP = path.join(ROOT, "scripts", "ship-site.mjs");
const ORIGIN = "https://sync.example.org/v";

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// The site as `scripts/ship-site.mjs ARGS --out DIR` writes it: name -> bytes.
function shipWithScript(args) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-ship-"));
  try {
    execFileSync(process.execPath, [SHIP, "--out", out, ...args], { cwd: ROOT });
    return new Map(
      fs.readdirSync(out).map((name) => [name, fs.readFileSync(path.join(out, name))]),
    );
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

test("the shipped site holds the listed files, app.js bundled for its origin, and a packaging list of those bytes", () => {
  const shipped = shippedSite(SITE, ORIGIN, 41);
  assert.deepEqual(
    [...shipped.keys()],
    SERVED.map((file) => file.name),
  );
  const app = shipped.get(BUILT).toString("utf8");
  assert.ok(app.includes(JSON.stringify(ORIGIN)), "the build's sync origin is in the bundle");
  assert.ok(!app.includes("127.0.0.1:8787"), "and no other origin");
  for (const name of SERVED.map((file) => file.name).filter((n) => n !== BUILT)) {
    if (name === "bundle-meta.json") continue;
    const own = fs.readFileSync(path.join(SITE, name));
    // The offline worker is site/'s with the version on its version line.
    const want = name === "sw.js" ? Buffer.from(withWorkerVersion(own.toString("utf8"), 41)) : own;
    assert.ok(shipped.get(name).equals(want), name);
  }
  const meta = JSON.parse(shipped.get("bundle-meta.json").toString());
  assert.deepEqual(
    meta.files.map((file) => [file.path, file.bytes, file.sha256, file.type]),
    SERVED.filter((file) => file.name !== "bundle-meta.json").map((file) => [
      file.name,
      shipped.get(file.name).length,
      sha256(shipped.get(file.name)),
      file.type,
    ]),
  );
  assert.equal(
    meta.total_bytes,
    meta.files.reduce((total, file) => total + file.bytes, 0),
  );
  // Another origin or version is another bundle, listed with its own bytes.
  const other = shippedSite(SITE, "https://other.example.org", 42);
  const otherMeta = JSON.parse(other.get("bundle-meta.json").toString());
  const listed = (list) => list.files.find((file) => file.path === BUILT).sha256;
  assert.notEqual(listed(otherMeta), listed(meta));
  assert.equal(listed(otherMeta), sha256(other.get(BUILT)));
});

test("the bundle is minified; --dev gives a readable one with a source map of web/", () => {
  const cases = [
    ["shipped", [], false],
    ["--dev", ["--dev"], true],
  ];
  for (const [name, flags, readable] of cases) {
    const shipped = shipWithScript(["--sync-origin", ORIGIN, "--version", "41", ...flags]);
    assert.deepEqual([...shipped.keys()].sort(), SERVED.map((file) => file.name).sort(), name);
    const app = shipped.get(BUILT).toString("utf8");
    assert.ok(app.includes(JSON.stringify(ORIGIN)), name);
    // The modules' own names stay only in the readable bundle.
    for (const own of ["function headerHTML(", "function isAdmin(", "var SYNC_ORIGIN ="])
      assert.equal(app.includes(own), readable, `${name}: ${own}`);
    const map = /\/\/# sourceMappingURL=data:application\/json;base64,([A-Za-z0-9+/=]+)\s*$/.exec(
      app,
    );
    assert.equal(!!map, readable, `${name}: source map`);
    if (!map) {
      assert.ok(app.split("\n").length < 100, `${name}: a few long lines`);
      continue;
    }
    // Every source of the map is a module of web/ or a package the app bundles, with its text
    // as it stands there.
    const sourceMap = JSON.parse(Buffer.from(map[1], "base64").toString("utf8"));
    const files = sourceMap.sources.map((source) => path.resolve(ROOT, source));
    assert.ok(files.includes(path.join(ROOT, "web", "main.js")));
    assert.ok(files.includes(path.join(ROOT, "web", "record", "hooks.js")));
    files.forEach((file, i) => {
      const inWeb = file.startsWith(path.join(ROOT, "web") + path.sep);
      const bundled = file.startsWith(
        path.join(ROOT, "node_modules", "qrcode-generator") + path.sep,
      );
      assert.ok(inWeb || bundled, file);
      assert.equal(sourceMap.sourcesContent[i], fs.readFileSync(file, "utf8"), file);
    });
  }
  // The packaging list the script writes describes the bytes it wrote.
  const shipped = shipWithScript(["--version", "7"]);
  const meta = JSON.parse(shipped.get("bundle-meta.json").toString());
  for (const file of meta.files) {
    assert.equal(file.bytes, shipped.get(file.path).length, file.path);
    assert.equal(file.sha256, sha256(shipped.get(file.path)), file.path);
  }
});

test("the bundle reads as ES2020, the syntax of the oldest browsers the app supports", () => {
  assert.equal(BROWSER_TARGET, "chrome80");
  const bundles = [
    ["with the accounts layer", builtApp({ origin: ORIGIN, version: 41 })],
    ["without the accounts layer", builtApp({ accounts: false })],
    ["readable", builtApp({ dev: true })],
  ];
  for (const [name, bundle] of bundles) {
    assert.doesNotThrow(
      () => acorn.parse(bundle.toString("utf8"), { ecmaVersion: 2020, sourceType: "script" }),
      name,
    );
  }
  // The check knows the syntax that came after: these would stop a Chromium 80 from starting.
  const later = [
    ["logical assignment", "var a; a ||= 1;"],
    ["numeric separator", "var n = 1_000;"],
    ["class field", "class A { x = 1 }"],
    ["private method", "class A { #m() {} }"],
    ["top-level await", "await 1;"],
  ];
  for (const [name, source] of later) {
    assert.throws(() => acorn.parse(source, { ecmaVersion: 2020, sourceType: "script" }), name);
  }
});

test("the build's sync origin and site version reach the running page", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const service = await newService(server);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-shipped-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const [name, bytes] of shippedSite(SITE, server.origin, 41))
    fs.writeFileSync(path.join(dir, name), bytes);
  const shell = await startShell({ site: dir });
  t.after(() => shell.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const member = fx.member({ name: "مينا" });
  const { page, errors } = await openApp(t, browser, shell, {
    state: fx.state({ members: [member] }),
    session: sessionFor(service.account),
    local: { ostira_cfg_v3: JSON.stringify(cfgFor(service.code, service.account, service.token)) },
  });
  assert.deepEqual(
    await page.evaluate(() => [torvane.names.SYNC_ORIGIN, torvane.names.APP_VERSION]),
    [server.origin, 41],
  );
  // The device's records go to the build's server, and its store carries the build's version.
  const run = await page.evaluate(() => torvane.sync());
  assert.equal(run.ok, true, JSON.stringify(run));
  assert.deepEqual([...(await serverRecords(server, service.token)).members.keys()], [member.id]);
  const writer = await page.evaluate(async () => {
    await torvane.idle();
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open("torvane");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const text = await new Promise((resolve, reject) => {
      const request = db.transaction("s").objectStore("s").get("writer");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    db.close();
    return JSON.parse(text);
  });
  assert.deepEqual(writer, { version: 41 });
  assert.deepEqual(errors, []);
});

test("a version that is not a whole number is refused", () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-ship-"));
  try {
    for (const version of ["1.5", "-3", "abc"]) {
      const run = spawnSync(process.execPath, [SHIP, "--out", out, "--version", version], {
        cwd: ROOT,
        encoding: "utf8",
      });
      assert.equal(run.status, 2, version);
      assert.match(run.stderr, /the version must be a whole number/, version);
      assert.deepEqual(fs.readdirSync(out), [], `${version}: nothing written`);
    }
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
  assert.throws(() => builtApp({ version: -1 }), /bad site version/);
});

test("a site that differs from the list, or a worker caching another set, is refused", () => {
  assert.deepEqual(siteProblems(SITE), []);
  const copy = (edit) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-ship-"));
    fs.cpSync(SITE, dir, { recursive: true });
    edit(dir);
    const problems = siteProblems(dir);
    fs.rmSync(dir, { recursive: true, force: true });
    return problems;
  };
  assert.match(
    copy((dir) => fs.writeFileSync(path.join(dir, "extra.js"), "")).join(),
    /extra\.js is not in/,
  );
  assert.match(copy((dir) => fs.rmSync(path.join(dir, "app.css"))).join(), /lacks app\.css/);
  const worker = copy((dir) => {
    const file = path.join(dir, "sw.js");
    fs.writeFileSync(file, fs.readFileSync(file, "utf8").replace('"./icon.svg",', ""));
  });
  assert.match(worker.join(), /sw\.js caches/);
});
