// With 64 connections sending every operation that hashes a PIN or secret, a victim's syncs still
// answer quickly: hashes run on a few places and the rest are refused busy. Prints the victim's
// p50/p99 and what the attackers were answered.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/hashing-attack-victim-sync.mjs [seconds]
import { Agent } from "node:http";
import { startServer, post, ok, percentile, sleep, ONE_ADDRESS_CAPS } from "./support.mjs";

const SECONDS = Number(process.argv[2] || 20);
const ATTACKERS = 64;

async function victimRounds(server, victim, until) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  let cursor = 0;
  for (let round = 0; performance.now() < until; round += 1) {
    const changes =
      round % 10 === 0
        ? [{ coll: "members", rid: "m-victim", data: { id: "m-victim", name: `round ${round}` } }]
        : [];
    const answer = await post(
      server,
      "/sync",
      { token: victim.token, deviceId: "victim", label: "v", cursor, changes },
      { agent },
    );
    if (!answer.body.ok) throw new Error(`victim refused: ${JSON.stringify(answer.body)}`);
    cursor = answer.body.rev;
    times.push(answer.ms);
    await sleep(5);
  }
  agent.destroy();
  return times;
}

async function attacker(server, index, service, until, counts) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const calls = [
    () => ["/new", { name: "x", adminName: "x", pin: "1234" }],
    () => ["/login", { code: service.code, accountId: service.account, pin: "0000" }],
    () => ["/claim", { code: service.code, name: "x", pin: "1234", adminPin: "0000" }],
    () => [
      "/register",
      {
        code: service.code,
        name: `x${index}`,
        phone: `${index}${Math.random()}`,
        classId: "cl1",
        pin: "1234",
      },
    ],
    () => ["/register/status", { requestId: service.requestId, reqToken: "wrong" }],
    () => ["/account/pin", { token: service.token, oldPin: "0000", pin: "5678" }],
  ];
  for (let i = index; performance.now() < until; i += 1) {
    const [path, body] = calls[i % calls.length]();
    try {
      const answer = await post(server, path, body, { agent });
      const key = `${path} ${answer.body.ok ? "ok" : answer.body.error}`;
      counts[key] = (counts[key] || 0) + 1;
    } catch (error) {
      counts[`${path} ${error.message}`] = (counts[`${path} ${error.message}`] || 0) + 1;
    }
  }
  agent.destroy();
}

const server = await startServer(["--threads", "16", ...ONE_ADDRESS_CAPS]);
try {
  const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
  await ok(server, "/sync", {
    token: created.token,
    deviceId: "seed",
    cursor: 0,
    changes: [{ coll: "classes", rid: "cl1", data: { id: "cl1", name: "فصل", stage: "أولى" } }],
  });
  const request = await ok(server, "/register", {
    code: created.code,
    name: "طالب",
    phone: "0100",
    classId: "cl1",
    pin: "1234",
  });
  const victim = await ok(server, "/login", {
    code: created.code,
    accountId: created.account.id,
    pin: "1234",
  });
  const service = {
    code: created.code,
    account: created.account.id,
    requestId: request.requestId,
    token: created.token,
  };

  const quiet = await victimRounds(server, victim, performance.now() + 3000);
  const until = performance.now() + SECONDS * 1000;
  const counts = {};
  const attack = Array.from({ length: ATTACKERS }, (_, i) =>
    attacker(server, i, service, until, counts),
  );
  await sleep(1000);
  const attacked = await victimRounds(server, victim, until);
  await Promise.all(attack);
  const line = (name, times) =>
    console.log(
      `${name}: ${times.length} syncs, p50 ${percentile(times, 50).toFixed(1)} ms, p99 ${percentile(times, 99).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`,
    );
  line("victim without attack", quiet);
  line(`victim under ${ATTACKERS} hashing attackers`, attacked);
  console.log("attackers were answered:");
  for (const [key, count] of Object.entries(counts).sort())
    console.log(`  ${key.padEnd(34)} ${count}`);
} finally {
  await server.stop();
}
