#!/usr/bin/env node
// The site as it ships: app.js bundled from web/ for the build's sync server and site version, the
// hand-written files of site/ (the list in web/served-files.txt), and the packaging list of the
// shipped bytes. The embed step, the update archive and the tests all make it here.
//   scripts/ship-site.mjs --out DIR [--site DIR] [--sync-origin ORIGIN] [--version N | --version-file F]
//                         [--dev]   readable, with a source map: serve DIR with TORVANE_SITE=DIR
//   scripts/ship-site.mjs --check [--site DIR]    site/ and the offline worker against the list
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
export const SITE = path.join(ROOT, "site");
export const DEFAULT_SYNC_ORIGIN = "http://127.0.0.1:8787";
export const PACKAGING_LIST = "bundle-meta.json";
// The one served file the build makes from web/; site/ holds the others, written by hand.
export const BUILT = "app.js";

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

// The browsers the app supports: Chromium and Edge from version 80 (early 2020), which phones keep
// for years. The bundle is written in the syntax they read; the page tells an older one so.
export const BROWSER_TARGET = "chrome80";

// The app's script, bundled from the modules of web/ (main.js, or core-main.js for the app without
// the accounts layer): minified, or readable with an inline source map for development.
export function builtApp({
  origin = DEFAULT_SYNC_ORIGIN,
  version = 0,
  dev = false,
  accounts = true,
} = {}) {
  if (!Number.isSafeInteger(version) || version < 0) throw new Error(`bad site version ${version}`);
  const result = esbuild.buildSync({
    entryPoints: [path.join(ROOT, "web", accounts ? "main.js" : "core-main.js")],
    absWorkingDir: ROOT,
    bundle: true,
    format: "iife",
    target: BROWSER_TARGET,
    minify: !dev,
    sourcemap: dev ? "inline" : false,
    charset: "utf8",
    legalComments: "none",
    define: { __SYNC_ORIGIN__: JSON.stringify(String(origin)), __SITE_VERSION__: String(version) },
    write: false,
    logLevel: "silent",
  });
  return Buffer.from(result.outputFiles[0].contents);
}

// The offline worker names its cache for the site version, on its one line that ends with
// "// site version": the browser takes a new worker only when the worker's own bytes change.
export function withWorkerVersion(text, version) {
  const setting = /^(var VERSION = )"[^"\n]*"(;[ \t]*\/\/ site version[ \t\r]*)$/m;
  if (!setting.test(text)) throw new Error("sw.js has no site version line");
  return text.replace(setting, (_, before, after) => `${before}"${version}"${after}`);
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

// Name -> bytes of every served file, as shipped, in packaging order: app.js built (see builtApp,
// whose options `build` passes on), the others from `site`.
export function shippedSite(site = SITE, origin = DEFAULT_SYNC_ORIGIN, version = 0, build = {}) {
  const files = new Map();
  for (const { name } of SERVED) {
    if (name === PACKAGING_LIST) continue;
    let data =
      name === BUILT
        ? builtApp({ origin, version, ...build })
        : fs.readFileSync(path.join(site, name));
    if (name === "sw.js") data = Buffer.from(withWorkerVersion(data.toString("utf8"), version));
    files.set(name, data);
  }
  files.set(PACKAGING_LIST, packagingList(files));
  return files;
}

// What keeps site/ from shipping as listed: a file it lacks or holds beyond the list, and an
// offline worker that caches another set of files than the page loads.
export function siteProblems(site = SITE) {
  const problems = [];
  const expected = SERVED.map((file) => file.name).filter(
    (name) => name !== PACKAGING_LIST && name !== BUILT,
  );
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
    const wanted = [...expected, BUILT].filter((name) => name !== "sw.js");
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
  const version = versionText === undefined ? 0 : Number(versionText);
  fs.mkdirSync(out, { recursive: true });
  // A file an earlier build shipped and this one does not is no part of the site.
  for (const entry of fs.readdirSync(out, { withFileTypes: true }))
    if (entry.isFile() && !SERVED.some((file) => file.name === entry.name))
      fs.rmSync(path.join(out, entry.name));
  for (const [name, data] of shippedSite(
    site,
    value("--sync-origin") ?? DEFAULT_SYNC_ORIGIN,
    version,
    { dev: argv.includes("--dev") },
  ))
    fs.writeFileSync(path.join(out, name), data);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  main(process.argv.slice(2));
