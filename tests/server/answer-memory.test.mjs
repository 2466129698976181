// Answers held for callers that read slowly or never: one address holds at most its share of the
// answer memory, so callers at other addresses are still answered while it holds its answers, and
// an answer of which the caller takes nothing is dropped after the stall time, its memory given
// back. The callers read the first bytes of their answer and then stop, so that each answer is
// known to be under way; answers are far larger than what the kernel buffers for one connection.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { startServer, ok, sync, callFrom } from "./harness.mjs";
import { waitFor } from "../helpers.mjs";

const KIB = 1024;
const MIB = 1024 * KIB;
const ANSWER_BYTES = 12 * MIB;
const ANSWER_MEMORY = 64 * MIB;
// Five whole answers fit in the answer memory; one address's share (three answers by default)
// leaves room for others.
const HELD = 6;
const ATTACKER = "127.0.0.2";
const VICTIM = "127.0.0.3";

// A sync sent from `localAddress` whose answer is read up to its first bytes and no further;
// yields the socket and the answer's status line.
function stalledPull(port, localAddress, body) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const socket = net.connect({ port, host: "127.0.0.1", localAddress });
    socket.on("error", () => {});
    socket.once("data", (chunk) => {
      socket.pause();
      resolve({ socket, status: chunk.toString("latin1").split("\r\n")[0] });
    });
    socket.once("close", () => reject(new Error("closed before any answer")));
    socket.write(
      `POST /api/v2/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`,
    );
  });
}

describe("answers to callers that do not read", () => {
  let server;
  let svc;
  before(async () => {
    server = await startServer({
      args: [
        "--answer-bytes",
        String(ANSWER_BYTES),
        "--answer-memory",
        String(ANSWER_MEMORY),
        "--body-stall-seconds",
        "1",
      ],
    });
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    svc = { code: created.code, account: created.account, token: created.token };
    const notes = "ن".repeat((250 * KIB) / 2);
    for (let first = 0; first < 60; first += 20) {
      const changes = Array.from({ length: 20 }, (_, i) => {
        const data = { id: `m${first + i}`, name: "عضو", classId: "", notes };
        return { coll: "members", rid: data.id, data };
      });
      await sync(server, created.token, "seed", changes);
    }
  });
  after(() => server.stop());

  const session = async (deviceId) =>
    (
      await ok(server, "/login", {
        code: svc.code,
        accountId: svc.account.id,
        pin: "1234",
        deviceId,
      })
    ).token;

  test("one address's unread answers leave another address answered, and go after the stall time", async () => {
    const token = await session("stalled");
    const held = [];
    for (let i = 0; i < HELD; i += 1)
      held.push(
        await stalledPull(server.port, ATTACKER, { token, deviceId: "stalled", cursor: 0 }),
      );
    try {
      assert.match(held[0].status, / 200 /);
      assert.ok(
        held.some((each) => / 503 /.test(each.status)),
        `one address held ${HELD} answers: ${held.map((each) => each.status).join(", ")}`,
      );
      const victim = await callFrom(server.port, VICTIM, "/sync", {
        token: await session("victim"),
        deviceId: "victim",
        cursor: 0,
      });
      assert.equal(victim.status, 200, JSON.stringify(victim.body).slice(0, 200));
      assert.ok(victim.body.changes.length > 0);
      // The operator counts the refused answers with the status they went out with.
      const metrics = await (await fetch(`${server.base}/metrics`)).text();
      assert.match(
        metrics,
        /torvane_requests_total\{operation="\/api\/v2\/sync",status="503"\} [1-9]/,
      );
      // The unread answers are dropped, and the address is answered again.
      await waitFor(
        () => server.stdout().includes("limit=answer-stall"),
        15000,
        "an unread answer dropped",
      );
      const again = await waitFor(
        async () => {
          const answer = await callFrom(server.port, ATTACKER, "/sync", {
            token,
            deviceId: "stalled",
            cursor: 0,
          });
          return answer.status === 200 && answer;
        },
        15000,
        "the address answered again",
        200,
      );
      assert.ok(again.body.changes.length > 0);
    } finally {
      for (const each of held) each.socket.destroy();
    }
  });
});
