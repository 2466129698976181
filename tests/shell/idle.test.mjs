// The idle end, driven through TORVANE_TEST_CLOCK_FILE: a clock offset in seconds that the shell adds to
// the wall clock, with its idle check every tenth of a second instead of every 30 seconds.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeHome, request, sleep, startShell, withTimeout } from "./harness.mjs";

async function clockedShell() {
  const home = makeHome();
  const clockFile = path.join(home.root, "clock-offset");
  fs.writeFileSync(clockFile, "0");
  const shell = await startShell(home, { TORVANE_TEST_CLOCK_FILE: clockFile });
  const setOffset = (seconds) => fs.writeFileSync(clockFile, String(seconds));
  const alive = () => shell.child.exitCode === null && shell.child.signalCode === null;
  return { shell, setOffset, alive };
}

test("the shell ends with status 0 once more than 1200 s pass without a request", async () => {
  const { shell, setOffset, alive } = await clockedShell();
  setOffset(1100);
  await sleep(400);
  assert.ok(alive(), "alive 1100 s after start");
  setOffset(1300);
  assert.deepEqual(await withTimeout(shell.exited, 3000, "idle end"), { code: 0, signal: null });
});

test("the wall clock set back makes the shell live longer", async () => {
  const { shell, setOffset, alive } = await clockedShell();
  setOffset(-600);
  await sleep(300);
  setOffset(-600 + 1500);
  await sleep(400);
  assert.ok(alive(), "900 s after the start by the shell clock");
  setOffset(2000);
  assert.deepEqual(await withTimeout(shell.exited, 3000, "idle end"), { code: 0, signal: null });
});

test("every request counts as activity, whatever its path and outcome", async () => {
  const { shell, setOffset, alive } = await clockedShell();
  let offset = 0;
  const requests = [
    ["/", 200],
    ["/missing.js", 404],
    ["/__bar.js", 200],
    ["/__qr.png", 200],
    ["/__open?u=", 204],
    ["/a/../x", 301],
    ["/members", 200],
  ];
  for (const [target, status] of requests) {
    assert.equal((await request(shell.port, target)).status, status, target);
    // 1100 s after this request; by the end, far more than 1200 s after the start.
    offset += 1100;
    setOffset(offset);
    await sleep(300);
    assert.ok(alive(), `kept alive by ${target}`);
  }
  setOffset(offset + 1250);
  assert.deepEqual(await withTimeout(shell.exited, 3000, "idle end"), { code: 0, signal: null });
});

test("refused requests do not count as activity", async () => {
  const { shell, setOffset, alive } = await clockedShell();
  setOffset(1100);
  await sleep(300);
  const refused = [
    ["/", { host: `rebind.example:${shell.port}` }],
    ["/__bar.js", { host: `127.0.0.1:${shell.port + 1}` }],
    ["/__open?u=https%3A%2F%2Fx.example", { "sec-fetch-site": "cross-site" }],
    ["/__open?u=", { origin: "http://evil.example" }],
  ];
  for (const [target, headers] of refused)
    assert.equal((await request(shell.port, target, { headers })).status, 403, target);
  assert.ok(alive(), "alive 1100 s after start");
  // Counted from the start, not from the refused requests.
  setOffset(1250);
  assert.deepEqual(await withTimeout(shell.exited, 3000, "idle end"), { code: 0, signal: null });
});
