// Makes a fresh wine prefix for this test run ("make"), or ends its wineserver and with it every
// program still running in it ("end").
import { spawnSync } from "node:child_process";
import fs from "node:fs";

const [action, prefix] = process.argv.slice(2);
const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: "-all", LC_ALL: "C.UTF-8" };
const run = (command, args, timeout) =>
  spawnSync(command, args, { env, stdio: ["ignore", "ignore", "inherit"], timeout });

if (action === "make") {
  run("wineserver", ["-k"], 10000);
  fs.rmSync(prefix, { recursive: true, force: true });
  const boot = run("wine", ["wineboot", "-i"], 90000);
  // Waits until the registry is written out, so the first suite finds a finished prefix.
  run("wineserver", ["-w"], 20000);
  if (boot.status !== 0 || !fs.existsSync(`${prefix}/system.reg`)) {
    console.error(`wineboot failed: status ${boot.status}`);
    process.exit(1);
  }
} else if (action === "end") {
  run("wineserver", ["-k"], 20000);
} else {
  console.error("usage: prefix.mjs make|end PREFIX");
  process.exit(2);
}
