// A home for one shell: its config folder, temporary folder and a PATH folder, and the environment
// that points the shell at them. Imports no test runner, so the benchmarks can use it too.
import fs from "node:fs";
import path from "node:path";

import { tempFolder } from "../helpers.mjs";

export const SLUG = "torvane";

// A home with a config folder, a temporary folder and an empty PATH folder (so no browser is found).
export function makeHome() {
  const root = tempFolder();
  const home = {
    root,
    config: path.join(root, "config"),
    tmp: path.join(root, "tmp"),
    bin: path.join(root, "bin"),
  };
  for (const folder of [home.config, home.tmp, home.bin]) fs.mkdirSync(folder, { recursive: true });
  home.dataDir = path.join(home.config, "velto-apps", SLUG);
  return home;
}

export function baseEnvironment(home) {
  return { PATH: home.bin, HOME: home.root, XDG_CONFIG_HOME: home.config, TMPDIR: home.tmp };
}
