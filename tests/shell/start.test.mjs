// Start-up over real processes: the address line, the port choice, the data folder and the content source.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import {
  BROKEN_CONFIG_SHELL,
  BUILT_IN,
  fakeProgram,
  freePort,
  holdPort,
  launch,
  makeHome,
  request,
  siteFolder,
  startShell,
  tempFolder,
  UNDER_WINE,
  withTimeout,
  writeState,
} from "./harness.mjs";
import { spawn } from "node:child_process";

const TAG = '<script src="/__bar.js"></script>';

async function pageText(shell) {
  const answer = await request(shell.port, "/");
  assert.equal(answer.status, 200);
  return answer.text;
}

async function endsSilently(shell) {
  const end = await withTimeout(shell.exited, 5000, "silent end");
  assert.deepEqual(end, { code: 0, signal: null });
  assert.equal(shell.stdout, "");
  assert.equal(shell.stderr, "");
}

describe("listen port", () => {
  test("a free VELTO_PORT is used and printed as the one address line", async () => {
    const port = await freePort();
    const shell = await startShell(makeHome(), { VELTO_PORT: String(port) });
    assert.equal(shell.stdout, `http://127.0.0.1:${port}/\n`);
    assert.equal(shell.port, port);
    await pageText(shell);
    await shell.stop();
  });

  test("a VELTO_PORT that cannot be bound ends the process silently with status 0", async () => {
    const taken = await holdPort();
    for (const value of [String(taken.port), "abc", "99999", "-1", " 80"]) {
      const shell = await launch(makeHome(), { VELTO_PORT: value });
      await endsSilently(shell);
    }
    await taken.close();
  });

  test("with VELTO_PORT unset or empty the first bound port is remembered and bound again", async () => {
    for (const unset of [{ VELTO_PORT: undefined }, { VELTO_PORT: "" }]) {
      const home = makeHome();
      const first = await launch(home, unset);
      assert.ok(first.port > 0);
      await first.stop();
      const remembered = fs.readFileSync(path.join(home.dataDir, "port"), "utf8");
      assert.equal(remembered, String(first.port));
      const second = await launch(home, unset);
      assert.equal(second.port, first.port, "the page keeps its origin across starts");
      await second.stop();
      assert.equal(
        fs.existsSync(path.join(home.dataDir, "state.json")),
        false,
        "state.json is not touched",
      );
    }
  });

  // A remembered port that is taken: second-start.test.mjs.

  test("a malformed port memory is replaced by the port bound now", async () => {
    const home = makeHome();
    fs.mkdirSync(home.dataDir, { recursive: true });
    fs.writeFileSync(path.join(home.dataDir, "port"), "not a port");
    const shell = await launch(home, { VELTO_PORT: undefined });
    await shell.stop();
    assert.equal(fs.readFileSync(path.join(home.dataDir, "port"), "utf8"), String(shell.port));
  });
});

// Linux folders and modes; the Windows data folder under AppData is tested in tests/windows.
describe("data folder", { skip: UNDER_WINE && "Linux folders" }, () => {
  function installedSite(marker) {
    return siteFolder({ "index.html": `<body>${marker}</body>` });
  }

  test("XDG_CONFIG_HOME, else HOME/.config, else the temporary folder holds velto-apps/torvane", async () => {
    const cases = [
      {
        name: "xdg",
        env: (home) => ({}),
        dataDir: (home) => path.join(home.config, "velto-apps", "torvane"),
      },
      {
        name: "home",
        env: () => ({ XDG_CONFIG_HOME: undefined }),
        dataDir: (home) => path.join(home.root, ".config", "velto-apps", "torvane"),
      },
      {
        name: "relative xdg",
        env: () => ({ XDG_CONFIG_HOME: "relative/path" }),
        dataDir: (home) => path.join(home.tmp, "velto-apps", "torvane"),
      },
      {
        name: "temporary",
        env: () => ({ XDG_CONFIG_HOME: undefined, HOME: undefined }),
        dataDir: (home) => path.join(home.tmp, "velto-apps", "torvane"),
      },
    ];
    for (const each of cases) {
      const home = makeHome();
      const dataDir = each.dataDir(home);
      fs.mkdirSync(dataDir, { recursive: true });
      fs.writeFileSync(
        path.join(dataDir, "state.json"),
        JSON.stringify({ version: BUILT_IN + 1, dir: installedSite(each.name) }),
      );
      const shell = await startShell(home, each.env(home));
      assert.equal(await pageText(shell), `<body>${each.name}${TAG}</body>`, each.name);
      await shell.stop();
    }
  });

  test("the remembered port file is made with the data folder modes", async () => {
    const home = makeHome();
    const shell = await launch(home, { VELTO_PORT: undefined });
    await shell.stop();
    assert.equal(fs.statSync(home.dataDir).mode & 0o777, 0o755 & ~process.umask());
    assert.equal(
      fs.statSync(path.join(home.dataDir, "port")).mode & 0o777,
      0o644 & ~process.umask(),
    );
  });
});

describe("content source", () => {
  const servesInstalled = async (shell) => (await pageText(shell)).includes("<p>installed</p>");

  test("an installed folder with index.html is served only when newer than the built-in files, whose version comes from the build", async () => {
    for (const [version, installed] of [
      [0, false],
      [BUILT_IN - 1, false],
      [BUILT_IN, false],
      [BUILT_IN + 1, true],
    ]) {
      const home = makeHome();
      const folder = siteFolder({ "index.html": "<body><p>installed</p></body>" });
      writeState(home, { version, dir: folder });
      const stateBefore = fs.readFileSync(path.join(home.dataDir, "state.json"), "utf8");
      const shell = await startShell(home);
      assert.equal(await servesInstalled(shell), installed, `installed version ${version}`);
      // The built-in app knows the version it was built as.
      if (!installed)
        assert.ok((await request(shell.port, "/app.js")).text.includes(String(BUILT_IN)));
      await shell.stop();
      assert.equal(fs.readFileSync(path.join(home.dataDir, "state.json"), "utf8"), stateBefore);
    }
  });

  test("the built-in files are served for a missing, malformed or incomplete state", async () => {
    const withoutIndex = siteFolder({ "app.js": "x" });
    const states = [
      null,
      "not json",
      '{"version":"3","dir":"/tmp"}',
      JSON.stringify({ version: 3, dir: withoutIndex }),
      JSON.stringify({ version: 3, dir: path.join(tempFolder(), "gone") }),
      JSON.stringify({ version: 3, dir: "" }),
    ];
    for (const state of states) {
      const home = makeHome();
      if (state !== null) writeState(home, state);
      const shell = await startShell(home);
      const page = await pageText(shell);
      assert.equal(page.includes("<p>installed</p>"), false);
      assert.ok(page.includes(TAG));
      // The built-in app.js, not the installed one.
      assert.notEqual((await request(shell.port, "/app.js")).text, "x");
      await shell.stop();
      if (state !== null)
        assert.equal(fs.readFileSync(path.join(home.dataDir, "state.json"), "utf8"), state);
    }
  });
});

test("a built-in configuration that does not parse ends the process at once and silently", async (t) => {
  const broken = BROKEN_CONFIG_SHELL;
  if (!fs.existsSync(broken)) {
    t.skip("no torvane-broken-config build");
    return;
  }
  const home = makeHome();
  const records = tempFolder("records");
  fakeProgram(home.bin, "chromium");
  fakeProgram(home.bin, "xdg-open");
  const port = await freePort();
  const child = spawn(broken, [], {
    env: {
      PATH: home.bin,
      HOME: home.root,
      XDG_CONFIG_HOME: home.config,
      TMPDIR: home.tmp,
      VELTO_PORT: String(port),
      RECORD_DIR: records,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const end = await withTimeout(
    new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal }))),
    5000,
    "end",
  );
  assert.deepEqual(end, { code: 0, signal: null });
  assert.equal(output, "");
  assert.equal(fs.existsSync(path.join(home.config, "velto-apps")), false, "no data folder");
  assert.equal(fs.existsSync(path.join(home.tmp, "velto-apps")), false, "no data folder");
  assert.deepEqual(fs.readdirSync(records), [], "no window");
  const held = await holdPort(port);
  await held.close();
});
