// Runs one suite file with node's test runner, or skips it with a message when the Windows executable,
// the launcher or the prefix is missing.
import { spawnSync } from "node:child_process";

import { missingPieces } from "./wine.mjs";

const suite = process.argv[2];
const missing = missingPieces();
if (missing) {
  console.log(`skipped: ${missing}`);
  process.exit(0);
}
const run = spawnSync(process.execPath, ["--test", "--test-reporter=spec", suite], {
  stdio: "inherit",
  timeout: 280000,
});
process.exit(run.status ?? 1);
