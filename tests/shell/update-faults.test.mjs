// The update under faults: the shell killed with SIGKILL at each step of an attempt, and a disk that
// fills up while the archive is unpacked. Whatever happens, the next start serves the version that
// was installed before, and the next attempt installs the new one.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { tempFolder } from "../helpers.mjs";
import {
  BUILT_IN,
  attemptOver,
  buildZip,
  fetchText,
  killUpdateShellAt,
  listFiles,
  makeHome,
  offer,
  startHost,
  startUpdateShell,
  waitFor,
} from "./update_host.mjs";

const page = (marker) => `<!doctype html><html><body><h1>${marker}</h1></body></html>`;
const stateBytes = (home, version) => JSON.stringify({ version, dir: home.siteDir(version) });
const threeFiles = ["app.js", "css/app.css", "index.html"];
const versionThree = (extra = Buffer.alloc(0)) =>
  buildZip([
    { name: "index.html", data: page("version three") },
    { name: "app.js", data: Buffer.concat([Buffer.from("var three = 1;\n//"), extra]) },
    { name: "css/app.css", data: "body{}" },
  ]);

// Version 2 installed by an earlier update: its folder and the state file naming it.
function installVersionTwo(home) {
  fs.mkdirSync(home.siteDir(BUILT_IN + 1), { recursive: true });
  fs.writeFileSync(path.join(home.siteDir(BUILT_IN + 1), "index.html"), page("version two"));
  fs.writeFileSync(home.statePath, stateBytes(home, BUILT_IN + 1));
}

async function newHost(t, routes) {
  const host = await startHost(routes);
  t.after(host.close);
  return host;
}

// After the fault: a start serves version 2 while its attempt installs version 3, and the start
// after that serves version 3, with nothing of the broken attempt left behind.
async function recoversOnNextStart(t, home, host, three) {
  assert.equal(
    home.readState(),
    stateBytes(home, BUILT_IN + 1),
    "the state file still names version 2",
  );
  host.setRoutes(three.routes);
  const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
  t.after(shell.stop);
  assert.match((await fetchText(shell.url)).text, /version two/);
  await attemptOver(home, host, {
    archivePaths: [three.zipPath],
    expectState: stateBytes(home, BUILT_IN + 2),
  });
  await shell.stop();
  assert.equal(home.readState(), stateBytes(home, BUILT_IN + 2));
  assert.deepEqual(listFiles(home.siteDir(BUILT_IN + 2)), threeFiles);
  assert.deepEqual(home.tempArchives(), [], "temporary archive left behind");
  assert.deepEqual(fs.readdirSync(home.dataDir).sort(), [
    "copy-key",
    "port",
    `site-${BUILT_IN + 1}`,
    `site-${BUILT_IN + 2}`,
    "state.json",
  ]);

  const next = await startUpdateShell(home, { updateUrl: "" });
  t.after(next.stop);
  assert.match((await fetchText(next.url)).text, /version three/);
}

describe("the shell killed during an update", { concurrency: true }, () => {
  test("while the archive downloads", async (t) => {
    const home = makeHome();
    installVersionTwo(home);
    const host = await newHost(t);
    const three = offer(host.base, BUILT_IN + 2, versionThree());
    host.setRoutes({ ...three.routes, [three.zipPath]: { stall: true } });
    const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
    t.after(shell.stop);
    await waitFor(() => host.hits(three.zipPath) > 0, 15000, "archive request");
    await shell.stop();
    await recoversOnNextStart(t, home, host, three);
  });

  // Each step is caught at the call that begins it (for the unpack, the second entry's copy, once
  // the first file is on disk), and the shell is killed there.
  const steps = [
    [
      "while the archive's digest is checked",
      "torvane::sha256File",
      0,
      (home) => home.tempArchives()[0] ?? "no temporary archive",
    ],
    [
      "while the archive is unpacked",
      "torvane::ZipArchive::copyEntry",
      1,
      (home) => home.siteDir(BUILT_IN + 2),
    ],
    [
      "while the state file is written",
      "torvane::platform::replaceFile",
      0,
      (home) => home.statePath + ".tmp",
    ],
  ];
  for (const [what, breakAt, skip, leftOver] of steps) {
    test(what, async (t) => {
      const home = makeHome();
      installVersionTwo(home);
      const host = await newHost(t);
      const three = offer(host.base, BUILT_IN + 2, versionThree());
      host.setRoutes(three.routes);
      const killed = await killUpdateShellAt(home, { updateUrl: host.manifestUrl, breakAt, skip });
      assert.ok(killed.stopped, `the shell never reached ${breakAt}: ${killed.output}`);
      assert.ok(fs.existsSync(leftOver(home)), `the kill came before ${leftOver(home)} was made`);
      await recoversOnNextStart(t, home, host, three);
    });
  }
});

// A filesystem of its own, `kib` KiB large, for as long as the test runs; needs root.
function smallDisk(t, kib) {
  const folder = tempFolder("small-disk");
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${kib}k`, "tmpfs", folder], {
      stdio: "ignore",
    });
  } catch {
    return null;
  }
  // Lazily: a shell still running from it lets go when it ends.
  t.after(() => execFileSync("umount", ["--lazy", folder]));
  return {
    folder,
    resize: (size) =>
      execFileSync("mount", ["-o", `remount,size=${size}k`, folder], { stdio: "ignore" }),
  };
}

describe("a disk that fills up during the unpack", () => {
  test("installs nothing, leaves no temporary file, and the next attempt succeeds", async (t) => {
    // Home, data folder and temporary folder all on a disk with room for the archive, not for its
    // unpacked files as well.
    const disk = smallDisk(t, 640);
    if (!disk) {
      t.skip("mounting a small filesystem needs root");
      return;
    }
    const home = makeHome(disk.folder);
    installVersionTwo(home);
    const host = await newHost(t);
    // Random bytes do not shrink when deflated: about 400 KB in the archive and as much unpacked.
    const three = offer(host.base, BUILT_IN + 2, versionThree(crypto.randomBytes(400 * 1024)));
    host.setRoutes(three.routes);
    const shell = await startUpdateShell(home, { updateUrl: host.manifestUrl });
    t.after(shell.stop);
    await attemptOver(home, host, { archivePaths: [three.zipPath] });
    await shell.stop();
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
    assert.equal(fs.existsSync(home.siteDir(BUILT_IN + 2)), false, "partial install left behind");
    assert.deepEqual(home.tempArchives(), [], "temporary archive left behind");
    assert.deepEqual(fs.readdirSync(home.tmp), []);
    assert.deepEqual(fs.readdirSync(home.dataDir).sort(), [
      "copy-key",
      "port",
      `site-${BUILT_IN + 1}`,
      "state.json",
    ]);

    disk.resize(4096);
    const updated = offer(host.base, BUILT_IN + 2, versionThree(crypto.randomBytes(400 * 1024)));
    await recoversOnNextStart(t, home, host, updated);
  });
});

describe("a file-size limit reached during the unpack", () => {
  test("the shell goes on serving, installs nothing, leaves no temporary file", async (t) => {
    const home = makeHome();
    installVersionTwo(home);
    const host = await newHost(t);
    // A small archive (zeros deflate well) whose app.js unpacks to 1 MiB, four times the limit.
    const three = offer(host.base, BUILT_IN + 2, versionThree(Buffer.alloc(1 << 20)));
    host.setRoutes(three.routes);
    const shell = await startUpdateShell(home, {
      updateUrl: host.manifestUrl,
      fileSizeLimit: 256 * 1024,
    });
    t.after(shell.stop);
    await attemptOver(home, host, { archivePaths: [three.zipPath] });
    assert.equal(shell.child.signalCode, null, "the shell ended");
    assert.match((await fetchText(shell.url)).text, /version two/);
    await shell.stop();
    assert.equal(home.readState(), stateBytes(home, BUILT_IN + 1));
    assert.equal(fs.existsSync(home.siteDir(BUILT_IN + 2)), false, "partial install left behind");
    assert.deepEqual(fs.readdirSync(home.tmp), []);

    await recoversOnNextStart(t, home, host, three);
  });
});
