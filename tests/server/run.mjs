// Runs the contract suite against one backend: `node run.mjs sqlite` or `node run.mjs postgresql`.
// For PostgreSQL it starts a throwaway cluster from Debian's package in a temp folder first and
// stops it at the end, whatever the tests did.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, chownSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function pgBin(name) {
  for (const version of ["17", "16", "15", "14", "13"]) {
    const path = `/usr/lib/postgresql/${version}/bin/${name}`;
    if (existsSync(path)) return path;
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

export async function startCluster(settings = []) {
  const dir = mkdtempSync(join(tmpdir(), "torvane-pg-"));
  const pw = spawnSync("id", ["-u", "postgres"], { encoding: "utf8" });
  const uid = Number(pw.stdout.trim());
  const gid = Number(spawnSync("id", ["-g", "postgres"], { encoding: "utf8" }).stdout.trim());
  chownSync(dir, uid, gid);
  const port = await freePort();
  asPostgres(
    [pgBin("initdb"), "-D", join(dir, "data"), "-A", "trust", "-U", "postgres", "-E", "UTF8"],
    60000,
  );
  const options = [`-k ${dir}`, `-p ${port}`, "-c listen_addresses=127.0.0.1", ...settings].join(
    " ",
  );
  asPostgres(
    [
      pgBin("pg_ctl"),
      "-D",
      join(dir, "data"),
      "-o",
      options,
      "-l",
      join(dir, "log"),
      "-w",
      "-t",
      "60",
      "start",
    ],
    90000,
  );
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    spawnSync(
      "runuser",
      [
        "-u",
        "postgres",
        "--",
        pgBin("pg_ctl"),
        "-D",
        join(dir, "data"),
        "-m",
        "fast",
        "-w",
        "-t",
        "30",
        "stop",
      ],
      { timeout: 45000 },
    );
    rmSync(dir, { recursive: true, force: true });
  };
  return { host: "127.0.0.1", port, stop };
}

async function main() {
  const backend = process.argv[2];
  if (backend !== "sqlite" && backend !== "postgresql") {
    console.error("usage: node run.mjs sqlite|postgresql [test files]");
    process.exit(2);
  }
  const here = dirname(fileURLToPath(import.meta.url));
  const files =
    process.argv.length > 3
      ? process.argv.slice(3)
      : readdirSync(here)
          .filter((name) => name.endsWith(".test.mjs"))
          .sort()
          .map((name) => join(here, name));
  const env = { ...process.env, TORVANE_TEST_BACKEND: backend };
  let cluster = null;
  const finish = () => {
    if (cluster) cluster.stop();
  };
  process.on("SIGINT", () => {
    finish();
    process.exit(130);
  });
  process.on("SIGTERM", () => {
    finish();
    process.exit(143);
  });
  try {
    if (backend === "postgresql") {
      cluster = await startCluster([
        "-c max_connections=400",
        "-c fsync=off",
        "-c synchronous_commit=off",
      ]);
      env.TORVANE_TEST_PG = `${cluster.host} ${cluster.port}`;
    }
    const child = spawn(process.execPath, ["--test", ...files], { stdio: "inherit", env });
    // The whole suite has a bound too, so a stuck test cannot hang the run.
    const timer = setTimeout(() => child.kill("SIGKILL"), 540000);
    const status = await new Promise((resolve) =>
      child.on("exit", (code, signal) => resolve(signal ? 1 : code)),
    );
    clearTimeout(timer);
    process.exitCode = status;
  } finally {
    finish();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
