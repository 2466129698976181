// 3,000 waiting syncs tried in one service from 12 addresses, with a push into that service every
// 200 ms, beside a victim that syncs its own service from another address. The attacker sends each
// woken wait again as soon as it is answered, and one the service had no room for a second later. Prints how many waits the server kept, the server's CPU
// over the attack and the victim's p50/p99/max, and the same without the attack.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/parked-waits-victim-sync.mjs
import { readFileSync } from "node:fs";
import { request } from "node:http";
import { startServer, post, ok, percentile, sleep } from "./support.mjs";

const TRIED = 3000;
const ADDRESSES = 12;
const SECONDS = 10;

const server = await startServer(["--threads", "8", "--new-per-address", "1000"]);
let attacking = true;

// The server's CPU time so far, in seconds.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function waitingPolls() {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: server.port, path: "/metrics" }, (res) => {
      let data = "";
      res.on("data", (chunk) => (data += chunk));
      res.on("end", () => resolve(Number(/^torvane_waiting_polls (\d+)$/m.exec(data)[1])));
    });
    req.on("error", reject);
    req.end();
  });
}

async function victimSyncs(token, until) {
  const times = [];
  let cursor = 0;
  for (let i = 0; Date.now() < until; i += 1) {
    const id = `v${i}`;
    const answer = await post(
      server,
      "/sync",
      {
        token,
        deviceId: "victim",
        cursor,
        changes: i % 2 ? [{ coll: "members", rid: id, data: { id, name: "م", classId: "" } }] : [],
      },
      { localAddress: "127.0.0.2", timeout: 20000 },
    );
    if (!answer.body.ok) throw new Error(`victim: ${JSON.stringify(answer.body)}`);
    cursor = answer.body.rev;
    times.push(answer.ms);
    await sleep(20);
  }
  return times;
}

const line = (name, list) =>
  console.log(
    `${name}: p50 ${percentile(list, 50).toFixed(1)} ms, p99 ${percentile(list, 99).toFixed(1)} ms, ` +
      `max ${Math.max(...list).toFixed(1)} ms (${list.length} syncs)`,
  );

try {
  const attacker = await ok(server, "/new", { name: "a", adminName: "a", pin: "1234" });
  const victim = await ok(server, "/new", { name: "v", adminName: "v", pin: "1234" });
  line("victim alone", await victimSyncs(victim.token, Date.now() + 3000));

  let cursor = (await ok(server, "/sync", { token: attacker.token, deviceId: "look", cursor: 0 }))
    .rev;
  let answered = 0;
  const loops = [];
  for (let i = 0; i < TRIED; i += 1) {
    const localAddress = `127.0.1.${1 + (i % ADDRESSES)}`;
    loops.push(
      (async () => {
        let from = cursor;
        while (attacking) {
          const answer = await post(
            server,
            "/sync",
            { token: attacker.token, deviceId: `a${i}`, cursor: from, changes: [], wait: 25 },
            { localAddress, timeout: 30000 },
          ).catch(() => null);
          if (!answer) await sleep(200);
          else {
            answered += 1;
            if (answer.body.rev) from = answer.body.rev;
            // A wait the service had no room for is answered at once with nothing: the attacker
            // comes again a second later (at once, it would be a flood of plain syncs, which
            // any caller can send without waiting at all).
            if (!answer.body.changes?.length && answer.ms < 1000) await sleep(1000);
          }
        }
      })(),
    );
    if (i % 50 === 49) await sleep(20);
  }
  await sleep(2000);
  console.log(`${TRIED} waits tried from ${ADDRESSES} addresses: ${await waitingPolls()} waiting`);

  const cpuBefore = cpuSeconds(server.child.pid);
  const started = Date.now();
  const until = started + SECONDS * 1000;
  const pushes = (async () => {
    for (let i = 0; Date.now() < until; i += 1) {
      const id = `p${i}`;
      const answer = await ok(server, "/sync", {
        token: attacker.token,
        deviceId: "pusher",
        cursor,
        changes: [{ coll: "members", rid: id, data: { id, name: "م", classId: "" } }],
      });
      cursor = answer.rev;
      await sleep(200);
    }
  })();
  const answeredBefore = answered;
  const times = await victimSyncs(victim.token, until);
  await pushes;
  const cores = (cpuSeconds(server.child.pid) - cpuBefore) / ((Date.now() - started) / 1000);
  console.log(
    `during the attack: the server used ${cores.toFixed(2)} cores, answered ${answered - answeredBefore} attacking syncs`,
  );
  line("victim beside the waits and a push every 200 ms", times);
} finally {
  attacking = false;
  await server.stop();
}
