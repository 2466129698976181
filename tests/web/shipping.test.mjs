// How the site ships: the one list of served files, the sync origin written into sync.js, the
// offline worker's list and the joined scripts.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  SITE,
  SERVED,
  shippedSite,
  siteProblems,
  withSyncOrigin,
} from "../../scripts/ship-site.mjs";

test("the sync origin replaces the last quoted text of the one build setting line", () => {
  const cases = [
    [
      'var SYNC_ORIGIN = "http://127.0.0.1:8787"; // build setting',
      "https://s.example.org",
      'var SYNC_ORIGIN = "https://s.example.org"; // build setting',
    ],
    [
      'var SYNC_ORIGIN = "a"; // build setting\r',
      "https://x",
      'var SYNC_ORIGIN = "https://x"; // build setting\r',
    ],
    [
      'var two = "first" + "second"; // build setting',
      "o",
      'var two = "first" + "o"; // build setting',
    ],
    [
      'var SYNC_ORIGIN = ""; // build setting',
      'https://x/a"b\\c',
      'var SYNC_ORIGIN = "https://x/a\\"b\\\\c"; // build setting',
    ],
    [
      'var SYNC_ORIGIN = "a"; // build setting',
      "$&$1",
      'var SYNC_ORIGIN = "$&$1"; // build setting',
    ],
  ];
  for (const [line, origin, expected] of cases) {
    const text = `var before = "http://127.0.0.1:8787"; // not the setting\n${line}\nvar after = "kept";\n`;
    const shipped = withSyncOrigin(text, origin).split("\n");
    assert.deepEqual(shipped, [
      'var before = "http://127.0.0.1:8787"; // not the setting',
      expected,
      'var after = "kept";',
      "",
    ]);
  }
  assert.throws(() => withSyncOrigin('var SYNC_ORIGIN = "x";\n', "o"), /no build setting line/);
});

test("the shipped site holds the listed files, sync.js rewritten, and a packaging list of those bytes", () => {
  const shipped = shippedSite(SITE, "https://sync.example.org/v");
  assert.deepEqual(
    [...shipped.keys()],
    SERVED.map((file) => file.name),
  );
  assert.match(
    shipped.get("sync.js").toString(),
    /"https:\/\/sync\.example\.org\/v"; \/\/ build setting/,
  );
  assert.ok(shipped.get("app.js").equals(fs.readFileSync(path.join(SITE, "app.js"))));
  const meta = JSON.parse(shipped.get("bundle-meta.json").toString());
  const sync = meta.files.find((file) => file.path === "sync.js");
  assert.equal(sync.bytes, shipped.get("sync.js").length);
  assert.notEqual(
    sync.bytes,
    fs.statSync(path.join(SITE, "sync.js")).size,
    "the shipped size, not the source's",
  );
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
