// Devices whose pushes change nothing, while many others add members as fast as they can: a
// device that sends again a row the server already holds (as the web app does when an answer was
// lost), one whose rows its role refuses, and one that does both. Their answers' cursors must never
// pass a revision their page could not see: once everyone stops and each device has pulled until
// the server says no more, every device holds exactly what a full pull of its account gives.
import { test } from "node:test";
import assert from "node:assert/strict";

import { startServer } from "./harness.mjs";
import { KINDS, checkFleet, nextChanges, prepareFleet, syncRound } from "./fleet.mjs";

// Sixteen adders spread over the roles; beside them the devices whose pushes change nothing.
const DEVICES = {
  admin: { adder: 4, resend: 3, mixed: 1 },
  stage: { adder: 4, resend: 1, refused: 1, mixed: 1 },
  servant: { adder: 8, resend: 2, refused: 2, mixed: 1 },
};
// The load's bounds: each device makes rounds for a few seconds, at least a few dozen and at most
// a few thousand.
const RUN_MS = 4000;
const LEAST_ROUNDS = 30;
const MOST_ROUNDS = 3000;

async function post(server, path, body) {
  const { status, body: answer } = await server.call(path, body);
  if (status !== 200 || answer.ok !== true)
    throw new Error(`${path}: ${status} ${answer.error ?? JSON.stringify(answer)}`);
  return answer;
}

test("devices that push unchanged or refused rows among many writers miss no other device's row", async (t) => {
  // As many request threads as on a large machine, whatever this one's cores: the pushes must
  // overlap in the server.
  const server = await startServer({ args: ["--threads", "16"] });
  const call = (path, body) => post(server, path, body);
  try {
    const fleet = await prepareFleet(call, {
      stages: 2,
      classesPerStage: 3,
      membersPerClass: 3,
      devices: DEVICES,
    });
    const end = performance.now() + RUN_MS;
    await Promise.all(
      fleet.devices.map(async (device) => {
        while (
          (performance.now() < end || device.rounds < LEAST_ROUNDS) &&
          device.rounds < MOST_ROUNDS
        )
          await syncRound(call, device, nextChanges(device));
      }),
    );
    // Nothing is written any more: each device pulls until the server says no more.
    for (const device of fleet.devices) await syncRound(call, device);

    const result = await checkFleet(call, fleet);
    const total = result.missed.reduce((sum, entry) => sum + entry.rows, 0);
    t.diagnostic(
      `${fleet.devices.length} devices, ${result.records} records; rows missed: ${total}`,
    );
    const missed = Object.fromEntries(
      KINDS.map((kind) => [
        kind,
        result.missed
          .filter((entry) => entry.kind === kind)
          .map((entry) => `${entry.device}: ${entry.rows} of ${entry.of}`),
      ]),
    );
    const none = Object.fromEntries(KINDS.map((kind) => [kind, []]));
    assert.deepEqual(missed, none, "rows each device lacks after its last pull, by kind of device");
    assert.deepEqual(
      result.notConverged,
      [],
      "every device holds what its account's full pull gives",
    );
    assert.deepEqual(result.lost, [], "every accepted change is there");
    assert.deepEqual(result.duplicated, [], "no record is listed twice");
    for (const device of fleet.devices)
      if (device.kind === "refused" || (device.kind === "mixed" && device.role !== "admin"))
        assert.ok(device.refused > 0, `${device.id} had rows refused`);
  } finally {
    await server.stop();
  }
});
