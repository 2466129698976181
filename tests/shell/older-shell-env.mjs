// Points the update suites' helpers at the shell executables already in the field, built by
// scripts/build-older-shell (scripts/test builds it first). Imported before update_host.mjs.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const OLDER_COMMIT = "9454c14d7e4120c870620180af3ac222721dc640";
export const OLDER_SHELL =
  process.env.TORVANE_OLDER_UPDATE_SHELL ||
  path.join(ROOT, "build/older-shell", OLDER_COMMIT, "src/build/release/shell/torvane-update-test");
if (!fs.existsSync(OLDER_SHELL))
  throw new Error(`no older shell at ${OLDER_SHELL}; run scripts/build-older-shell`);
// The newer update build, which make-update measures versions against.
export const NEWER_SHELL = process.env.TORVANE_UPDATE_SHELL;
process.env.TORVANE_UPDATE_SHELL = OLDER_SHELL;
