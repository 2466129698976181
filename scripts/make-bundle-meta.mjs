#!/usr/bin/env node
// Writes site/bundle-meta.json, the packaging list of the site, from the files as they are now.
// `--check` only compares and exits 1 when the list is out of date; `--site DIR` works on another
// copy of the site.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const siteAt = process.argv.indexOf("--site");
const site =
  siteAt > 0
    ? path.resolve(process.argv[siteAt + 1])
    : path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "site");
const FILES = [
  ["index.html", "text/html"],
  ["app.js", "application/javascript"],
  ["sync.js", "application/javascript"],
  ["app.css", "text/css"],
  ["sw.js", "application/javascript"],
  ["manifest.webmanifest", "application/manifest+json"],
  ["icon.svg", "image/svg+xml"],
  ["icon-192.png", "image/png"],
];
const BASE = "./";

const files = FILES.map(([name, type]) => ({
  path: name,
  url: BASE + name,
  bytes: fs.statSync(path.join(site, name)).size,
  type,
}));
const meta = {
  base: BASE,
  files,
  total_bytes: files.reduce((total, file) => total + file.bytes, 0),
  external_hosts: [],
};
const text = `${JSON.stringify(meta, null, 2)}\n`;
const target = path.join(site, "bundle-meta.json");
const current = fs.existsSync(target) ? fs.readFileSync(target, "utf8") : "";

if (process.argv.includes("--check")) {
  if (current !== text) {
    console.error("site/bundle-meta.json is out of date; run scripts/make-bundle-meta.mjs");
    process.exit(1);
  }
  process.exit(0);
}
// Written only on change, so an unchanged site leaves the file (and its time stamp) alone.
if (current !== text) fs.writeFileSync(target, text);
