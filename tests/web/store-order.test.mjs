// The device's store of a large service, as the version before wrote it (records in buckets by a
// hash of their id): the new version writes it again once with the buckets filled in order, keeps
// every record and sync-base entry, and from then on records added together are written together;
// the version before, run on the moved store, cannot open it and changes nothing in it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import esbuild from "esbuild";
import { waitFor } from "../helpers.mjs";
import {
  ROOT,
  KEYS,
  appLoaded,
  fx,
  launchBrowser,
  newContext,
  seedStorage,
  siteCopy,
  startShell,
} from "./harness.mjs";
import { builtApp } from "../../scripts/ship-site.mjs";

// The last version that filled the store's buckets by a hash of the id.
const BEFORE_ORDER = "af48dc9";

// The page and bundled script of `commit`, served from `dir`.
function installOlderCopy(dir, commit) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-older-"));
  execFileSync("sh", ["-c", `git archive ${commit} web site/index.html | tar -x -C "${tree}"`], {
    cwd: ROOT,
  });
  const bundle = esbuild.buildSync({
    entryPoints: [path.join(tree, "web", "main.js")],
    absWorkingDir: tree,
    nodePaths: [path.join(ROOT, "node_modules")],
    bundle: true,
    format: "iife",
    charset: "utf8",
    define: { __SYNC_ORIGIN__: '"http://127.0.0.1:9"', __SITE_VERSION__: "0" },
    write: false,
    logLevel: "silent",
  });
  fs.writeFileSync(path.join(dir, "app.js"), bundle.outputFiles[0].contents);
  fs.copyFileSync(path.join(tree, "site", "index.html"), path.join(dir, "index.html"));
  fs.rmSync(tree, { recursive: true, force: true });
}

function installCurrentCopy(dir) {
  fs.copyFileSync(path.join(ROOT, "site", "index.html"), path.join(dir, "index.html"));
  fs.writeFileSync(path.join(dir, "app.js"), builtApp());
}

// 100,000 records of every collection, meetings with marks, and a sync-base entry for each.
function fillLargeService() {
  const counts = {
    members: 40000,
    servants: 2000,
    families: 1000,
    classes: 1000,
    meetings: 6000,
    followups: 10000,
    donations: 40000,
  };
  const record = torvane.names.state;
  const base = {};
  for (const [coll, count] of Object.entries(counts)) {
    base[coll] = torvane.names.syncBase(coll);
    record[coll] = [];
    for (let i = 0; i < count; i++) {
      const id = `${coll.slice(0, 2)}${(i * 7919).toString(36)}x${i}`;
      const rec = { id, name: `سجل ${i}`, at: i };
      if (coll === "meetings") {
        rec.att = {};
        for (let m = 0; m < 20; m++) rec.att[`me${(i * 13 + m) % 40000}`] = "pae"[m % 3];
      }
      record[coll].push(rec);
      base[coll][id] = `h${i}`;
    }
  }
  torvane.names.save();
  torvane.names.saveBase();
}

// What the page holds, in short: each collection's and base part's JSON, hashed.
function holdings() {
  const hash = torvane.names.textHash;
  const out = {};
  for (const coll of torvane.names.COLLS) {
    out[coll] = [torvane.names.state[coll].length, hash(JSON.stringify(torvane.names.state[coll]))];
    const part = torvane.names.syncBase(coll);
    const keys = Object.keys(part).sort();
    out[`base/${coll}`] = [keys.length, hash(JSON.stringify(keys.map((k) => [k, part[k]])))];
  }
  return out;
}

// The store's keys and values, summed up in the page: the layout, each bucket's order numbers
// (first and last) and a hash of everything.
function storeSummary() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open("torvane");
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const objects = db.transaction("s").objectStore("s");
      const keys = objects.getAllKeys();
      const values = objects.getAll();
      values.onsuccess = () => {
        const hash = (text) => {
          let h = 5381;
          for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
          return h;
        };
        const summary = { version: db.version, layout: null, buckets: {}, all: 0 };
        keys.result.forEach((key, i) => {
          const text = values.result[i];
          summary.all = (summary.all * 31 + hash(key + "\n" + text)) >>> 0;
          if (key === "layout") summary.layout = JSON.parse(text);
          if (key.startsWith("state/")) {
            const pairs = JSON.parse(text);
            summary.buckets[key] = pairs.length ? [pairs[0][0], pairs[pairs.length - 1][0]] : [];
          }
          if (key.startsWith("base/")) summary.buckets[key] = Object.keys(JSON.parse(text)).length;
        });
        db.close();
        resolve(summary);
      };
    };
  });
}

const idle = (page) => page.evaluate(() => torvane.idle());

test("a store of 100,000 records written by the version before moves once into buckets in order, nothing lost, and the version before cannot open it", async (t) => {
  const dir = siteCopy();
  installOlderCopy(dir, BEFORE_ORDER);
  const shell = await startShell({ site: dir });
  t.after(() => shell.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await newContext(t, browser, {});
  const page = await context.newPage();
  // The keys each write of the page's store puts, in order.
  await page.addInitScript(() => {
    window.putKeys = [];
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, key) {
      window.putKeys.push(key);
      return put.call(this, value, key);
    };
  });
  await seedStorage(
    page,
    shell.url,
    { [KEYS.reset]: "done", [KEYS.state]: JSON.stringify(fx.state()) },
    { [KEYS.session]: JSON.stringify(fx.session("admin")) },
  );
  await page.goto(shell.url);
  await appLoaded(page);
  await page.evaluate(fillLargeService);
  assert.equal(await idle(page), true);
  const held = await page.evaluate(holdings);
  const before = await page.evaluate(storeSummary);
  assert.equal(before.version, 2);
  assert.notEqual(before.layout.kind, "order", "the version before fills its buckets by hash");

  // The current version moves the store: every record and base entry kept, in buckets by order.
  installCurrentCopy(dir);
  await page.reload();
  await appLoaded(page);
  await page.evaluate(() => new Promise((resolve) => torvane.names.whenStoreRead(resolve)));
  await waitFor(
    async () => (await idle(page)) && (await page.evaluate(storeSummary)).layout.kind === "order",
    30000,
    "the store written again in order",
  );
  assert.deepEqual(await page.evaluate(holdings), held, "everything kept on the page");
  const moved = await page.evaluate(storeSummary);
  assert.equal(moved.version, 3);
  for (const coll of Object.keys(held).filter((k) => !k.startsWith("base/"))) {
    const count = moved.layout[`state/${coll}`];
    const ranges = [];
    for (let n = 0; n < count; n++) ranges.push(moved.buckets[`state/${coll}/${n}`]);
    assert.ok(
      ranges.every((r, n) => r && r.length && (n === 0 || ranges[n - 1][1] < r[0])),
      `${coll}: each bucket holds the records after those of the bucket before`,
    );
    const left = Object.keys(moved.buckets).filter((key) => {
      const m = /^(state|base)\/(\w+)\/(\d+)$/.exec(key);
      return m && m[2] === coll && Number(m[3]) >= moved.layout[`${m[1]}/${coll}`];
    });
    assert.deepEqual(left, [], `${coll}: no bucket of the old layout is left`);
  }
  // Read again from the moved store, everything is there.
  await page.reload();
  await appLoaded(page);
  await page.evaluate(() => new Promise((resolve) => torvane.names.whenStoreRead(resolve)));
  assert.deepEqual(await page.evaluate(holdings), held, "everything read from the moved store");

  // 500 members added at once, with their base entries, are written into the last buckets only.
  const written = await page.evaluate(async () => {
    await torvane.idle();
    window.putKeys = [];
    const part = torvane.names.syncBase("members");
    for (let i = 0; i < 500; i++) {
      const rec = { id: `new${i}`, name: `جديد ${i}`, at: i };
      torvane.names.state.members.push(rec);
      part[rec.id] = `n${i}`;
    }
    torvane.names.save();
    torvane.names.saveBase();
    await torvane.idle();
    return window.putKeys.filter((key) => key.includes("/members/"));
  });
  assert.ok(
    written.filter((key) => key.startsWith("state/")).length <= 2 &&
      written.filter((key) => key.startsWith("base/")).length <= 2,
    `500 new members touch the last buckets only: ${written.join(" ")}`,
  );
  const grown = await page.evaluate(holdings);
  const stored = await page.evaluate(storeSummary);

  // The version before, started on the moved store, reads nothing and writes nothing.
  installOlderCopy(dir, BEFORE_ORDER);
  await page.reload();
  await appLoaded(page);
  await page.evaluate(() => {
    torvane.names.state.members.push({ id: "mold", name: "من النسخة القديمة" });
    torvane.names.save();
  });
  assert.equal(await page.evaluate(() => torvane.names.state.members.length), 1, "nothing read");
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(storeSummary), stored, "nothing written");

  // And the current version finds everything as it left it.
  installCurrentCopy(dir);
  await page.reload();
  await appLoaded(page);
  await page.evaluate(() => new Promise((resolve) => torvane.names.whenStoreRead(resolve)));
  assert.deepEqual(await page.evaluate(holdings), grown);
});

// Each change to the lists, made in the page and saved as the app saves; after each, the record
// read back from the store after a start is the record as it was on the page.
const CHANGES = [
  [
    "records added at the end",
    (s) => s.members.push({ id: "ma", name: "أ" }, { id: "mb", name: "ب" }),
  ],
  ["a record removed", (s) => s.members.splice(3, 1)],
  [
    "a record put in place of one with its id",
    (s) => (s.members[5] = { ...s.members[5], name: "جديد" }),
  ],
  ["a record moved to the start", (s) => s.members.unshift(...s.members.splice(40, 1))],
  [
    "records put between others",
    (s) => s.members.splice(10, 0, { id: "mc", name: "ج" }, { id: "md" }),
  ],
  ["a record changed in place", (s) => (s.members[7].name = "متغير")],
  ["a record without an id", (s) => s.donations.push({ amount: 5 })],
  ["a value that is no record", (s) => s.followups.push(null)],
  ["the same record twice", (s) => s.classes.push(s.classes[0])],
  ["every list sorted afresh", (s) => s.members.sort((a, b) => String(b.id).localeCompare(a.id))],
  ["the lists put in place of the old ones", (s) => (s.members = s.members.slice(0, 30).reverse())],
];

// The order numbers that two stored records of a collection share.
function sharedOrders() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open("torvane");
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const objects = db.transaction("s").objectStore("s");
      const range = IDBKeyRange.bound("state/", "state/\uffff");
      const keys = objects.getAllKeys(range);
      const values = objects.getAll(range);
      values.onsuccess = () => {
        const seen = new Set();
        const shared = [];
        keys.result.forEach((key, i) => {
          const coll = key.split("/")[1];
          for (const pair of JSON.parse(values.result[i])) {
            const at = `${coll} ${pair[0]}`;
            if (seen.has(at)) shared.push(at);
            seen.add(at);
          }
        });
        db.close();
        resolve(shared);
      };
    };
  });
}

test("every kind of change to the lists is read back the same after a start", async (t) => {
  const shell = await startShell({ site: siteCopy() });
  t.after(() => shell.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await newContext(t, browser, {});
  const page = await context.newPage();
  const members = Array.from({ length: 1500 }, (_, i) => fx.member({ name: `مخدوم ${i}` }));
  await seedStorage(
    page,
    shell.url,
    {
      [KEYS.reset]: "done",
      [KEYS.state]: JSON.stringify(fx.state({ members, classes: [fx.cls()] })),
    },
    { [KEYS.session]: JSON.stringify(fx.session("admin")) },
  );
  await page.goto(shell.url);
  await appLoaded(page);
  const lists = () =>
    page.evaluate(() => JSON.stringify(torvane.names.COLLS.map((c) => torvane.names.state[c])));
  for (const [name, change] of CHANGES) {
    const onPage = await page.evaluate(async (source) => {
      const state = torvane.names.state;
      new Function("s", `(${source})(s)`)(state);
      torvane.names.save();
      await torvane.idle();
      return JSON.stringify(torvane.names.COLLS.map((c) => torvane.names.state[c]));
    }, change.toString());
    assert.deepEqual(await page.evaluate(sharedOrders), [], `${name}: each record its own order`);
    await page.reload();
    await appLoaded(page);
    assert.equal(await lists(), onPage, name);
  }
});
