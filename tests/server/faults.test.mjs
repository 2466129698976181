// Faults under load: the server killed (SIGKILL) in the middle of many devices' pushes and started
// again on the same database, and PostgreSQL restarted under two running servers. Beside the
// devices that change their own records, some send again rows the server holds and some push rows
// their role refuses. Afterwards every change that was answered as accepted is there, no record is
// listed twice, and every device holds exactly what a fresh full pull of its account gives.
import { test } from "node:test";
import assert from "node:assert/strict";

import { sleep, waitFor } from "../helpers.mjs";
import { BACKEND, newDatabase, startServer } from "./harness.mjs";
import { startCluster } from "./postgres.mjs";
import { checkFleet, nextChanges, prepareFleet, syncRound } from "./fleet.mjs";

const DEVICES = {
  admin: { writer: 3, resend: 1, mixed: 1 },
  stage: { writer: 6, resend: 1, refused: 1, mixed: 1 },
  servant: { writer: 15, resend: 2, refused: 2, mixed: 1 },
};

// A post that throws on anything but success, against whichever server `target()` names now.
function poster(target) {
  return async (path, body) => {
    const { status, body: answer } = await target().call(path, body);
    if (status !== 200 || answer.ok !== true)
      throw new Error(`${path}: ${status} ${answer.error ?? JSON.stringify(answer)}`);
    return answer;
  };
}

// Every device syncing back to back with a change in each round, until stop() is called; counts
// the rounds that succeeded and those that failed.
function stream(fleet, postFor) {
  let running = true;
  const counts = { ok: 0, failed: 0 };
  const loops = fleet.devices.map(async (device) => {
    while (running) {
      try {
        await syncRound(postFor(device), device, nextChanges(device));
        counts.ok += 1;
      } catch (error) {
        if (/refused/.test(error.message)) throw error;
        counts.failed += 1;
        await sleep(20);
      }
    }
  });
  return {
    counts,
    stop: async () => {
      running = false;
      await Promise.all(loops);
    },
  };
}

// Each device sends what it still holds unsent until that is accepted, then all pull once more.
async function settle(fleet, postFor) {
  for (const device of fleet.devices) {
    await waitFor(
      async () => {
        try {
          await syncRound(postFor(device), device);
          return true;
        } catch {
          return false;
        }
      },
      30000,
      `${device.id} catches up`,
    );
  }
  for (const device of fleet.devices) await syncRound(postFor(device), device);
}

function assertWhole(result, fleet) {
  assert.deepEqual(result.lost, [], "every accepted change is there");
  assert.deepEqual(
    result.missed.map((entry) => `${entry.device} (${entry.kind}): ${entry.rows} of ${entry.of}`),
    [],
    "rows each device lacks after its last pull",
  );
  assert.deepEqual(result.duplicated, [], "no record is listed twice");
  assert.deepEqual(
    result.notConverged,
    [],
    "every device holds what its account's full pull gives",
  );
  assert.ok(result.accepted > 0);
  for (const device of fleet.devices)
    if (device.kind === "refused") assert.ok(device.refused > 0, `${device.id} had rows refused`);
}

test("a server killed in the middle of many devices' pushes loses and repeats nothing once restarted", async () => {
  const database = newDatabase();
  let server = await startServer({ database, args: ["--threads", "8"] });
  const post = poster(() => server);
  try {
    const fleet = await prepareFleet(post, { devices: DEVICES });
    for (let cycle = 0; cycle < 3; cycle += 1) {
      const load = stream(fleet, () => post);
      // Killed at a different point of the stream each time.
      await waitFor(() => load.counts.ok >= 40 + 30 * cycle, 60000, "pushes accepted");
      server.child.kill("SIGKILL");
      await new Promise((resolve) => server.child.once("exit", resolve));
      await sleep(100);
      await load.stop();
      assert.ok(load.counts.failed > 0, "requests were under way when the server was killed");
      server = await startServer({ database, args: ["--threads", "8"] });
    }
    await settle(fleet, () => post);
    assertWhole(await checkFleet(post, fleet), fleet);
  } finally {
    await server.stop();
  }
});

test(
  "PostgreSQL restarted under two running servers: clear refusals while it is down, then all works again",
  { skip: BACKEND !== "postgresql" && "a PostgreSQL test" },
  async () => {
    const cluster = await startCluster();
    try {
      const database = {
        url: `postgresql://postgres@${cluster.host}:${cluster.port}/postgres`,
      };
      const servers = [
        await startServer({ database, args: ["--threads", "4"] }),
        await startServer({ database, args: ["--threads", "4"] }),
      ];
      const posts = servers.map((server) => poster(() => server));
      const postFor = (device) => posts[device.slot % 2];
      try {
        const fleet = await prepareFleet(posts[0], { devices: DEVICES });
        const load = stream(fleet, postFor);
        await waitFor(() => load.counts.ok >= 60, 60000, "pushes accepted");
        cluster.down();
        const failedBefore = load.counts.failed;
        await waitFor(() => load.counts.failed >= failedBefore + 20, 20000, "rounds failing");

        // While the database is down, each server answers every call at once with a refusal that
        // says so, and keeps its own process.
        const leader = fleet.devices[0];
        for (const server of servers) {
          for (const [path, body] of [
            ["/sync", { token: leader.token, deviceId: "probe", cursor: 0, changes: [] }],
            ["/accounts", { code: fleet.code }],
          ]) {
            const started = performance.now();
            const answer = await server.call(path, body);
            assert.equal(answer.status, 503, `${path} while the database is down`);
            assert.equal(answer.body.error, "busy");
            assert.match(answer.body.message, /database/);
            assert.ok(answer.headers.get("retry-after"), "says when to try again");
            assert.ok(performance.now() - started < 5000, "answered at once");
          }
          assert.equal(server.child.exitCode, null, "the server still runs");
        }

        await load.stop();
        cluster.up();
        // Every server serves again at once, without a restart, on every connection of its pool.
        for (const server of servers) {
          const answers = await Promise.all(
            Array.from({ length: 16 }, () => server.call("/accounts", { code: fleet.code })),
          );
          assert.deepEqual(
            answers.map((answer) => answer.status),
            Array(16).fill(200),
            "calls right after the database came back",
          );
        }
        const again = stream(fleet, postFor);
        await waitFor(() => again.counts.ok >= 60, 60000, "pushes accepted again");
        await again.stop();
        await settle(fleet, postFor);
        assertWhole(await checkFleet(posts[1], fleet), fleet);
      } finally {
        for (const server of servers) await server.stop();
      }
    } finally {
      cluster.stop();
    }
  },
);
