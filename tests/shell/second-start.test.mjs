// A start while the program already runs, or while its remembered port is taken: the page's origin
// is the port, and with it the browser storage that holds the user's records, so a start hands over
// to the user's own running copy and never moves to another port without the user's word.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { describe, test } from "node:test";

import {
  UNDER_WINE,
  fakeProgram,
  freePort,
  launch,
  makeHome,
  recordedStarts,
  request,
  tempFolder,
  waitFor,
  withTimeout,
} from "./harness.mjs";

// A home whose starts record the window they open instead of opening one: the Linux browser on PATH,
// and under wine the system URL handler's stand-in on PATH (no browser is installed there).
function recordingHome() {
  const home = makeHome();
  home.records = tempFolder("records");
  if (UNDER_WINE)
    fs.copyFileSync(process.env.TORVANE_RECORD_START, path.join(home.bin, "rundll32.exe"));
  else fakeProgram(home.bin, "chromium");
  // Nobody is asked here: a start that finds no copy of its own ends, unless a test answers otherwise.
  home.env = { VELTO_PORT: undefined, RECORD_DIR: home.records, TORVANE_PORT_TAKEN_ANSWER: "end" };
  return home;
}

const windowAddresses = (home) =>
  recordedStarts(home.records).flatMap(({ args }) =>
    args
      .filter((arg) => /http:\/\/127\.0\.0\.1:\d+\//.test(arg))
      .map((arg) => arg.replace(/^--app=/, "")),
  );

const rememberedPort = (home) => Number(fs.readFileSync(path.join(home.dataDir, "port"), "utf8"));

async function ended(shell) {
  return withTimeout(shell.exited, 30000, "the start's end");
}

// Another program's listener on the port: it takes connections and answers what `answer` gives.
async function foreignListener(port, answer) {
  const server = http.createServer((req, res) => answer(req, res));
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return { server, close: () => new Promise((resolve) => server.close(resolve)) };
}

const notOurs = (req, res) => {
  res.writeHead(200, { "content-type": "text/plain" });
  res.end("a".repeat(64));
};

describe("a second start", () => {
  test("finds the running copy on the user's folder, opens a window on its address and ends", async () => {
    const home = recordingHome();
    const first = await launch(home, home.env);
    assert.ok(first.port > 0);
    await waitFor(() => windowAddresses(home).length === 1, 10000, "the first window");

    // Two starts at once, as a double double-click gives.
    const [second, third] = await Promise.all([launch(home, home.env), launch(home, home.env)]);
    for (const start of [second, third]) {
      assert.equal(start.url, first.url, "the running copy's address");
      assert.deepEqual(await ended(start), { code: 0, signal: null });
      assert.equal(start.stderr, "");
    }
    // Under wine the launcher's job ends every process of a start with it, the window's stand-in
    // too, before it can record itself; on Windows the window outlives the start that opened it.
    if (!UNDER_WINE) {
      await waitFor(() => windowAddresses(home).length === 3, 10000, "a window for each start");
      assert.deepEqual(windowAddresses(home), [first.url, first.url, first.url]);
    }
    assert.equal(rememberedPort(home), first.port);

    // The first copy serves on; the key by which the starts knew it is in no output and on no answer.
    const page = await request(first.port, "/");
    assert.equal(page.status, 200);
    const key = fs.readFileSync(path.join(home.dataDir, "copy-key"), "utf8");
    assert.match(key, /^[0-9a-f]{64}$/);
    for (const text of [first.stdout, first.stderr, second.stdout, third.stdout, page.text])
      assert.equal(text.includes(key), false);
    if (!UNDER_WINE) {
      assert.equal(fs.statSync(path.join(home.dataDir, "copy-key")).mode & 0o777, 0o600);
    }
    await first.stop();
  });

  test("a damaged key is made again, and a second start still finds the copy", async () => {
    const home = recordingHome();
    fs.mkdirSync(home.dataDir, { recursive: true });
    fs.writeFileSync(path.join(home.dataDir, "copy-key"), "not a key");
    const first = await launch(home, home.env);
    assert.match(fs.readFileSync(path.join(home.dataDir, "copy-key"), "utf8"), /^[0-9a-f]{64}$/);
    const second = await launch(home, home.env);
    assert.equal(second.url, first.url);
    assert.deepEqual(await ended(second), { code: 0, signal: null });
    await first.stop();
  });

  test("answers a challenge only with a proof bound to it and to its port", async () => {
    const home = recordingHome();
    const first = await launch(home, home.env);
    for (const query of ["", "?c=", "?c=xyz", "?c=" + "A".repeat(32), "?c=" + "0".repeat(200)]) {
      const answer = await request(first.port, "/__copy" + query);
      assert.equal(answer.status, 404, query);
    }
    const one = await request(first.port, "/__copy?c=" + "1".repeat(32));
    const two = await request(first.port, "/__copy?c=" + "2".repeat(32));
    assert.equal(one.status, 200);
    assert.match(one.text, /^[0-9a-f]{64}$/);
    assert.notEqual(one.text, two.text);
    await first.stop();
  });
});

describe("a remembered port held by another program", () => {
  async function homeWithHeldPort() {
    const home = recordingHome();
    const first = await launch(home, home.env);
    await first.stop();
    await withTimeout(first.exited, 10000, "first end");
    fs.rmSync(home.records, { recursive: true });
    fs.mkdirSync(home.records);
    return { home, port: first.port };
  }

  // The user is told what to do, in Arabic, with the address and where the records stay.
  function assertToldTheUser(start, port) {
    assert.match(start.stderr, new RegExp(`127\\.0\\.0\\.1:${port}`));
    assert.match(start.stderr, /برنامج تاني/);
    assert.match(start.stderr, /بياناتك هتفضل على العنوان القديم/);
    assert.match(start.stderr, /تفتحه على عنوان جديد؟/);
  }

  for (const [what, answer] of [
    ["a listener that answers anything", notOurs],
    ["a listener that closes every connection", (req) => req.socket.destroy()],
  ]) {
    test(`${what}: the start waits, then tells the user and ends without a window`, async () => {
      const { home, port } = await homeWithHeldPort();
      const other = await foreignListener(port, answer);
      const start = await launch(home, { ...home.env, TORVANE_PORT_TAKEN_ANSWER: "end" });
      assert.equal(start.url, undefined, "no address");
      assert.deepEqual(await ended(start), { code: 0, signal: null });
      assertToldTheUser(start, port);
      assert.deepEqual(recordedStarts(home.records), [], "no window");
      assert.equal(rememberedPort(home), port);
      await other.close();
    });
  }

  test("a copy of the same program that relays to this user's copy elsewhere is not taken for it", async () => {
    const { home, port } = await homeWithHeldPort();
    // The user's own copy on another port, and a listener on the remembered one that forwards to it.
    const elsewhere = await launch(home, { ...home.env, VELTO_PORT: String(await freePort()) });
    const relay = await foreignListener(port, (req, res) => {
      const forward = http.request(
        {
          host: "127.0.0.1",
          port: elsewhere.port,
          path: req.url,
          headers: { host: `127.0.0.1:${elsewhere.port}` },
        },
        (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      forward.on("error", () => res.destroy());
      forward.end();
    });
    const start = await launch(home, { ...home.env, TORVANE_PORT_TAKEN_ANSWER: "end" });
    assert.deepEqual(await ended(start), { code: 0, signal: null });
    assertToldTheUser(start, port);
    assert.equal(windowAddresses(home).includes(`http://127.0.0.1:${port}/`), false);
    await relay.close();
    await elsewhere.stop();
  });

  test("the user's choice of a new address serves there for this run and remembers the old one", async () => {
    const { home, port } = await homeWithHeldPort();
    const other = await foreignListener(port, notOurs);
    const start = await launch(home, { ...home.env, TORVANE_PORT_TAKEN_ANSWER: "new-address" });
    assert.ok(start.port > 0 && start.port !== port);
    assertToldTheUser(start, port);
    assert.equal((await request(start.port, "/")).status, 200);
    await waitFor(() => windowAddresses(home).length === 1, 10000, "the window");
    assert.deepEqual(windowAddresses(home), [start.url]);
    await start.stop();
    assert.equal(rememberedPort(home), port, "the records' address stays remembered");
    await other.close();
  });

  test("a port given up while the start waits is taken, and nobody is asked", async () => {
    const { home, port } = await homeWithHeldPort();
    // The other program lets go as soon as the start first knocks.
    let other;
    other = await foreignListener(port, (req, res) => {
      res.destroy();
      other.close();
    });
    const start = await launch(home, { ...home.env, TORVANE_PORT_TAKEN_ANSWER: "end" });
    assert.equal(start.port, port);
    assert.equal(start.stderr, "");
    assert.equal((await request(start.port, "/")).status, 200);
    await start.stop();
  });
});
