#!/usr/bin/env node
// Joins the web app's source files (web/) into the two scripts the site serves, site/app.js and
// site/sync.js. Each file is taken as it is; files are separated by one blank line. A joined
// script is written only when its text changes. `--check` writes nothing and exits 1 when a
// committed script differs from what its sources give. A JSON source (the role table) goes in as
// one global (JSON_GLOBALS in web/order.mjs) holding its value, written as prettier writes it.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as prettier from "prettier";
import { JOINED, JSON_GLOBALS, REDECLARED } from "../web/order.mjs";

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");

async function sourceText(source, root) {
  const text = fs.readFileSync(path.join(root, source), "utf8");
  if (!source.endsWith(".json")) return text;
  const name = JSON_GLOBALS[source];
  if (!name) throw new Error(`${source} names no global in JSON_GLOBALS`);
  // The file's own note stays out of the served script.
  const { about, ...value } = JSON.parse(text);
  const script = `// Joined from ${source}; edit that file.\nvar ${name} = ${JSON.stringify(value)};\n`;
  const options = (await prettier.resolveConfig(path.join(root, source))) || {};
  return prettier.format(script, { ...options, parser: "babel" });
}

export async function joinedText(sources, root = ROOT) {
  const texts = [];
  for (const source of sources) texts.push(await sourceText(source, root));
  return texts.join("\n");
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
        const match = source.endsWith(".json")
          ? null
          : line.match(/^(?:async )?function ([\w$]+)|^(?:var|const|let) ([\w$]+)/);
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

async function main() {
  const twice = redeclaredNames(JOINED);
  if (twice.length > 0) {
    console.error(`declared twice: ${twice.join("; ")}`);
    process.exit(1);
  }
  const check = process.argv.includes("--check");
  let stale = [];
  for (const [target, sources] of Object.entries(JOINED)) {
    const text = await joinedText(sources);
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
