// What the server tells the person who runs it: its version, one line per start-up fact, a line
// per refusal by a limit (never the secret tried), a health probe and counters for monitoring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";

import { BACKEND, SERVER, ok, refused, startServer, sync } from "./harness.mjs";
import { startCluster } from "./postgres.mjs";
import { waitFor } from "../helpers.mjs";

async function get(base, path, headers = {}) {
  const response = await fetch(base + path, { headers, signal: AbortSignal.timeout(20000) });
  return {
    status: response.status,
    type: response.headers.get("content-type"),
    text: await response.text(),
  };
}

test("--version prints the version and starts nothing", () => {
  const out = execFileSync(SERVER, ["--version"], { encoding: "utf8", timeout: 10000 });
  assert.match(out, /^torvane-server \d+\.\d+\.\d+\n$/);
});

test("a start says its version, database, schema, limits and address, one line each", async (t) => {
  const first = await startServer({ args: ["--page-size", "123"] });
  t.after(() => first.stop());
  const lines = first.stdout().split("\n");
  const line = (event) => lines.find((each) => each.split(" ")[1] === event) ?? "";
  assert.match(line("start"), /version=\d+\.\d+\.\d+/);
  assert.match(line("database"), /kind=(sqlite|postgresql)/);
  assert.doesNotMatch(first.stdout(), /password/i);
  assert.match(line("schema"), /migrations-applied-now=(\d+) migrations=\1$/);
  assert.match(line("limits"), /page-size=123 .*connections-per-address=\d+/);
  assert.ok(lines.some((each) => each.startsWith("torvane-server listening on http://127.0.0.1:")));
  await first.stop();

  // The schema is in place now: a second start applies nothing.
  const second = await startServer({ database: first.database });
  t.after(() => second.stop());
  assert.match(second.stdout(), / schema migrations-applied-now=0 migrations=[1-9]/);
});

test("refusals by a limit are logged, without the code tried, and counted", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  for (let guess = 0; guess < 31; guess += 1)
    await server.call("/accounts", { code: `WRONG${String(guess).padStart(3, "0")}` });
  await refused(server, "/accounts", { code: "WRONGXYZ" }, "too_many_tries");
  await waitFor(
    () =>
      /refused operation=\/api\/v2\/accounts address=127\.0\.0\.1 limit=lookup-address/.test(
        server.stdout(),
      ),
    5000,
    "a refusal line",
  );
  assert.doesNotMatch(server.stdout(), /WRONG/);
  const metrics = await get(server.base, "/metrics");
  assert.match(metrics.text, /torvane_refusals_total\{limit="lookup-address"\} [1-9]/);
});

test("/health answers 200 and counts against no limit", async (t) => {
  const server = await startServer({ args: ["--connections-per-address", "100000"] });
  t.after(() => server.stop());
  for (let round = 0; round < 40; round += 1) {
    const health = await get(server.base, "/health");
    assert.equal(health.status, 200);
    assert.deepEqual(JSON.parse(health.text), { ok: true });
  }
  // Other GETs are still refused as before.
  assert.equal((await get(server.base, "/api/v2/sync")).status, 405);
});

test("/metrics counts requests, latency, waits and commits, for callers on this machine only", async (t) => {
  const server = await startServer({ args: ["--trust-proxy"] });
  t.after(() => server.stop());
  const created = await ok(server, "/new", { name: "كنيسة", adminName: "الأمين", pin: "2468" });
  for (let round = 0; round < 3; round += 1)
    await sync(server, created.token, "d1", [
      { coll: "members", rid: `m${round}`, data: { id: `m${round}`, name: "عضو", classId: "" } },
    ]);
  const metrics = await get(server.base, "/metrics");
  assert.equal(metrics.status, 200);
  assert.match(metrics.type, /^text\/plain; version=0\.0\.4/);
  for (const series of [
    /torvane_requests_total\{operation="\/api\/v2\/sync",status="200"\} 3/,
    /torvane_requests_total\{operation="\/api\/v2\/new",status="200"\} 1/,
    /torvane_request_seconds_count [1-9]/,
    /torvane_request_seconds_bucket\{le="\+Inf"\} [1-9]/,
    /torvane_waiting_polls 0/,
    /torvane_database_errors_total 0/,
    /torvane_commit_batch_writers_count [1-9]/,
  ])
    assert.match(metrics.text, series);
  assert.match(server.stdout(), / warning message=".*--trust-proxy.*--trusted-proxy ADDR/);
  // Behind the proxy, a caller from elsewhere is refused.
  const outside = await get(server.base, "/metrics", { "x-forwarded-for": "203.0.113.7" });
  assert.equal(outside.status, 403);
  // A path that no operation has is counted as "other", not under its own name.
  await server.call("/no-such-operation-xyz", {});
  assert.doesNotMatch((await get(server.base, "/metrics")).text, /no-such-operation-xyz/);
});

test("--metrics-listen serves the probes on an address of their own and nothing else", async (t) => {
  const server = await startServer({ args: ["--metrics-listen", "127.0.0.1:0"] });
  t.after(() => server.stop());
  const [, port] = server.stdout().match(/ probes address=http:\/\/127\.0\.0\.1:(\d+)/) ?? [];
  assert.ok(port, server.stdout());
  const probes = `http://127.0.0.1:${port}`;
  assert.equal((await get(probes, "/health")).status, 200);
  assert.match((await get(probes, "/metrics")).text, /torvane_requests_total/);
  const operation = await fetch(probes + "/api/v2/accounts", {
    method: "POST",
    body: JSON.stringify({ code: "ABCD2345" }),
  });
  assert.equal(operation.status, 404);
});

test("--log-format json writes every line as one JSON object", async (t) => {
  const server = await startServer({ args: ["--log-format", "json"] });
  t.after(() => server.stop());
  await server.call("/accounts", { code: "NOPE" });
  const lines = server.stdout().trim().split("\n");
  const events = lines.map((line) => JSON.parse(line));
  assert.deepEqual(
    events.slice(0, 4).map((each) => each.event),
    ["start", "database", "schema", "limits"],
  );
  assert.ok(events.every((each) => typeof each.time === "string"));
  assert.match(
    events.find((each) => each.event === "listening").address,
    /^http:\/\/127\.0\.0\.1:\d+$/,
  );
});

test(
  "/health answers 503 while PostgreSQL is down and 200 once it is back",
  { skip: BACKEND !== "postgresql" && "needs a PostgreSQL cluster of its own" },
  async (t) => {
    const cluster = await startCluster();
    t.after(() => cluster.stop());
    const server = await startServer({
      database: { url: `postgresql://postgres@${cluster.host}:${cluster.port}/postgres` },
    });
    t.after(() => server.stop());
    assert.equal((await get(server.base, "/health")).status, 200);
    cluster.down();
    const down = await get(server.base, "/health");
    assert.deepEqual([down.status, JSON.parse(down.text).ok], [503, false]);
    cluster.up();
    await waitFor(
      async () => (await get(server.base, "/health")).status === 200,
      20000,
      "health back",
    );
  },
);
