// Sync requests that wait for news keep their places among their address's connections: one
// address holds no more waits than its connection cap, a service no more than its own cap, and
// another address's syncs are answered while many waits are woken by a push every 200 ms.
import { test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import {
  callFrom,
  deviceToken,
  serviceWithRoles,
  startServer,
  sync,
  uniqueId,
} from "./harness.mjs";
import { sleep, waitFor } from "../helpers.mjs";

// Sync requests waiting for news now, as the server counts them.
function waitingPolls(port) {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: "127.0.0.1", port, localAddress: "127.0.0.2", path: "/metrics", agent: false },
      (res) => {
        let data = "";
        res.on("data", (chunk) => (data += chunk));
        res.on("end", () => resolve(Number(/^torvane_waiting_polls (\d+)$/m.exec(data)[1])));
      },
    );
    req.on("error", reject);
    req.end();
  });
}

function member() {
  const id = uniqueId("m");
  return { coll: "members", rid: id, data: { id, name: "مخدوم", classId: "" } };
}

// A device's waiting pull from `address`; yields the answer, or the error of a refused connection.
function waitFrom(server, address, token, cursor, deviceId) {
  return callFrom(
    server.port,
    address,
    "/sync",
    { token, deviceId, cursor, changes: [], wait: 20 },
    { timeout: 30000 },
  ).catch((error) => ({ refused: error.code || error.message }));
}

function percentile(sorted, share) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
}

test("one address holds no more waits than its connection cap; another address's syncs are answered while pushes wake them", async (t) => {
  const server = await startServer({ args: ["--threads", "4", "--connections-per-address", "64"] });
  const attackers = ["127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"];
  let attacking = true;
  const loops = [];
  try {
    const attacker = await serviceWithRoles(server);
    const victim = await serviceWithRoles(server);
    let cursor = (await sync(server, attacker.admin.token, "dlook")).rev;
    // A token serves one device: each attacking address's waits come from one device of its own.
    const tokens = {};
    for (const address of [...attackers, "pusher"])
      tokens[address] = await deviceToken(server, attacker.admin.token, `d${address}`);
    const victimToken = await deviceToken(server, victim.admin.token, "dvictim");
    // Each attacking address opens 150 waits a few at a time, each given time to be parked
    // before the next come: only the cap of 64 stay.
    for (let i = 0; i < 150; i += 1) {
      for (const address of attackers) {
        const deviceId = `d${address}`;
        // The attacker sends each wait again as soon as it is answered, with the newest cursor.
        loops.push(
          (async () => {
            let from = cursor;
            let waited = false;
            while (attacking) {
              const answer = await waitFrom(server, address, tokens[address], from, deviceId);
              if (answer.body?.rev) from = answer.body.rev;
              // Refused at first, it gives up; later (its connection not yet closed), it tries again.
              if (answer.refused && !waited) return;
              if (answer.refused) await sleep(100);
              waited = true;
            }
          })(),
        );
      }
      if (i % 8 === 7) await sleep(50);
    }
    await waitFor(
      async () => (await waitingPolls(server.port)) >= 64 * attackers.length,
      20000,
      "the waits to be parked",
    );
    await sleep(500);
    assert.equal(await waitingPolls(server.port), 64 * attackers.length);

    // A push into the attacker's service every 200 ms wakes every wait; the victim syncs meanwhile.
    const pushes = (async () => {
      for (let i = 0; i < 20; i += 1) {
        const { body } = await callFrom(server.port, "127.0.0.4", "/sync", {
          token: tokens.pusher,
          deviceId: "dpusher",
          cursor,
          changes: [member()],
        });
        assert.equal(body.ok, true);
        cursor = body.rev;
        await sleep(200);
      }
    })();
    const times = [];
    const outcomes = {};
    let victimCursor = 0;
    for (let i = 0; i < 100; i += 1) {
      const started = performance.now();
      const { body } = await callFrom(server.port, "127.0.0.2", "/sync", {
        token: victimToken,
        deviceId: "dvictim",
        cursor: victimCursor,
        changes: i % 2 ? [member()] : [],
      });
      times.push(performance.now() - started);
      if (body.rev) victimCursor = body.rev;
      const outcome = body.ok ? "ok" : body.error;
      outcomes[outcome] = (outcomes[outcome] || 0) + 1;
      await sleep(30);
    }
    await pushes;
    times.sort((a, b) => a - b);
    t.diagnostic(
      `victim's syncs beside ${64 * attackers.length} waits woken every 200 ms: ` +
        `p50 ${percentile(times, 0.5).toFixed(1)} ms, p99 ${percentile(times, 0.99).toFixed(1)} ms`,
    );
    assert.deepEqual(outcomes, { ok: 100 });
  } finally {
    attacking = false;
    await server.stop();
    await Promise.all(loops);
  }
});

test("behind a proxy, waits keep the places of their forwarded address; the next request from it is answered busy", async () => {
  const server = await startServer({
    args: ["--trust-proxy", "--connections-per-address", "3"],
  });
  try {
    const { admin } = await serviceWithRoles(server);
    const { rev } = await sync(server, admin.token, "dlook");
    const forwarded = { headers: { "x-forwarded-for": "10.60.0.1" }, timeout: 30000 };
    const waits = [];
    // A token serves one device: each wait's device has a session of its own.
    const tokens = [];
    for (let i = 0; i < 5; i += 1) tokens.push(await deviceToken(server, admin.token, `dwait${i}`));
    for (let i = 0; i < 3; i += 1) {
      const body = {
        token: tokens[i],
        deviceId: `dwait${i}`,
        cursor: rev,
        changes: [],
        wait: 20,
      };
      waits.push(callFrom(server.port, "127.0.0.1", "/sync", body, forwarded));
    }
    await waitFor(async () => (await waitingPolls(server.port)) === 3, 20000, "three waits parked");
    const fourth = await callFrom(
      server.port,
      "127.0.0.1",
      "/sync",
      { token: tokens[3], deviceId: "dwait3", cursor: rev, changes: [], wait: 20 },
      forwarded,
    );
    assert.equal(fourth.body.error, "busy");
    const elsewhere = await callFrom(
      server.port,
      "127.0.0.1",
      "/sync",
      { token: tokens[4], deviceId: "dwait4", cursor: rev, changes: [] },
      { headers: { "x-forwarded-for": "10.60.0.2" } },
    );
    assert.equal(elsewhere.body.ok, true, "another forwarded address");
    await sync(server, admin.token, "dpush", [member()], rev);
    for (const answer of await Promise.all(waits)) assert.equal(answer.body.changes.length, 1);
  } finally {
    await server.stop();
  }
});

test("a service holds no more waits than --waits-per-service; the next pull is answered at once", async () => {
  const server = await startServer({ args: ["--waits-per-service", "10"] });
  try {
    const { admin } = await serviceWithRoles(server);
    const other = await serviceWithRoles(server);
    const { rev } = await sync(server, admin.token, "dlook");
    const waits = [];
    let answered = 0;
    const tokens = [];
    for (let i = 0; i <= 10; i += 1)
      tokens.push(await deviceToken(server, admin.token, `dwait${i}`));
    for (let i = 0; i < 10; i += 1) {
      waits.push(
        waitFrom(server, "127.0.0.3", tokens[i], rev, `dwait${i}`).then((answer) => {
          answered += 1;
          return answer;
        }),
      );
      await sleep(20);
    }
    await waitFor(async () => (await waitingPolls(server.port)) === 10, 20000, "ten waits parked");
    const eleventh = await waitFrom(server, "127.0.0.3", tokens[10], rev, "dwait10");
    assert.equal(eleventh.body.ok, true);
    assert.deepEqual(eleventh.body.changes, []);
    assert.equal(answered, 0, "the eleventh pull waited as long as the ten before it");
    assert.equal(await waitingPolls(server.port), 10);
    // Another service's waits are not counted with these.
    const otherRev = (await sync(server, other.admin.token, "dlook")).rev;
    const otherToken = await deviceToken(server, other.admin.token, "dother");
    const otherWait = waitFrom(server, "127.0.0.3", otherToken, otherRev, "dother");
    await waitFor(
      async () => (await waitingPolls(server.port)) === 11,
      20000,
      "another service's wait",
    );
    await sync(server, other.admin.token, "dpush", [member()], otherRev);
    assert.equal((await otherWait).body.changes.length, 1);
    await sync(server, admin.token, "dpush", [member()], rev);
    for (const answer of await Promise.all(waits)) assert.equal(answer.body.changes.length, 1);
  } finally {
    await server.stop();
  }
});
