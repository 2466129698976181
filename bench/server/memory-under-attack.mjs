// The process's memory stays bounded whatever clients send: records at the size limit pulled from
// the start by many devices at once, and many bodies of the largest size sent at once. Prints the
// resident memory before and its peak after each attack.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/memory-under-attack.mjs
import { startServer, post, ok, memory, ONE_ADDRESS_CAPS } from "./support.mjs";

const KIB = 1024;
const MIB = 1024 * KIB;
const RECORDS = 600;
const PULLERS = 16;
const BODIES = 32;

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
    `${BODIES} bodies of 16 MiB (nested lists) at once: answers ${JSON.stringify(counts)}; peak ${bodies.peak.toFixed(0)} MiB`,
  );
} finally {
  await server.stop();
}
