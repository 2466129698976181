#!/usr/bin/env node
// The version of the web files this working copy builds: the commit time of HEAD in Unix seconds, so
// that a build of every later commit carries a higher one. The built-in site, its configuration and
// the update archives (scripts/make-update) all take their version from here, in one sequence.
//   scripts/site-version.mjs                     prints it
//   scripts/site-version.mjs --write FILE [--version N]
//                                                writes it (or N) into FILE, only when it changed
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");

export function siteVersion(root = ROOT) {
  let text;
  try {
    text = execFileSync("git", ["-C", root, "log", "-1", "--format=%ct"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
  } catch (error) {
    throw new Error("the site version needs git (or give the version yourself: -DSITE_VERSION=N)");
  }
  if (!/^[0-9]+$/.test(text)) throw new Error(`git gave no commit time: ${text}`);
  return Number(text);
}

// The version that a build folder's shell carries, or undefined when the folder has none.
export function builtInVersion(buildDir) {
  const file = path.join(buildDir, "shell", "embed", "site-version.txt");
  if (!fs.existsSync(file)) return undefined;
  return Number(fs.readFileSync(file, "utf8").trim());
}

function main(argv) {
  const value = (flag) => {
    const at = argv.indexOf(flag);
    return at >= 0 ? argv[at + 1] : undefined;
  };
  const given = value("--version");
  if (given !== undefined && given !== "" && !/^[0-9]+$/.test(given)) {
    console.error(`site-version: --version takes a whole number, not ${given}`);
    process.exit(2);
  }
  const version = given ? Number(given) : siteVersion();
  const out = value("--write");
  if (!out) {
    process.stdout.write(`${version}\n`);
    return;
  }
  const text = `${version}\n`;
  if (fs.existsSync(out) && fs.readFileSync(out, "utf8") === text) return;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, text);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(`site-version: ${error.message}`);
    process.exit(1);
  }
}
