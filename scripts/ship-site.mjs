#!/usr/bin/env node
// The site as it ships: the served files of site/ (the list in web/served-files.txt), sync.js
// pointed at the build's sync server, app.js told its version, and the packaging list of the
// shipped bytes. The embed
// step, the update archive and the tests all make it here.
//   scripts/ship-site.mjs --out DIR [--site DIR] [--sync-origin ORIGIN] [--version N | --version-file F]
//   scripts/ship-site.mjs --check [--site DIR]    site/ and the offline worker against the list
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
export const SITE = path.join(ROOT, "site");
export const DEFAULT_SYNC_ORIGIN = "http://127.0.0.1:8787";
export const PACKAGING_LIST = "bundle-meta.json";

// [{ name, type }] in packaging order.
export const SERVED = fs
  .readFileSync(path.join(ROOT, "web", "served-files.txt"), "utf8")
  .split("\n")
  .map((line) => line.trim())
  .filter((line) => line !== "" && !line.startsWith("#"))
  .map((line) => {
    const [name, type] = line.split(/\s+/);
    return { name, type };
  });

// The sync server's origin sits on the one line of sync.js that ends with "// build setting": the
// last quoted text before that comment is replaced, every character of the origin taken literally.
export function withSyncOrigin(text, origin) {
  const quoted = String(origin).replace(/\\/g, "\\\\").replace(/"/g, '\\"');
  const setting = /^(.*)"[^"\n]*"([^"\n]*\/\/ build setting[ \t\r]*)$/;
  const lines = text.split("\n");
  const at = lines.findIndex((line) => setting.test(line));
  if (at < 0) throw new Error("sync.js has no build setting line");
  lines[at] = lines[at].replace(setting, (_, before, after) => `${before}"${quoted}"${after}`);
  return lines.join("\n");
}

// The site's version sits on the one line of app.js that ends with "// site version": the number on
// it is replaced. Working copies of site/ carry 0 there; the version comes from scripts/site-version.mjs.
export function withSiteVersion(text, version) {
  if (!Number.isSafeInteger(version) || version < 0) throw new Error(`bad site version ${version}`);
  const setting = /^(.*= )[0-9]+(;[ \t]*\/\/ site version[ \t\r]*)$/;
  const lines = text.split("\n");
  const at = lines.findIndex((line) => setting.test(line));
  if (at < 0) throw new Error("app.js has no site version line");
  lines[at] = lines[at].replace(setting, (_, before, after) => `${before}${version}${after}`);
  return lines.join("\n");
}

function packagingList(files) {
  const listed = SERVED.filter((file) => file.name !== PACKAGING_LIST).map(({ name, type }) => ({
    path: name,
    url: "./" + name,
    bytes: files.get(name).length,
    type,
    sha256: crypto.createHash("sha256").update(files.get(name)).digest("hex"),
  }));
  const meta = {
    base: "./",
    files: listed,
    total_bytes: listed.reduce((total, file) => total + file.bytes, 0),
    external_hosts: [],
  };
  return Buffer.from(`${JSON.stringify(meta, null, 2)}\n`);
}

// Name -> bytes of every served file, as shipped, in packaging order. Without a version, app.js keeps
// the one it carries.
export function shippedSite(site = SITE, origin = DEFAULT_SYNC_ORIGIN, version = undefined) {
  const files = new Map();
  for (const { name } of SERVED) {
    if (name === PACKAGING_LIST) continue;
    let data = fs.readFileSync(path.join(site, name));
    if (name === "sync.js") data = Buffer.from(withSyncOrigin(data.toString("utf8"), origin));
    if (name === "app.js" && version !== undefined)
      data = Buffer.from(withSiteVersion(data.toString("utf8"), version));
    files.set(name, data);
  }
  files.set(PACKAGING_LIST, packagingList(files));
  return files;
}

// What keeps site/ from shipping as listed: a file it lacks or holds beyond the list, and an
// offline worker that caches another set of files than the page loads.
export function siteProblems(site = SITE) {
  const problems = [];
  const expected = SERVED.map((file) => file.name).filter((name) => name !== PACKAGING_LIST);
  const present = fs
    .readdirSync(site, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile());
  const names = present.map((entry) =>
    path.relative(site, path.join(entry.parentPath ?? entry.path, entry.name)),
  );
  for (const name of expected) if (!names.includes(name)) problems.push(`site/ lacks ${name}`);
  for (const name of names) {
    if (!expected.includes(name)) problems.push(`site/${name} is not in web/served-files.txt`);
  }
  if (names.includes("sw.js")) {
    const worker = { self: { addEventListener() {} } };
    vm.runInNewContext(fs.readFileSync(path.join(site, "sw.js"), "utf8"), worker);
    const cached = (worker.ASSETS ?? [])
      .filter((asset) => asset !== "./")
      .map((asset) => asset.replace(/^\.\//, ""));
    const wanted = expected.filter((name) => name !== "sw.js");
    if (JSON.stringify([...cached].sort()) !== JSON.stringify([...wanted].sort()))
      problems.push(`sw.js caches ${cached.join(", ")} instead of ${wanted.join(", ")}`);
  }
  return problems;
}

function main(argv) {
  const value = (flag) => {
    const at = argv.indexOf(flag);
    return at >= 0 ? argv[at + 1] : undefined;
  };
  const site = path.resolve(value("--site") ?? SITE);
  const problems = siteProblems(site);
  if (problems.length > 0) {
    console.error(problems.join("\n"));
    process.exit(1);
  }
  if (argv.includes("--check")) return;
  const out = value("--out");
  if (!out) {
    console.error("ship-site: --out DIR or --check");
    process.exit(2);
  }
  const versionText = value("--version-file")
    ? fs.readFileSync(value("--version-file"), "utf8").trim()
    : value("--version");
  if (versionText !== undefined && !/^[0-9]+$/.test(versionText)) {
    console.error(`ship-site: the version must be a whole number, not ${versionText}`);
    process.exit(2);
  }
  const version = versionText === undefined ? undefined : Number(versionText);
  fs.mkdirSync(out, { recursive: true });
  for (const [name, data] of shippedSite(
    site,
    value("--sync-origin") ?? DEFAULT_SYNC_ORIGIN,
    version,
  ))
    fs.writeFileSync(path.join(out, name), data);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  main(process.argv.slice(2));
