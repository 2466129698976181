// Request bodies take memory as their bytes arrive, not as their Content-Length announces: bodies
// announced and never sent leave room for everyone else's, a body that stops coming is dropped
// long before the limit of a whole body, and one address holds no more than its share.
import { test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { callFrom, deviceToken, serviceWithRoles, startServer, uniqueId } from "./harness.mjs";
import { sleep } from "../helpers.mjs";

// A connection that sends a request head announcing `length` body bytes, then `sent` of them, and
// then nothing; notes the answer it gets and when the server closes it (after its answer).
function announcedBody(port, { length, sent = 0, localAddress = "127.0.0.1" }) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port, localAddress });
    const held = { socket, data: "", closed: false };
    held.closing = new Promise((done) => socket.on("close", done)).then(() => {
      held.closed = true;
    });
    socket.on("error", () => {});
    socket.on("data", (chunk) => (held.data += chunk));
    socket.once("connect", () => {
      const head = [
        "POST /api/v2/sync HTTP/1.1",
        "Host: 127.0.0.1",
        "Content-Type: application/json",
        `Content-Length: ${length}`,
        "Connection: close",
        "",
        "",
      ].join("\r\n");
      socket.write(head);
      if (sent === 0) return resolve(held);
      socket.write(Buffer.alloc(sent, 0x20), () => resolve(held));
    });
  });
}

// The refusal code of a raw answer, once it has come.
function answerError(held) {
  const body = held.data.slice(held.data.indexOf("\r\n\r\n") + 4);
  return JSON.parse(body).error;
}

function percentile(sorted, share) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
}

// Another address's 75 one-member pushes, each timed; its p50 and p99 go to the test's output,
// and every one must be answered ok.
async function victimPushes(t, server, token, beside) {
  const times = [];
  const errors = {};
  for (let i = 0; i < 75; i += 1) {
    const id = uniqueId("m");
    const started = performance.now();
    const { body } = await callFrom(server.port, "127.0.0.2", "/sync", {
      token,
      deviceId: "dvictim",
      cursor: 0,
      changes: [{ coll: "members", rid: id, data: { id, name: "مخدوم", classId: "" } }],
    });
    times.push(performance.now() - started);
    const outcome = body.ok ? "ok" : body.error;
    errors[outcome] = (errors[outcome] || 0) + 1;
  }
  times.sort((a, b) => a - b);
  t.diagnostic(
    `victim's pushes beside ${beside}: p50 ${percentile(times, 0.5).toFixed(1)} ms, ` +
      `p99 ${percentile(times, 0.99).toFixed(1)} ms`,
  );
  assert.deepEqual(errors, { ok: 75 });
}

test("four bodies announced at the largest size and never sent leave another address's pushes answered", async (t) => {
  const server = await startServer({ args: ["--threads", "4"] });
  const attack = [];
  try {
    const { admin } = await serviceWithRoles(server);
    const victimToken = await deviceToken(server, admin.token, "dvictim");
    for (let i = 0; i < 4; i += 1)
      attack.push(await announcedBody(server.port, { length: 16 * 1024 * 1024 }));
    await sleep(300);
    await victimPushes(t, server, victimToken, "four announced 16 MiB bodies");
  } finally {
    for (const held of attack) held.socket.destroy();
    await server.stop();
  }
});

test("a thousand connections from four addresses, each announcing a large body and sending nothing, leave another address's pushes answered", async (t) => {
  const server = await startServer({
    args: ["--threads", "4", "--connections-per-address", "256"],
  });
  const attack = [];
  try {
    const { admin } = await serviceWithRoles(server);
    const victimToken = await deviceToken(server, admin.token, "dvictim");
    for (let i = 0; i < 1024; i += 1)
      attack.push(
        announcedBody(server.port, { length: 16 << 20, localAddress: `127.0.0.${10 + (i % 4)}` }),
      );
    await Promise.all(attack);
    await sleep(500);
    await victimPushes(t, server, victimToken, "1,024 announced 16 MiB bodies");
  } finally {
    for (const held of await Promise.all(attack)) held.socket.destroy();
    await server.stop();
  }
});

test("a body that stops coming is dropped long before the limit of a whole body", async () => {
  const server = await startServer({ args: ["--threads", "2"] });
  try {
    const stalled = await announcedBody(server.port, { length: 100000, sent: 1000 });
    // The whole body may take 60 s; a body from which nothing comes for 10 s is dropped.
    let timer;
    const outcome = await Promise.race([
      stalled.closing.then(() => "dropped"),
      new Promise((resolve) => (timer = setTimeout(resolve, 40000, "still open"))),
    ]);
    clearTimeout(timer);
    stalled.socket.destroy();
    assert.equal(outcome, "dropped");
  } finally {
    await server.stop();
  }
});

test("one address holds no more than its share of the bodies' memory; another address is served", async () => {
  const server = await startServer({ args: ["--threads", "4"] });
  const held = [];
  try {
    // A whole body of the largest size fits in one address's share (a quarter of 64 MiB).
    const whole = await announcedBody(server.port, { length: 16 << 20, sent: 16 << 20 });
    held.push(whole);
    await whole.closing;
    assert.notEqual(answerError(whole), "busy", "one body of the largest size");
    // 14 MiB in of a 16 MiB body: most of the share.
    const first = await announcedBody(server.port, { length: 16 << 20, sent: 14 << 20 });
    held.push(first);
    await sleep(1000);
    const second = await announcedBody(server.port, { length: 4 << 20, sent: 4 << 20 });
    held.push(second);
    await second.closing;
    assert.equal(answerError(second), "busy", "a second body from the same address");
    assert.equal(first.data, "", "the first body is still being received");
    const other = await announcedBody(server.port, {
      length: 4 << 20,
      sent: 4 << 20,
      localAddress: "127.0.0.2",
    });
    held.push(other);
    await other.closing;
    assert.notEqual(answerError(other), "busy", "the same body from another address");
  } finally {
    for (const each of held) each.socket.destroy();
    await server.stop();
  }
});
