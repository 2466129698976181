// Answers held for callers that never read take at most --answer-memory: while one such caller
// holds a large answer, another large answer is refused as busy instead of held too, and once the
// first caller goes the next one is answered.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { startServer, ok, sync } from "./harness.mjs";

const KIB = 1024;
const MIB = 1024 * KIB;
// A page far larger than what the kernel buffers of one loopback connection take in.
const ANSWER_BYTES = 16 * MIB;
const ANSWER_MEMORY = 20 * MIB;

describe("answers held for callers that never read", () => {
  let server;
  before(async () => {
    server = await startServer({
      args: ["--answer-bytes", String(ANSWER_BYTES), "--answer-memory", String(ANSWER_MEMORY)],
    });
  });
  after(async () => {
    await server.stop();
  });

  test("a second large answer is refused while the first is held", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const notes = "ن".repeat((250 * KIB) / 2);
    for (let first = 0; first < 80; first += 20) {
      const changes = Array.from({ length: 20 }, (_, i) => {
        const data = { id: `m${first + i}`, name: "عضو", classId: "", notes };
        return { coll: "members", rid: data.id, data };
      });
      await sync(server, created.token, "seed", changes);
    }
    const text = JSON.stringify({ token: created.token, deviceId: "stalled", cursor: 0 });
    const stalled = net.connect(server.port, "127.0.0.1");
    stalled.on("error", () => {});
    stalled.pause();
    stalled.write(
      `POST /api/v2/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`,
    );
    // Until the stalled caller's answer is held, a pull may still be answered.
    let refusal;
    for (let tries = 0; tries < 100 && !refusal; tries += 1) {
      const answer = await server.call("/sync", {
        token: created.token,
        deviceId: "other",
        cursor: 0,
      });
      if (answer.status === 503) refusal = answer;
      else await sleep(50);
    }
    assert.ok(refusal, "a second large answer was held too");
    assert.equal(refusal.body.error, "busy");
    stalled.destroy();
    let answered;
    for (let tries = 0; tries < 100 && !answered; tries += 1) {
      const answer = await server.call("/sync", {
        token: created.token,
        deviceId: "other",
        cursor: 0,
      });
      if (answer.status === 200) answered = answer;
      else await sleep(50);
    }
    assert.ok(answered, "the next caller is answered once the first goes");
    assert.ok(answered.body.changes.length > 0);
  });
});
