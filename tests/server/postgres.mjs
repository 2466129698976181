// Throwaway PostgreSQL clusters from Debian's package, run as the `postgres` user in a temporary
// folder (PostgreSQL refuses to run as root).
//
// startCluster() starts one for this process (the harness does when no cluster is named, and the
// load benchmark). As a program it starts or stops the one cluster that CTest's server.*.postgresql
// tests share (the fixture in CMakeLists.txt), recorded in a small JSON file:
//
//   node tests/server/postgres.mjs start FILE     node tests/server/postgres.mjs stop FILE
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { freePort } from "../helpers.mjs";

// Settings for tests: room for the connections of many servers at once, and no waiting on disk.
export const TEST_SETTINGS = [
  "-c max_connections=400",
  "-c fsync=off",
  "-c synchronous_commit=off",
];

function pgBin(name) {
  for (const version of ["17", "16", "15", "14", "13"]) {
    const file = `/usr/lib/postgresql/${version}/bin/${name}`;
    if (fs.existsSync(file)) return file;
  }
  throw new Error(`${name} not found; install Debian's postgresql package`);
}

function asPostgres(args, timeout) {
  const result = spawnSync("runuser", ["-u", "postgres", "--", ...args], {
    encoding: "utf8",
    timeout,
  });
  if (result.status !== 0) throw new Error(`${args[0]} failed: ${result.stderr || result.error}`);
  return result.stdout;
}

// Stops the cluster of a folder made by startCluster and removes the folder.
export function stopCluster(dir) {
  spawnSync(
    "runuser",
    [
      "-u",
      "postgres",
      "--",
      pgBin("pg_ctl"),
      "-D",
      path.join(dir, "data"),
      "-m",
      "fast",
      "-w",
      "-t",
      "30",
      "stop",
    ],
    { timeout: 45000 },
  );
  fs.rmSync(dir, { recursive: true, force: true });
}

// Starts a fresh cluster on a free loopback port; gives { host, port, dir, stop, down, up }: down()
// stops the server (fast shutdown: sessions are ended) and up() starts it again on the same port.
export async function startCluster(settings = TEST_SETTINGS) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-pg-"));
  const id = (flag) => Number(spawnSync("id", [flag, "postgres"], { encoding: "utf8" }).stdout);
  fs.chownSync(dir, id("-u"), id("-g"));
  const port = await freePort();
  const options = [`-k ${dir}`, `-p ${port}`, "-c listen_addresses=127.0.0.1", ...settings];
  const pgCtl = (...args) =>
    asPostgres([pgBin("pg_ctl"), "-D", path.join(dir, "data"), ...args], 90000);
  const up = () =>
    pgCtl("-o", options.join(" "), "-l", path.join(dir, "log"), "-w", "-t", "60", "start");
  const down = () => pgCtl("-m", "fast", "-w", "-t", "60", "stop");
  try {
    asPostgres(
      [
        pgBin("initdb"),
        "-D",
        path.join(dir, "data"),
        "-A",
        "trust",
        "-U",
        "postgres",
        "-E",
        "UTF8",
      ],
      60000,
    );
    up();
  } catch (error) {
    stopCluster(dir);
    throw error;
  }
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    stopCluster(dir);
  };
  return { host: "127.0.0.1", port, dir, stop, down, up };
}

async function main(action, file) {
  if (!file || (action !== "start" && action !== "stop")) {
    console.error("usage: node postgres.mjs start|stop FILE");
    process.exit(2);
  }
  // A cluster left behind by a run that was cut short is stopped first.
  if (fs.existsSync(file)) {
    stopCluster(JSON.parse(fs.readFileSync(file, "utf8")).dir);
    fs.rmSync(file);
  }
  if (action === "start") {
    const { host, port, dir } = await startCluster();
    fs.writeFileSync(file, JSON.stringify({ host, port, dir }));
    console.log(`PostgreSQL on ${host}:${port} in ${dir}`);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main(process.argv[2], process.argv[3]).catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
