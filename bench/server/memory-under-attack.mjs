// The process's memory stays bounded whatever clients send: records at the size limit pulled from
// the start by many devices at once, many bodies of the largest size sent at once from many
// addresses, a deletion log of entries with the largest texts answered to many leaders at once,
// four parallel pushes of 15 MiB from four addresses, and 256 connections from one address that
// never read their 4 MiB pages while a device at another address pulls. Prints the resident
// memory before, its peak after each attack, and where it settles once the attack is over.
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

// A session of the account on its own device, as a token serves one device.
async function deviceSession(server, code, accountId, pin, deviceId) {
  for (;;) {
    const answer = await post(server, "/login", { code, accountId, pin, deviceId });
    if (answer.body.ok) return answer.body.token;
    if (answer.body.error !== "busy") throw new Error(`login: ${JSON.stringify(answer.body)}`);
    await sleep(20);
  }
}

// Connections from `localAddress` that send a sync and never read its answer, held for `ms` while
// `during` runs, then closed.
// `localAddress` may be a function of the connection's number.
async function stalledPulls(server, body, count, ms, { localAddress = "127.0.0.1", during } = {}) {
  const text = JSON.stringify(body);
  const sockets = Array.from({ length: count }, (_, c) => {
    const socket = net.connect({
      port: server.port,
      host: "127.0.0.1",
      localAddress: typeof localAddress === "function" ? localAddress(c) : localAddress,
    });
    socket.on("error", () => {});
    socket.write(
      `POST /api/v2/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`,
    );
    socket.pause();
    return socket;
  });
  const started = performance.now();
  await sleep(ms / 2);
  const victim = during ? await during() : undefined;
  await sleep(Math.max(0, ms - (performance.now() - started)));
  const held = memory(server.child.pid);
  for (const socket of sockets) socket.destroy();
  return { ...held, victim };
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
    `${RECORDS} records of 250 KiB stored (${((RECORDS * 250) / 1024).toFixed(0)} MiB): ${stored.rss.toFixed(0)} MiB resident, peak ${stored.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );

  const session = (deviceId) =>
    deviceSession(server, created.code, created.account.id, "1234", deviceId);
  const pullers = [];
  for (let p = 0; p < PULLERS; p += 1) pullers.push(await session(`puller-${p}`));
  let pages = 0;
  let busy = 0;
  let largest = 0;
  await Promise.all(
    pullers.map(async (token, p) => {
      for (let round = 0; round < 2; round += 1) {
        let cursor = 0;
        for (;;) {
          const answer = await post(server, "/sync", { token, deviceId: `puller-${p}`, cursor });
          // Busy is asked again a little later, as the app does.
          if (answer.body.error === "busy") {
            busy += 1;
            await sleep(200);
            continue;
          }
          if (!answer.body.ok) throw new Error(`pull: ${JSON.stringify(answer.body)}`);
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
    `${PULLERS} devices pulling everything twice at once: ${pages} pages and ${busy} busy answers, largest ${(largest / MIB).toFixed(1)} MiB; peak ${pulled.peak.toFixed(0)} MiB`,
  );

  const nested = "[".repeat(30) + "]".repeat(30);
  const piece = `,${nested}`;
  const body = `{"token":"${created.token}","k":[${nested}${piece.repeat(Math.floor((16 * MIB - 1024) / piece.length))}]}`;
  const answers = await Promise.all(
    Array.from({ length: BODIES }, (_, b) =>
      post(server, "/sync", body, { localAddress: `127.0.1.${b + 1}` }).catch((error) => ({
        status: error.message,
      })),
    ),
  );
  const counts = {};
  for (const answer of answers) counts[answer.status] = (counts[answer.status] || 0) + 1;
  const bodies = memory(server.child.pid);
  console.log(
    `${BODIES} bodies of 16 MiB (nested lists) at once from ${BODIES} addresses: answers ${JSON.stringify(counts)}; peak ${bodies.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );

  const victimToken = await session("victim");
  const stalled = await stalledPulls(
    server,
    { token: await session("stalled"), deviceId: "stalled", cursor: 0 },
    STALLED,
    8000,
    {
      localAddress: "127.0.0.2",
      during: () =>
        post(
          server,
          "/sync",
          { token: victimToken, deviceId: "victim", cursor: 0 },
          { localAddress: "127.0.0.3" },
        ),
    },
  );
  console.log(
    `${STALLED} connections from one address that never read their 4 MiB page: ${stalled.rss.toFixed(0)} MiB resident while held, peak ${stalled.peak.toFixed(0)} MiB; another address's pull meanwhile answered ${stalled.victim.status} (${(stalled.victim.bytes / MIB).toFixed(1)} MiB, ${stalled.victim.ms.toFixed(0)} ms); then ${await settled(server)} MiB resident`,
  );

  const spread = await stalledPulls(
    server,
    { token: await session("stalled-spread"), deviceId: "stalled-spread", cursor: 0 },
    STALLED,
    8000,
    {
      localAddress: (c) => `127.0.3.${(c % 16) + 1}`,
      during: () =>
        post(
          server,
          "/sync",
          { token: victimToken, deviceId: "victim", cursor: 0 },
          { localAddress: "127.0.0.3" },
        ),
    },
  );
  console.log(
    `${STALLED} connections from 16 addresses that never read their 4 MiB page: ${spread.rss.toFixed(0)} MiB resident while held, peak ${spread.peak.toFixed(0)} MiB; another address's pull meanwhile answered ${spread.victim.status}; then ${await settled(server)} MiB resident`,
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
  const leaderSession = (deviceId) =>
    deviceSession(server, leader.code, leader.account.id, "1234", deviceId);
  const readers = [];
  for (let r = 0; r < LOG_READERS; r += 1) readers.push(await leaderSession(`leader-${r}`));
  let logLargest = 0;
  let logEntries = 0;
  await Promise.all(
    readers.map(async (token, r) => {
      let cursor = 0;
      for (let round = 0; round < 50; round += 1) {
        const answer = await post(server, "/sync", {
          token,
          deviceId: `leader-${r}`,
          cursor,
          listsSince: 0,
        });
        if (!answer.body.ok) throw new Error(`leader pull: ${JSON.stringify(answer.body)}`);
        logEntries = Math.max(logEntries, (answer.body.deletions || []).length);
        logLargest = Math.max(logLargest, answer.bytes);
        cursor = answer.body.rev;
        if (!answer.body.more) break;
      }
    }),
  );
  const logHeld = await stalledPulls(
    server,
    {
      token: await leaderSession("stalled-leader"),
      deviceId: "stalled-leader",
      cursor: 0,
      listsSince: 0,
    },
    64,
    5000,
  );
  console.log(
    `the deletion log (200 entries of 240 KiB texts) to ${LOG_READERS} leaders at once: up to ${logEntries} entries a page, largest answer ${(logLargest / MIB).toFixed(2)} MiB; 64 that never read: peak ${logHeld.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );

  const pushNotes = "ملاحظات طويلة عن المخدوم ".repeat(11);
  const pushers = [];
  for (let p = 0; p < 4; p += 1) pushers.push(await session(`pusher-${p}`));
  const pushes = await Promise.all(
    pushers.map((token, p) => {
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
      const text = JSON.stringify({ token, deviceId: `pusher-${p}`, cursor: 0, changes });
      return post(server, "/sync", text, {
        timeout: 300000,
        localAddress: `127.0.2.${p + 1}`,
      }).then((answer) => answer.status);
    }),
  );
  const pushed = memory(server.child.pid);
  console.log(
    `4 parallel pushes of 15 MiB from four addresses: answers ${pushes.join(",")}; peak ${pushed.peak.toFixed(0)} MiB; then ${await settled(server)} MiB resident`,
  );
} finally {
  await server.stop();
}
