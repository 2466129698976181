// 2,000 idle connections from one address, against a server with the descriptor limit of a default
// systemd service (1,024), do not keep another address's syncs from answering. Prints the victim's
// p50/p99/max and how many idle connections the server kept.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/idle-connections-victim-sync.mjs
import { Agent } from "node:http";
import { connect } from "node:net";
import { startServer, post, ok, percentile, sleep } from "./support.mjs";

const IDLE = 2000;
const SYNCS = 300;

const server = await startServer(["--threads", "16", "--new-per-address", "1000"], {
  wrapper: ["prlimit", "--nofile=1024"],
});
try {
  const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
  const sockets = [];
  let closed = 0;
  await Promise.all(
    Array.from(
      { length: IDLE },
      () =>
        new Promise((resolve) => {
          const socket = connect({
            host: "127.0.0.1",
            port: server.port,
            localAddress: "127.0.0.1",
          });
          socket.on("error", () => {});
          socket.on("close", () => (closed += 1));
          socket.once("connect", resolve);
          socket.once("error", resolve);
          sockets.push(socket);
        }),
    ),
  );
  await sleep(500);
  console.log(
    `${IDLE} idle connections from 127.0.0.1: the server closed ${closed}, kept ${IDLE - closed}`,
  );
  const agent = new Agent({ keepAlive: true, maxSockets: 1, localAddress: "127.0.0.2" });
  const times = [];
  let cursor = 0;
  for (let i = 0; i < SYNCS; i += 1) {
    const answer = await post(
      server,
      "/sync",
      { token: created.token, deviceId: "victim", cursor },
      { agent, timeout: 10000 },
    );
    cursor = answer.body.rev;
    times.push(answer.ms);
  }
  const fresh = [];
  for (let i = 0; i < 50; i += 1) {
    const answer = await post(
      server,
      "/sync",
      { token: created.token, deviceId: "victim", cursor },
      { localAddress: "127.0.0.2", timeout: 10000 },
    );
    fresh.push(answer.ms);
  }
  const line = (name, list) =>
    console.log(
      `${name}: p50 ${percentile(list, 50).toFixed(1)} ms, p99 ${percentile(list, 99).toFixed(1)} ms, max ${Math.max(...list).toFixed(1)} ms`,
    );
  line(`victim from 127.0.0.2, ${SYNCS} syncs on one connection`, times);
  line("victim from 127.0.0.2, 50 syncs each on a new connection", fresh);
  for (const socket of sockets) socket.destroy();
} finally {
  await server.stop();
}
