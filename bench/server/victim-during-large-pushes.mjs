// One service's largest pushes must not stall another's: four devices of one service push bodies
// near the 16 MiB limit (new records, so its collection grows with each round) while a device of
// another service pushes one record every 50 ms, from a thread of its own so that the large
// bodies' building and reading do not count in its times. Prints the victim's push p50/p99 alone
// and during the large pushes (target: p99 under 100 ms), and how long each large push took, on
// each backend.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/victim-during-large-pushes.mjs
//   TORVANE_BENCH_BACKENDS=sqlite (or postgresql) to run one backend only.
import { execFileSync } from "node:child_process";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { startCluster } from "../../tests/server/postgres.mjs";
import { startServer, post, ok, percentile, sleep, ONE_ADDRESS_CAPS } from "./support.mjs";

const MIB = 1024 * 1024;
const BACKENDS = (process.env.TORVANE_BENCH_BACKENDS || "sqlite,postgresql").split(",");
const PUSHERS = 4;
const ROUNDS = Number(process.env.TORVANE_BENCH_ROUNDS || 3);
// The attack ends after this long even if rounds are left.
const MOST_MS = 90000;
const notes = "ملاحظات طويلة عن المخدوم ".repeat(11);

function largeBody(token, pusher, round) {
  const changes = [];
  let bytes = 0;
  for (let i = 0; bytes < 15 * MIB; i += 1) {
    const id = `p${pusher}r${round}m${i}`;
    const row = { coll: "members", rid: id, data: { id, name: `مخدوم ${i}`, classId: "", notes } };
    bytes += Buffer.byteLength(JSON.stringify(row)) + 1;
    changes.push(row);
  }
  return {
    text: JSON.stringify({ token, deviceId: `pusher-${pusher}`, cursor: 0, changes }),
    rows: changes.length,
  };
}

async function victimPushes(server, token, until) {
  const times = [];
  for (let i = 0; until(); i += 1) {
    const id = `v${Date.now().toString(36)}${i}`;
    const answer = await post(server, "/sync", {
      token,
      deviceId: "victim",
      cursor: 0,
      changes: [{ coll: "members", rid: id, data: { id, name: "ضحية", classId: "" } }],
    });
    if (answer.status !== 200) throw new Error(`victim push answered ${answer.status}`);
    times.push(answer.ms);
    await sleep(50);
  }
  return times;
}

const figures = (times) =>
  `p50 ${percentile(times, 50).toFixed(1)} ms, p99 ${percentile(times, 99).toFixed(1)} ms (${times.length} pushes)`;
const verdict = (times) => (percentile(times, 99) < 100 ? "target met" : "target NOT met");

async function run(backend, database) {
  // Room for four bodies of the largest size as they are read and parsed: this measures the
  // write path, not the admission of bodies.
  const server = await startServer(
    ["--threads", "16", "--body-memory", String(256 * MIB), ...ONE_ADDRESS_CAPS],
    { database },
  );
  try {
    const attacker = await ok(server, "/new", { name: "كبيرة", adminName: "أمين", pin: "1234" });
    const victim = await ok(server, "/new", { name: "صغيرة", adminName: "أمين", pin: "1234" });
    // A token serves one device: each pusher logs in on its own.
    const pusherTokens = [];
    for (let pusher = 0; pusher < PUSHERS; pusher += 1)
      pusherTokens.push(
        (
          await ok(server, "/login", {
            code: attacker.code,
            accountId: attacker.account.id,
            pin: "1234",
          })
        ).token,
      );
    const quietEnd = Date.now() + 5000;
    const quiet = await victimPushes(server, victim.token, () => Date.now() < quietEnd);
    console.log(`${backend}: victim alone: ${figures(quiet)}`);

    const started = Date.now();
    const pushTimes = [];
    const attack = Promise.all(
      Array.from({ length: PUSHERS }, async (_, pusher) => {
        for (let round = 0; round < ROUNDS && Date.now() - started < MOST_MS; round += 1) {
          const body = largeBody(pusherTokens[pusher], pusher, round);
          // Each pusher from an address of its own: one address may hold only a quarter of the
          // body memory, one body of the largest size.
          const answer = await post(server, "/sync", body.text, {
            timeout: 300000,
            localAddress: `127.0.1.${pusher + 1}`,
          });
          if (answer.status !== 200)
            throw new Error(`large push answered ${answer.status} ${JSON.stringify(answer.body)}`);
          pushTimes.push({ round, ms: answer.ms, rows: body.rows });
        }
      }),
    );
    // The victim pushes from a thread of its own, so that building and reading the large bodies
    // does not count in its times.
    const worker = new Worker(new URL(import.meta.url), {
      workerData: { port: server.port, token: victim.token },
    });
    const during = await new Promise((resolve, reject) => {
      worker.once("message", resolve);
      worker.once("error", reject);
      attack.then(
        () => worker.postMessage("stop"),
        () => worker.postMessage("stop"),
      );
    });
    await worker.terminate();
    await attack;
    console.log(
      `${backend}: victim during ${PUSHERS} parallel pushes of 15 MiB: ${figures(during)}; ` +
        `p99 under 100 ms: ${verdict(during)}`,
    );
    for (let round = 0; round < ROUNDS; round += 1) {
      const ofRound = pushTimes.filter((push) => push.round === round);
      if (!ofRound.length) continue;
      console.log(
        `${backend}:   round ${round + 1}: ${ofRound.length} pushes of ${ofRound[0].rows} rows, ` +
          `${(Math.max(...ofRound.map((push) => push.ms)) / 1000).toFixed(1)} s the slowest`,
      );
    }
  } finally {
    await server.stop();
  }
}

if (!isMainThread) {
  let stopped = false;
  parentPort.once("message", () => {
    stopped = true;
  });
  parentPort.postMessage(
    await victimPushes({ port: workerData.port }, workerData.token, () => !stopped),
  );
} else {
  if (BACKENDS.includes("sqlite")) await run("sqlite");
  if (BACKENDS.includes("postgresql")) {
    const cluster = await startCluster(["-c max_connections=200"]);
    try {
      execFileSync("psql", [
        "-h",
        cluster.host,
        "-p",
        String(cluster.port),
        "-U",
        "postgres",
        "-q",
        "-c",
        "CREATE DATABASE bench",
      ]);
      await run("postgresql", `postgresql://postgres@${cluster.host}:${cluster.port}/bench`);
    } finally {
      cluster.stop();
    }
  }
}
