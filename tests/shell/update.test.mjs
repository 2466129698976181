// The self-update of the web files, end to end: the shell's update test build against a loopback
// download host, then restarts of the same build on the same data folder.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { shippedSite } from "../../scripts/ship-site.mjs";
import { tempFolder } from "../helpers.mjs";
import {
  BUILT_IN,
  MANIFEST_PATH,
  ROOT,
  attemptOver,
  buildZip,
  fetchText,
  listFiles,
  makeHome,
  manifestRoutes,
  offer,
  sha256,
  signManifest,
  UPDATE_TEST_PRIVATE_KEY,
  sleep,
  startHost,
  startUpdateShell,
  waitFor,
} from "./update_host.mjs";

const page = (marker) => `<!doctype html><html><body><h1>${marker}</h1></body></html>`;
const siteArchive = (marker, extra = []) =>
  buildZip([
    { name: "index.html", data: page(marker) },
    { name: "js/", data: "" },
    { name: "js/extra.js", data: `var marker = "${marker}";` },
    ...extra,
  ]);
const stateBytes = (home, version) => JSON.stringify({ version, dir: home.siteDir(version) });

// Runs make-update without blocking this process, which also serves the download host it asks.
function makeUpdate(args) {
  return promisify(execFile)(path.join(ROOT, "scripts", "make-update"), args);
}

// One start of the shell against a host, waiting until its attempt is over.
async function runAttempt(t, home, host, options = {}) {
  const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl, ...options });
  t.after(shell.stop);
  await attemptOver(home, host, options);
  await shell.stop();
}

async function newHost(t, routes) {
  const host = await startHost(routes);
  t.after(host.close);
  return host;
}

function assertNothingInstalled(home, version, stateBefore = null) {
  assert.equal(home.readState(), stateBefore);
  assert.equal(fs.existsSync(home.siteDir(version)), false, `site-${version} left behind`);
  assert.deepEqual(home.tempArchives(), [], "temporary archive left behind");
}

describe("update attempt", { concurrency: true }, () => {
  test("installs a newer version, records it, and the next start serves it", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const archive = siteArchive("version two");
    const two = offer(host.base, BUILT_IN + 1, archive);
    host.setRoutes(two.routes);
    // Remains of an earlier attempt at the same version are cleared first, and a stale temporary
    // archive is replaced by a fresh one.
    fs.mkdirSync(home.siteDir(BUILT_IN + 1), { recursive: true });
    fs.writeFileSync(path.join(home.siteDir(BUILT_IN + 1), "stale.js"), "old");
    fs.writeFileSync(home.tempArchive, "the remains of an attempt that was cut short");

    const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
    t.after(shell.stop);
    const before = await fetchText(shell.url);
    assert.doesNotMatch(before.text, /version two/);
    await attemptOver(home, host, {
      archivePaths: [two.zipPath],
      expectState: stateBytes(home, BUILT_IN + 1),
    });
    assert.ok(
      host.firstHitAt(MANIFEST_PATH) - shell.spawnedAt >= 4000,
      "the attempt waits 4 seconds",
    );
    // The running shell keeps what it chose at start.
    assert.doesNotMatch((await fetchText(shell.url)).text, /version two/);
    await shell.stop();

    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
    assert.equal(fs.statSync(home.statePath).mode & 0o777, 0o644);
    assert.deepEqual(listFiles(home.siteDir(BUILT_IN + 1)), ["index.html", "js/extra.js"]);
    assert.equal(fs.existsSync(home.tempArchive), false);

    const next = await startUpdateShell(home, { updateUrl: "" });
    t.after(next.stop);
    const served = await fetchText(next.url);
    assert.equal(served.status, 200);
    assert.equal(
      served.text,
      page("version two").replace("</body>", '<script src="/__bar.js"></script></body>'),
    );
    assert.equal((await fetchText(next.url + "js/extra.js")).text, 'var marker = "version two";');
  });

  test("an address that is empty makes no request at all", async (t) => {
    const home = makeHome();
    const host = await newHost(
      t,
      offer("http://127.0.0.1:1", BUILT_IN + 1, siteArchive("x")).routes,
    );
    const shell = await startUpdateShell(home, { updateUrl: "" });
    t.after(shell.stop);
    await sleep(6500);
    assert.equal(host.totalHits(), 0);
    assertNothingInstalled(home, BUILT_IN + 1);
  });

  for (const [what, version] of [
    ["the built-in", BUILT_IN],
    ["a lower", BUILT_IN - 1],
  ]) {
    test(`a manifest with ${what} version downloads nothing`, async (t) => {
      const home = makeHome();
      const host = await newHost(t);
      const offered = offer(host.base, version, siteArchive("x"));
      host.setRoutes(offered.routes);
      await runAttempt(t, home, host);
      assert.equal(host.hits(offered.zipPath), 0);
      assertNothingInstalled(home, version);
    });
  }

  test("the state file version counts when above the built-in one: the same is ignored, one above is installed", async (t) => {
    const home = makeHome();
    fs.mkdirSync(home.siteDir(BUILT_IN + 3), { recursive: true });
    fs.writeFileSync(path.join(home.siteDir(BUILT_IN + 3), "index.html"), page("version four"));
    fs.writeFileSync(home.statePath, stateBytes(home, BUILT_IN + 3));
    const host = await newHost(t);
    const four = offer(host.base, BUILT_IN + 3, siteArchive("version four again"));
    host.setRoutes(four.routes);
    await runAttempt(t, home, host);
    assert.equal(host.hits(four.zipPath), 0);
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 3));

    const five = offer(host.base, BUILT_IN + 4, siteArchive("version five"));
    host.setRoutes(five.routes);
    await runAttempt(t, home, host, {
      archivePaths: [five.zipPath],
      expectState: stateBytes(home, BUILT_IN + 4),
    });
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 4));
    assert.ok(
      fs.existsSync(path.join(home.siteDir(BUILT_IN + 3), "index.html")),
      "the previous folder stays",
    );
  });

  test("a manifest that is an HTML error page does nothing", async (t) => {
    const home = makeHome();
    const host = await newHost(t, {
      [MANIFEST_PATH]: {
        status: 200,
        body: "<!doctype html><h1>Server error</h1>",
        headers: { "content-type": "text/html" },
      },
    });
    await runAttempt(t, home, host);
    assert.equal(host.totalHits(), 1);
    assertNothingInstalled(home, BUILT_IN + 1);
  });

  test("a valid manifest answered with 404 is acted upon", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const two = offer(host.base, BUILT_IN + 1, siteArchive("from a 404 manifest"));
    two.routes[MANIFEST_PATH].status = 404;
    host.setRoutes(two.routes);
    await runAttempt(t, home, host, {
      archivePaths: [two.zipPath],
      expectState: stateBytes(home, BUILT_IN + 1),
    });
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
  });

  const refused = [
    ['an empty "zip" downloads nothing', { zip: "" }, false],
    ["a version written as text makes the manifest unreadable", { version: "2" }, false],
    ['without "sha256" the archive is downloaded, then discarded', { sha256: undefined }, true],
    ["a digest that does not match is discarded", { sha256: sha256("something else") }, true],
  ];
  for (const [what, manifest, downloads] of refused) {
    test(what, async (t) => {
      const home = makeHome();
      const host = await newHost(t);
      const two = offer(host.base, BUILT_IN + 1, siteArchive("x"), manifest);
      host.setRoutes(two.routes);
      await runAttempt(t, home, host, { archivePaths: downloads ? [two.zipPath] : [] });
      assert.equal(host.hits(two.zipPath), downloads ? 1 : 0);
      assertNothingInstalled(home, BUILT_IN + 1);
    });
  }

  // Whoever controls the download host, or a name on the way to it, is not the publisher: only a
  // manifest that a carried key signed, byte for byte, is acted upon, and the program keeps serving
  // what it had.
  const stranger = crypto.generateKeyPairSync("ec", { namedCurve: "prime256v1" }).privateKey;
  const unsigned = [
    ["an unsigned manifest", () => ({ signature: null })],
    ["a signature by another key", (body) => ({ signature: signManifest(body, stranger) })],
    [
      "a manifest changed after signing",
      (body) => ({ signature: signManifest(body.replace("}", ',"x":1}')) }),
    ],
    ["a signature that is no signature", () => ({ signature: "bm90IGEgc2lnbmF0dXJl" })],
  ];
  for (const [what, signing] of unsigned) {
    test(`${what} installs nothing`, async (t) => {
      const home = makeHome();
      const host = await newHost(t);
      const two = offer(host.base, BUILT_IN + 1, siteArchive("forged"));
      const body = two.routes[MANIFEST_PATH].body;
      const routes = { ...two.routes };
      delete routes[MANIFEST_PATH + ".sig"];
      host.setRoutes({ ...routes, ...manifestRoutes(body, signing(body)) });
      const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
      t.after(shell.stop);
      await waitFor(() => host.hits(MANIFEST_PATH + ".sig") > 0, 15000, "signature request");
      await sleep(1000);
      assert.equal(host.hits(two.zipPath), 0, "the archive is not even downloaded");
      assertNothingInstalled(home, BUILT_IN + 1);
      assert.doesNotMatch((await fetchText(shell.url)).text, /forged/);
    });
  }

  test("a signed manifest naming a newer executable tells the next start's page, an unsigned one does not", async (t) => {
    const shellInfo = {
      version: BUILT_IN + 40,
      url: "https://downloads.example/torvane/torvane.exe",
    };
    for (const signed of [false, true]) {
      const home = makeHome();
      const host = await newHost(t);
      // No newer web files: only the executable is news.
      const same = offer(host.base, BUILT_IN, siteArchive("same"), { shell: shellInfo });
      if (!signed) delete same.routes[MANIFEST_PATH + ".sig"];
      host.setRoutes(same.routes);
      const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
      t.after(shell.stop);
      await waitFor(() => host.hits(MANIFEST_PATH + ".sig") > 0, 15000, "signature request");
      await sleep(1000);
      await shell.stop();
      assert.equal(host.hits(same.zipPath), 0);
      const next = await startUpdateShell(home, { updateUrl: "" });
      t.after(next.stop);
      const bar = (await fetchText(next.url + "__bar.js")).text;
      const told = JSON.parse(bar.slice(bar.indexOf("=") + 1, bar.indexOf("};") + 1));
      assert.deepEqual(
        [told.newShellVersion, told.newShellUrl],
        signed ? [String(shellInfo.version), shellInfo.url] : [undefined, undefined],
        signed ? "signed" : "unsigned",
      );
      assert.equal(told.shellVersion, String(BUILT_IN));
      await next.stop();
    }
  });

  test("installed sites older than the one served and the new one are removed", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    // Left by shells from before this rule, and things that are no installed site.
    for (const name of [`site-${BUILT_IN - 5}`, "site-notes", "site-"])
      fs.mkdirSync(path.join(home.dataDir, name, "js"), { recursive: true });
    const present = () =>
      fs
        .readdirSync(home.dataDir)
        .filter((name) => name.startsWith("site-"))
        .sort();
    for (const step of [1, 2, 3]) {
      const next = offer(host.base, BUILT_IN + step, siteArchive(`version ${step}`));
      host.setRoutes(next.routes);
      await runAttempt(t, home, host, {
        archivePaths: [next.zipPath],
        expectState: stateBytes(home, BUILT_IN + step),
      });
    }
    assert.deepEqual(
      present(),
      [`site-${BUILT_IN + 2}`, `site-${BUILT_IN + 3}`, "site-", "site-notes"].sort(),
    );
  });

  test("nothing new asks for no signature", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    host.setRoutes(offer(host.base, BUILT_IN, siteArchive("same")).routes);
    await runAttempt(t, home, host);
    assert.equal(host.hits(MANIFEST_PATH + ".sig"), 0);
  });

  test("a digest written in capitals is accepted", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const archive = siteArchive("capitals");
    const two = offer(host.base, BUILT_IN + 1, archive, { sha256: sha256(archive).toUpperCase() });
    host.setRoutes(two.routes);
    await runAttempt(t, home, host, {
      archivePaths: [two.zipPath],
      expectState: stateBytes(home, BUILT_IN + 1),
    });
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
  });

  test("an archive behind a 302 redirect is followed and installed", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const two = offer(host.base, BUILT_IN + 1, siteArchive("redirected"), {
      zip: `${host.base}/moved.zip`,
    });
    two.routes["/moved.zip"] = { status: 302, headers: { location: two.zipPath } };
    host.setRoutes(two.routes);
    await runAttempt(t, home, host, {
      archivePaths: ["/moved.zip", two.zipPath],
      expectState: stateBytes(home, BUILT_IN + 1),
    });
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
  });

  test("an archive whose final answer is 404 installs nothing", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const two = offer(host.base, BUILT_IN + 1, siteArchive("x"), { zip: `${host.base}/moved.zip` });
    two.routes["/moved.zip"] = { status: 302, headers: { location: "/gone.zip" } };
    host.setRoutes(two.routes);
    await runAttempt(t, home, host, { archivePaths: ["/moved.zip", "/gone.zip"] });
    assertNothingInstalled(home, BUILT_IN + 1);
  });

  test("a download that outlasts the time limit fails, and the next start tries again", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const two = offer(host.base, BUILT_IN + 1, siteArchive("after a stall"));
    host.setRoutes({ ...two.routes, [two.zipPath]: { stall: true } });
    const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl, limitMs: 1500 });
    t.after(shell.stop);
    await attemptOver(home, host, { archivePaths: [two.zipPath] });
    await sleep(1500);
    assertNothingInstalled(home, BUILT_IN + 1);
    await shell.stop();

    host.setRoutes(two.routes);
    await runAttempt(t, home, host, {
      archivePaths: [two.zipPath],
      limitMs: 1500,
      expectState: stateBytes(home, BUILT_IN + 1),
    });
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
  });

  // Someone else who can write to the temporary folder may plant a link at the archive's name.
  const linkTo = (home, content) => {
    const target = path.join(home.home, "target.txt");
    if (content !== null) fs.writeFileSync(target, content);
    fs.symlinkSync(target, home.tempArchive);
    return () => {
      assert.equal(fs.existsSync(target) ? fs.readFileSync(target, "utf8") : null, content);
      assert.ok(fs.lstatSync(home.tempArchive).isSymbolicLink(), "the link is left alone");
    };
  };
  for (const [what, plant] of [
    ["a folder", (home) => fs.mkdirSync(home.tempArchive)],
    ["a link to an existing file", (home) => linkTo(home, "precious")],
    ["a link to a missing file", (home) => linkTo(home, null)],
  ]) {
    test(`${what} at the old temporary name is never written through, and the update goes on`, async (t) => {
      const home = makeHome();
      const checkLeftAlone = plant(home);
      const host = await newHost(t);
      const two = offer(host.base, BUILT_IN + 1, siteArchive("x"));
      host.setRoutes(two.routes);
      await runAttempt(t, home, host, {
        archivePaths: [two.zipPath],
        expectState: stateBytes(home, BUILT_IN + 1),
      });
      checkLeftAlone?.();
      assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
    });
  }

  const archives = [
    [
      "an archive under one top-level folder is unpacked, then deleted",
      buildZip([
        { name: "site/", data: "" },
        { name: "site/index.html", data: page("nested") },
      ]),
      null,
    ],
    [
      "a corrupted entry fails the unpack",
      buildZip([
        { name: "index.html", data: page("damaged") },
        { name: "app.js", data: "var a = 1;", crc: 0xdeadbeef },
      ]),
      null,
    ],
    [
      "entries that climb out or land in a sibling folder are skipped, the rest unpacked",
      buildZip([
        { name: "../escaped.js", data: "outside" },
        { name: `../site-${BUILT_IN + 1}-old/index.html`, data: "sibling" },
        { name: "index.html", data: page("contained") },
        { name: "css/../app.css", data: "body{}" },
      ]),
      ["app.css", "index.html"],
    ],
  ];
  for (const [what, archive, installedFiles] of archives) {
    test(what, async (t) => {
      const home = makeHome();
      const host = await newHost(t);
      const two = offer(host.base, BUILT_IN + 1, archive);
      host.setRoutes(two.routes);
      await runAttempt(t, home, host, {
        archivePaths: [two.zipPath],
        expectState: installedFiles ? stateBytes(home, BUILT_IN + 1) : undefined,
      });
      assert.equal(fs.existsSync(path.join(home.dataDir, "escaped.js")), false);
      assert.equal(fs.existsSync(path.join(home.dataDir, `site-${BUILT_IN + 1}-old`)), false);
      if (!installedFiles) {
        assertNothingInstalled(home, BUILT_IN + 1);
        return;
      }
      assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
      assert.deepEqual(listFiles(home.siteDir(BUILT_IN + 1)), installedFiles);
    });
  }

  test("a second update is served from the following start and the first folder stays", async (t) => {
    const home = makeHome();
    const host = await newHost(t);
    const two = offer(host.base, BUILT_IN + 1, siteArchive("second version"));
    host.setRoutes(two.routes);
    await runAttempt(t, home, host, {
      archivePaths: [two.zipPath],
      expectState: stateBytes(home, BUILT_IN + 1),
    });
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));

    const three = offer(host.base, BUILT_IN + 2, siteArchive("third version"));
    host.setRoutes(three.routes);
    const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
    t.after(shell.stop);
    assert.match((await fetchText(shell.url)).text, /second version/);
    await attemptOver(home, host, {
      archivePaths: [three.zipPath],
      expectState: stateBytes(home, BUILT_IN + 2),
    });
    await shell.stop();
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 2));

    const next = await startUpdateShell(home, { updateUrl: "" });
    t.after(next.stop);
    assert.match((await fetchText(next.url)).text, /third version/);
    assert.deepEqual(listFiles(home.siteDir(BUILT_IN + 1)), ["index.html", "js/extra.js"]);
  });

  test("make-update packs the shipped site, which installs and is served with its sync origin and version", async (t) => {
    const work = tempFolder("make-update");
    const site = path.join(work, "site");
    fs.cpSync(path.join(ROOT, "site"), site, { recursive: true });
    fs.writeFileSync(path.join(site, "index.html"), page("packed"));
    const origin = "https://sync.example.org";
    const version = BUILT_IN + 6;
    const keyFile = path.join(work, "publisher.pem");
    fs.writeFileSync(keyFile, UPDATE_TEST_PRIVATE_KEY);

    const home = makeHome();
    const host = await newHost(t);
    const out = path.join(work, "out");
    // No manifest published yet: the host answers 404.
    await makeUpdate([
      "--version",
      String(version),
      "--site",
      site,
      "--out",
      out,
      "--base",
      host.base + "/",
      "--sync-origin",
      origin,
      "--key",
      keyFile,
    ]);
    const manifest = JSON.parse(fs.readFileSync(path.join(out, "version.json"), "utf8"));
    const archive = fs.readFileSync(path.join(out, `site-${version}.zip`));
    assert.deepEqual(manifest, {
      version,
      zip: `${host.base}/updates/torvane/site-${version}.zip`,
      sha256: sha256(archive),
    });
    host.setRoutes({
      [MANIFEST_PATH]: { body: fs.readFileSync(path.join(out, "version.json")) },
      [MANIFEST_PATH + ".sig"]: { body: fs.readFileSync(path.join(out, "version.json.sig")) },
      [`/updates/torvane/site-${version}.zip`]: { body: archive },
    });
    await runAttempt(t, home, host, {
      archivePaths: [`/updates/torvane/site-${version}.zip`],
      expectState: stateBytes(home, version),
    });
    assert.equal(home.readState(), stateBytes(home, version));
    const shipped = shippedSite(site, origin, version);
    assert.deepEqual(listFiles(home.siteDir(version)), [...shipped.keys()].sort());
    for (const [name, data] of shipped)
      assert.ok(fs.readFileSync(path.join(home.siteDir(version), name)).equals(data), name);
    // The bundle carries the sync origin and the version it was built for.
    const embedded = shipped.get("app.js").toString("utf8");
    assert.ok(embedded.includes('"https://sync.example.org"'));
    assert.ok(embedded.includes(String(version)));

    const shell = await startUpdateShell(home, { updateUrl: "" });
    t.after(shell.stop);
    assert.equal((await fetchText(shell.url + "app.js")).text, embedded);
    assert.match((await fetchText(shell.url)).text, /packed/);
  });

  test("make-update refuses a version that is not above the built-in one and the last published one", async (t) => {
    const host = await newHost(t);
    const published = path.join(tempFolder("published"), "version.json");
    fs.writeFileSync(published, JSON.stringify({ version: BUILT_IN + 5, zip: "z", sha256: "" }));
    const cases = [
      ["the built-in version", BUILT_IN, ["--published", published], /not above .*built into/],
      [
        "below the built-in version",
        BUILT_IN - 1,
        ["--published", published],
        /not above .*built into/,
      ],
      [
        "the published version",
        BUILT_IN + 5,
        ["--published", published],
        /not above .*last published/,
      ],
      ["below the published one on the host", BUILT_IN + 2, [], /not above .*last published/],
      [
        "a host that cannot be reached",
        BUILT_IN + 9,
        ["--published", "http://127.0.0.1:9/v.json"],
        /cannot read/,
      ],
      // An update points every device at its sync server, and only the publisher may sign it.
      [
        "no sync origin",
        BUILT_IN + 9,
        ["--published", published, "--sync-origin", null],
        /--sync-origin names/,
      ],
      [
        "a sync origin on the publisher's machine",
        BUILT_IN + 9,
        ["--published", published, "--sync-origin", "http://127.0.0.1:8787"],
        /publisher's own machine/,
      ],
      ["no signing key", BUILT_IN + 9, ["--published", published, "--key", null], /--key names/],
      [
        "a signing key that is no key",
        BUILT_IN + 9,
        ["--published", published, "--key", published],
        /cannot read the signing key/,
      ],
    ];
    const keyFile = path.join(tempFolder("key"), "publisher.pem");
    fs.writeFileSync(keyFile, UPDATE_TEST_PRIVATE_KEY);
    // Given unless a case leaves one out (null) or names another.
    const withDefaults = (extra) => {
      const given = { "--sync-origin": "https://sync.example.org", "--key": keyFile };
      const rest = [];
      for (let i = 0; i < extra.length; i += 2) {
        if (extra[i] in given) given[extra[i]] = extra[i + 1];
        else rest.push(extra[i], extra[i + 1]);
      }
      for (const [name, value] of Object.entries(given)) if (value !== null) rest.push(name, value);
      return rest;
    };
    host.setRoutes({
      [MANIFEST_PATH]: { body: JSON.stringify({ version: BUILT_IN + 3, zip: "z" }) },
    });
    for (const [what, version, extra, message] of cases) {
      const out = path.join(tempFolder("refused"), "out");
      const run = makeUpdate([
        "--version",
        String(version),
        "--out",
        out,
        "--base",
        host.base,
        ...withDefaults(extra),
      ]);
      await assert.rejects(run, (error) => message.test(String(error.stderr)), what);
      assert.equal(fs.existsSync(out), false, `${what}: nothing written`);
    }
  });
});
