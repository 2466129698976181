// The process's memory stays bounded whatever clients send: records at the size limit pulled from
// the start by many devices at once, many bodies of the largest size sent at once, a deletion log
// of entries with the largest texts answered to many leaders at once, four parallel pushes of
// 15 MiB, and 256 connections that never read their 4 MiB pages. Prints the resident memory
// before, its peak after each attack, and where it settles once the attack is over.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/memory-under-attack.mjs
import net from "node:net";
import { startServer, post, ok, memory, resetPeak, sleep, ONE_ADDRESS_CAPS } from "./support.mjs";

const KIB = 1024;
const MIB = 1024 * KIB;
const RECORDS = 600;
const PULLERS = 16;
const BODIES = 32;
const LOG_READERS = 16;
const STALLED = 256;

// Connections that send a sync and never read its answer, held for `ms`, then closed.
async function stalledPulls(server, body, count, ms) {
  const text = JSON.stringify(body);
  const sockets = Array.from({ length: count }, () => {
    const socket = net.connect(server.port, "127.0.0.1");
    socket.on("error", () => {});
    socket.write(
      `POST /api/v2/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`,
    );
    socket.pause();
    return socket;
  });
  await sleep(ms);
  const held = memory(server.child.pid);
  for (const socket of sockets) socket.destroy();
  return held;
}

// Where the memory settles a few seconds after an attack.
async function settled(server) {
  await sleep(3000);
  const rss = memory(server.child.pid).rss.toFixed(0);
  resetPeak(server.child.pid);
  return rss;
}

const server = await startServer(["--threads", "16", ...ONE_ADDRESS_CAPS]);
try {
  const start = memory(server.child.pid);
  console.log(`at start: ${start.rss.toFixed(0)} MiB resident`);

  const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
  const notes = "ن".repeat((250 * KIB) / 2);
  for (let first = 0; first < RECORDS; first += 30) {
    const changes = Array.from({ length: 30 }, (_, i) => ({
      coll: "members",
      rid: `m${first + i}`,
      data: { id: `m${first + i}`, name: "عضو", notes },
    }));
    const pushed = await ok(server, "/sync", {
      token: created.token,
      deviceId: "seed",
      cursor: 0,
      changes,
    });
    if (pushed.rejected) throw new Error("records at the limit were refused");
  }
  const stored = memory(server.child.pid);
  console.log(
    `${RECORDS} records of 250 KiB stored (${((RECORDS * 250) / 1024).toFixed(0)} MiB): ${stored.rss.toFixed(0)} MiB resident, peak ${stored.peak.toFixed(0)} MiB`,
  );

  let pages = 0;
  let largest = 0;
  await Promise.all(
    Array.from({ length: PULLERS }, async (_, p) => {
      for (let round = 0; round < 2; round += 1) {
        let cursor = 0;
        for (;;) {
          const answer = await post(server, "/sync", {
            token: created.token,
            deviceId: `puller-${p}`,
            cursor,
          });
          pages += 1;
          largest = Math.max(largest, answer.bytes);
          cursor = answer.body.rev;
          if (!answer.body.more) break;
        }
      }
    }),
  );
  const pulled = memory(server.child.pid);
  console.log(
    `${PULLERS} devices pulling everything twice at once: ${pages} answers, largest ${(largest / MIB).toFixed(1)} MiB; peak ${pulled.peak.toFixed(0)} MiB`,
  );

  const nested = "[".repeat(30) + "]".repeat(30);
  const piece = `,${nested}`;
  const body = `{"token":"${created.token}","k":[${nested}${piece.repeat(Math.floor((16 * MIB - 1024) / piece.length))}]}`;
  const answers = await Promise.all(
    Array.from({ length: BODIES }, () =>
      post(server, "/sync", body).catch((error) => ({ status: error.message })),
    ),
  );
  const counts = {};
  for (const answer of answers) counts[answer.status] = (counts[answer.status] || 0) + 1;
  const bodies = memory(server.child.pid);
  console.log(
    `${BODIES} bodies of 16 MiB (nested lists) at once: answers ${JSON.stringify(counts)}; peak ${bodies.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );

  const stalled = await stalledPulls(
    server,
    { token: created.token, deviceId: "stalled", cursor: 0 },
    STALLED,
    8000,
  );
  console.log(
    `${STALLED} connections that never read their 4 MiB page: ${stalled.rss.toFixed(0)} MiB resident while held, peak ${stalled.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );

  // A deletion log of 200 entries whose texts are as large as a record allows.
  const leader = await ok(server, "/new", { name: "y", adminName: "y", pin: "1234" });
  const donor = "ف".repeat((240 * KIB) / 2);
  for (let first = 0; first < 200; first += 40) {
    const gifts = Array.from({ length: 40 }, (_, i) => ({
      id: `g${first + i}`,
      no: `R-${first + i}`,
      memberId: "",
      donor,
      type: "عطاء",
      amount: 5,
      date: "2026-12-20",
    }));
    await ok(server, "/sync", {
      token: leader.token,
      deviceId: "seed",
      cursor: 0,
      changes: gifts.map((data) => ({ coll: "donations", rid: data.id, data })),
    });
    await ok(server, "/sync", {
      token: leader.token,
      deviceId: "seed",
      cursor: 0,
      changes: gifts.map((data) => ({ coll: "donations", rid: data.id, del: 1 })),
    });
  }
  let logLargest = 0;
  await Promise.all(
    Array.from({ length: LOG_READERS }, async (_, r) => {
      let cursor = 0;
      for (let round = 0; round < 50; round += 1) {
        const answer = await post(server, "/sync", {
          token: leader.token,
          deviceId: `leader-${r}`,
          cursor,
          listsSince: 0,
        });
        logLargest = Math.max(logLargest, answer.bytes);
        cursor = answer.body.rev;
        if (!answer.body.more) break;
      }
    }),
  );
  const logHeld = await stalledPulls(
    server,
    { token: leader.token, deviceId: "stalled-leader", cursor: 0, listsSince: 0 },
    64,
    5000,
  );
  console.log(
    `the deletion log (200 entries of 240 KiB texts) to ${LOG_READERS} leaders at once: largest answer ${(logLargest / MIB).toFixed(2)} MiB; 64 that never read: peak ${logHeld.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );

  const pushNotes = "ملاحظات طويلة عن المخدوم ".repeat(11);
  const pushes = await Promise.all(
    Array.from({ length: 4 }, (_, p) => {
      const changes = [];
      for (let i = 0, bytes = 0; bytes < 15 * MIB; i += 1) {
        const id = `push${p}-${i}`;
        const row = {
          coll: "members",
          rid: id,
          data: { id, name: "عضو", classId: "", notes: pushNotes },
        };
        bytes += Buffer.byteLength(JSON.stringify(row)) + 1;
        changes.push(row);
      }
      const text = JSON.stringify({
        token: created.token,
        deviceId: `pusher-${p}`,
        cursor: 0,
        changes,
      });
      return post(server, "/sync", text, { timeout: 300000 }).then((answer) => answer.status);
    }),
  );
  const pushed = memory(server.child.pid);
  console.log(
    `4 parallel pushes of 15 MiB: answers ${pushes.join(",")}; peak ${pushed.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );
} finally {
  await server.stop();
}
