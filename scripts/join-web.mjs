#!/usr/bin/env node
// Joins the web app's source files (web/) into the two scripts the site serves, site/app.js and
// site/sync.js. Each file is taken as it is; files are separated by one blank line. A joined
// script is written only when its text changes. `--check` writes nothing and exits 1 when a
// committed script differs from what its sources give.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { JOINED, REDECLARED } from "../web/order.mjs";

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");

export function joinedText(sources, root = ROOT) {
  return sources.map((source) => fs.readFileSync(path.join(root, source), "utf8")).join("\n");
}

// A top-level name declared a second time silently wins over the first; only the names that a
// later file replaces on purpose may be declared twice. Top-level code starts in the first column.
export function redeclaredNames(joined, root = ROOT) {
  const firstFile = new Map();
  const found = [];
  for (const sources of Object.values(joined)) {
    for (const source of sources) {
      const lines = fs.readFileSync(path.join(root, source), "utf8").split("\n");
      for (const line of lines) {
        const match = line.match(/^(?:async )?function ([\w$]+)|^(?:var|const|let) ([\w$]+)/);
        if (!match) continue;
        const name = match[1] || match[2];
        if (!firstFile.has(name)) firstFile.set(name, source);
        else if (!REDECLARED.includes(name))
          found.push(`${name} (${firstFile.get(name)}, ${source})`);
      }
    }
  }
  return found;
}

function main() {
  const twice = redeclaredNames(JOINED);
  if (twice.length > 0) {
    console.error(`declared twice: ${twice.join("; ")}`);
    process.exit(1);
  }
  const check = process.argv.includes("--check");
  let stale = [];
  for (const [target, sources] of Object.entries(JOINED)) {
    const text = joinedText(sources);
    const at = path.join(ROOT, target);
    const current = fs.existsSync(at) ? fs.readFileSync(at, "utf8") : null;
    if (current === text) continue;
    if (check) stale.push(target);
    else fs.writeFileSync(at, text);
  }
  if (stale.length > 0) {
    console.error(`${stale.join(", ")} out of date with web/; run scripts/join-web.mjs`);
    process.exit(1);
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
