// Server processes on one PostgreSQL database of a throwaway cluster, each with a shell whose site
// talks to it: the devices of one service spread over several processes.
import { execFileSync } from "node:child_process";
import { startCluster } from "../server/postgres.mjs";
import { shellFor, startServer } from "./harness.mjs";

function psql(cluster, sql) {
  execFileSync(
    "psql",
    ["-h", cluster.host, "-p", String(cluster.port), "-U", "postgres", "-At", "-c", sql],
    { encoding: "utf8", timeout: 20000 },
  );
}

// Gives { sides: [{ server, shell, browser }], stop }; `browser` is shared by every side.
export async function postgresSides(count, browser) {
  const cluster = await startCluster();
  const sides = [];
  const stop = async () => {
    for (const side of sides) {
      await side.shell?.stop();
      await side.server?.stop();
    }
    cluster.stop();
  };
  try {
    psql(cluster, "CREATE DATABASE live");
    const url = `postgresql://postgres@${cluster.host}:${cluster.port}/live`;
    for (let i = 0; i < count; i++) {
      const side = { server: await startServer({ args: ["--db", url] }), browser };
      sides.push(side);
      side.shell = await shellFor(side.server.origin);
    }
  } catch (error) {
    await stop();
    throw error;
  }
  return { sides, stop };
}
