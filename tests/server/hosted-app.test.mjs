// The sync server hands out the web app: the shell's shipped site built in (or an operator's
// folder), cleaned and typed as the shell serves it, with tags that let a phone fetch again only
// what changed, beside an API that stays as it was.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import { request } from "node:http";
import path from "node:path";
import zlib from "node:zlib";

import { tempFolder } from "../helpers.mjs";
import { SERVER, call, newDatabase, startServer } from "./harness.mjs";

// The files the shell carries, as the build shipped them beside the shell.
const SHIPPED = path.join(path.dirname(SERVER), "..", "shell", "shipped-site");
const MARK = '<meta name="torvane-hosted" content="api/v2">';
const NOT_FOUND = "<!doctype html><meta charset=utf-8><h1>Not found</h1>";

// One request with its path sent exactly as written (fetch would clean "..").
function raw(base, target, { method = "GET", headers = {} } = {}) {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const asked = request({ hostname, port, path: target, method, headers }, (answer) => {
      const chunks = [];
      answer.on("data", (chunk) => chunks.push(chunk));
      answer.on("end", () =>
        resolve({
          status: answer.statusCode,
          headers: answer.headers,
          body: Buffer.concat(chunks),
        }),
      );
    });
    asked.on("error", reject);
    asked.setTimeout(15000, () => asked.destroy(new Error(`${method} ${target}: no answer`)));
    asked.end();
  });
}

const shipped = (name) => fs.readFileSync(path.join(SHIPPED, name));
const marked = (page) => page.toString("utf8").replace(/<head>/i, `<head>${MARK}`);

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

test("every shipped file is served with its type, the page with the hosted mark", async () => {
  const types = {
    "index.html": "text/html; charset=utf-8",
    "app.js": "text/javascript; charset=utf-8",
    "sw.js": "text/javascript; charset=utf-8",
    "app.css": "text/css; charset=utf-8",
    "manifest.webmanifest": "application/manifest+json",
    "icon.svg": "image/svg+xml",
    "icon-192.png": "image/png",
    "icon-512.png": "image/png",
    "icon-maskable.png": "image/png",
    "print.woff2": "font/woff2",
    "bundle-meta.json": "application/json",
  };
  const listed = fs
    .readFileSync(path.join(import.meta.dirname, "../../web/served-files.txt"), "utf8")
    .split("\n")
    .filter((line) => /^[^#\s]/.test(line))
    .map((line) => line.split(/\s+/)[0]);
  assert.deepEqual(
    listed.toSorted(),
    Object.keys(types).toSorted(),
    "a type for every served file",
  );
  for (const [name, type] of Object.entries(types)) {
    const answer = await raw(server.base, `/${name}`);
    assert.equal(answer.status, 200, name);
    assert.equal(answer.headers["content-type"], type, name);
    assert.equal(answer.headers["cache-control"], "no-cache", name);
    assert.equal(answer.headers["x-content-type-options"], "nosniff", name);
    assert.match(answer.headers.etag, /^"[0-9a-f]{32}"$/, name);
    assert.equal(answer.headers["referrer-policy"], "no-referrer", name);
    if (!name.endsWith(".html")) assert.equal(answer.headers["content-security-policy"], undefined);
    const expected = name.endsWith(".html") ? marked(shipped(name)) : shipped(name);
    assert.ok(answer.body.equals(Buffer.from(expected)), `${name} as shipped`);
  }
  assert.match(server.stdout(), /site serves=built-in/);
  // The mark comes before the page's first script, which reads it.
  const page = (await raw(server.base, "/")).body.toString("utf8");
  assert.ok(page.indexOf(MARK) >= 0 && page.indexOf(MARK) < page.indexOf("<script"));
});

// The hash sources a page's policy should name: one for each script without src, of its text.
function scriptHashes(page) {
  return [...page.matchAll(/<script(\s[^>]*)?>([\s\S]*?)<\/script/gi)]
    .filter(([, attributes = ""]) => !/\ssrc(\s|=|$)/i.test(attributes))
    .map(([, , text]) => `'sha256-${crypto.createHash("sha256").update(text).digest("base64")}'`);
}

function policyOf(answer) {
  const policy = answer.headers["content-security-policy"] ?? "";
  return Object.fromEntries(
    policy.split(";").map((part) => {
      const [name, ...sources] = part.trim().split(/\s+/);
      return [name, sources];
    }),
  );
}

test("the page may run only its own files and its shipped inline scripts, and reach only its origin", async () => {
  const answer = await raw(server.base, "/");
  const page = answer.body.toString("utf8");
  const hashes = scriptHashes(page);
  assert.ok(hashes.length >= 2, "the shipped page has inline scripts");
  const policy = policyOf(answer);
  assert.deepEqual(policy["script-src"], ["'self'", ...hashes]);
  for (const [directive, sources] of [
    ["default-src", ["'self'"]],
    ["connect-src", ["'self'"]],
    ["worker-src", ["'self'"]],
    ["object-src", ["'none'"]],
    ["base-uri", ["'self'"]],
    ["frame-ancestors", ["'none'"]],
  ])
    assert.deepEqual(policy[directive], sources, directive);
  assert.deepEqual(policyOf(await raw(server.base, "/members")), policy);
});

test("the root and the app's screen paths load the page; unknown files are not found", async () => {
  const page = marked(shipped("index.html"));
  for (const target of ["/", "/members", "/member?id=m1", "/join", "/index.html?v=2", "/%6Aoin"]) {
    const answer = await raw(server.base, target);
    assert.equal(answer.status, 200, target);
    assert.equal(answer.headers["content-type"], "text/html; charset=utf-8", target);
    assert.equal(answer.body.toString("utf8"), page, target);
  }
  for (const target of ["/missing.js", "/a.b/c", "/app.js/x", "/icon-1024.png", "/INDEX.HTML"]) {
    const answer = await raw(server.base, target);
    assert.equal(answer.status, 404, target);
    assert.equal(answer.headers["content-type"], "text/html; charset=utf-8", target);
    assert.equal(answer.body.toString("utf8"), NOT_FOUND, target);
  }
});

test("a known tag is answered 304 without the body; HEAD says what GET would", async () => {
  for (const target of ["/", "/app.js", "/sw.js", "/icon-192.png", "/members"]) {
    const full = await raw(server.base, target);
    const tag = full.headers.etag;
    const cases = [
      { sent: tag, status: 304 },
      { sent: `W/${tag}`, status: 304 },
      { sent: `"other", ${tag}`, status: 304 },
      { sent: "*", status: 304 },
      { sent: '"0123456789abcdef0123456789abcdef"', status: 200 },
      { sent: tag.slice(0, -2) + '"', status: 200 },
    ];
    for (const { sent, status } of cases) {
      const answer = await raw(server.base, target, { headers: { "if-none-match": sent } });
      assert.equal(answer.status, status, `${target} with ${sent}`);
      assert.equal(answer.headers.etag, tag, `${target} with ${sent}`);
      assert.equal(answer.headers["cache-control"], "no-cache");
      assert.equal(answer.body.length, status === 304 ? 0 : full.body.length);
    }
    const head = await raw(server.base, target, { method: "HEAD" });
    assert.equal(head.status, 200, target);
    assert.equal(head.body.length, 0, target);
    for (const header of ["content-type", "etag", "cache-control"])
      assert.equal(head.headers[header], full.headers[header], `${target} ${header}`);
    assert.equal(Number(head.headers["content-length"]), full.body.length, target);
  }
  const gone = await raw(server.base, "/missing.js", { method: "HEAD" });
  assert.equal(gone.status, 404);
  assert.equal(Number(gone.headers["content-length"]), NOT_FOUND.length);
});

test("text comes gzipped to a caller that takes it, as its own form with its own tag", async () => {
  const takes = [
    { accept: "gzip, deflate, br", gzip: true },
    { accept: "GZIP", gzip: true },
    { accept: "*", gzip: true },
    { accept: "br;q=1.0, gzip;q=0.5", gzip: true },
    { accept: "gzip;q=0", gzip: false },
    { accept: "gzip; q=0.000, deflate", gzip: false },
    { accept: "deflate, br", gzip: false },
    { accept: "identity", gzip: false },
    { accept: "", gzip: false },
  ];
  for (const target of ["/", "/app.js", "/app.css", "/sw.js", "/manifest.webmanifest"]) {
    const plain = await raw(server.base, target);
    assert.equal(plain.headers["content-encoding"], undefined, target);
    assert.equal(plain.headers.vary, "Accept-Encoding", target);
    for (const { accept, gzip } of takes) {
      const answer = await raw(server.base, target, { headers: { "accept-encoding": accept } });
      const what = `${target} taking "${accept}"`;
      assert.equal(answer.headers.vary, "Accept-Encoding", what);
      assert.equal(answer.headers["content-type"], plain.headers["content-type"], what);
      if (!gzip) {
        assert.equal(answer.headers["content-encoding"], undefined, what);
        assert.equal(answer.headers.etag, plain.headers.etag, what);
        continue;
      }
      assert.equal(answer.headers["content-encoding"], "gzip", what);
      assert.ok(zlib.gunzipSync(answer.body).equals(plain.body), what);
      assert.ok(answer.body.length < plain.body.length, what);
      assert.equal(answer.headers.etag, plain.headers.etag.replace(/"$/, '-gzip"'), what);
    }
    const gzip = { "accept-encoding": "gzip" };
    const packed = await raw(server.base, target, { headers: gzip });
    const cases = [
      { headers: { ...gzip, "if-none-match": packed.headers.etag }, status: 304 },
      { headers: { ...gzip, "if-none-match": plain.headers.etag }, status: 200 },
      { headers: { "if-none-match": packed.headers.etag }, status: 200 },
    ];
    for (const { headers, status } of cases)
      assert.equal((await raw(server.base, target, { headers })).status, status, target);
    const head = await raw(server.base, target, { method: "HEAD", headers: gzip });
    assert.equal(Number(head.headers["content-length"]), packed.body.length, target);
  }
  const icon = await raw(server.base, "/icon-192.png", { headers: { "accept-encoding": "gzip" } });
  assert.equal(icon.headers["content-encoding"], undefined);
  assert.equal(icon.headers.vary, undefined);
});

test("the API, the probes and other methods answer as before", async () => {
  const created = await call(server.base, "/new", { name: "خدمة", adminName: "أمين", pin: "1234" });
  assert.equal(created.status, 200);
  assert.equal(created.body.ok, true);
  const cases = [
    { target: "/api/v2/accounts", method: "GET", status: 405, error: "method_not_allowed" },
    { target: "/api/v2/", method: "GET", status: 405, error: "method_not_allowed" },
    { target: "/api", method: "GET", status: 405, error: "method_not_allowed" },
    { target: "/", method: "POST", status: 404, error: "unknown_operation" },
    { target: "/app.js", method: "PUT", status: 405, error: "method_not_allowed" },
    { target: "/index.html", method: "DELETE", status: 405, error: "method_not_allowed" },
  ];
  for (const { target, method, status, error } of cases) {
    const answer = await raw(server.base, target, { method });
    assert.equal(answer.status, status, `${method} ${target}`);
    assert.match(answer.headers["content-type"], /^application\/json/, `${method} ${target}`);
    assert.equal(JSON.parse(answer.body).error, error, `${method} ${target}`);
  }
  const health = await raw(server.base, "/health");
  assert.equal(health.status, 200);
  assert.deepEqual(JSON.parse(health.body), { ok: true });
  const metrics = await raw(server.base, "/metrics");
  assert.equal(metrics.status, 200);
  assert.match(metrics.headers["content-type"], /^text\/plain/);
  const options = await raw(server.base, "/", { method: "OPTIONS" });
  assert.equal(options.status, 204);
});

test("paths are cleaned as the shell cleans them and never leave the site", async () => {
  // A secret beside the served folder, and one in a folder beside it with a similar name.
  const parent = tempFolder("hosted-site");
  const site = path.join(parent, "site");
  fs.mkdirSync(path.join(site, "css"), { recursive: true });
  fs.mkdirSync(path.join(parent, "site2"));
  fs.writeFileSync(path.join(site, "index.html"), "<html><head><title>x</title></head></html>");
  fs.writeFileSync(path.join(site, "css", "a.css"), "a{}");
  fs.writeFileSync(path.join(parent, "secret.txt"), "SECRET-BESIDE");
  fs.writeFileSync(path.join(parent, "site2", "secret.txt"), "SECRET-NEAR");
  const folder = await startServer({ args: ["--site-folder", site] });
  try {
    const cases = [
      // Written out, ".." and "." and doubled slashes are sent to the cleaned path.
      { target: "/../secret.txt", status: 301, location: "/secret.txt" },
      { target: "/css/../../secret.txt?x=1", status: 301, location: "/secret.txt?x=1" },
      { target: "/./css//a.css", status: 301, location: "/css/a.css" },
      { target: "/css/a.css/", status: 200, body: "a{}" },
      // Encoded, they are decoded and then cleaned, so they stop at the root.
      { target: "/%2e%2e/secret.txt", status: 404 },
      { target: "/%2E%2E%2Fsecret.txt", status: 404 },
      { target: "/css/%2e%2e/%2e%2e/site2/secret.txt", status: 404 },
      { target: "/%2e%2e/css/a.css", status: 200, body: "a{}" },
      { target: "/css/%2e%2e%2fa.css", status: 404 },
      // Backslashes are part of a name here, never a separator.
      { target: "/..%5csecret.txt", status: 404 },
      { target: "/%5c..%5c..%5csecret.txt", status: 404 },
      { target: "/css%5ca.css", status: 404 },
      // A NUL ends no name early.
      { target: "/css/a.css%00", status: 404 },
      { target: "/secret.txt%00.css", status: 404 },
      { target: "/index.html%00", status: 404 },
      // Undecodable escapes are refused.
      { target: "/%zz", status: 400 },
      { target: "/a%2", status: 400 },
    ];
    for (const { target, status, location, body } of cases) {
      const answer = await raw(folder.base, target);
      assert.equal(answer.status, status, target);
      if (location) assert.equal(answer.headers.location, location, target);
      if (body) assert.equal(answer.body.toString("utf8"), body, target);
      assert.doesNotMatch(answer.body.toString("latin1"), /SECRET/, target);
    }
  } finally {
    await folder.stop();
  }
});

test("--site-folder serves a folder as it is at each request", async () => {
  const site = tempFolder("hosted-folder");
  fs.mkdirSync(path.join(site, "img"));
  fs.writeFileSync(path.join(site, "index.html"), "<!doctype html><HEAD lang=ar><title>أ</title>");
  fs.writeFileSync(path.join(site, "app.js"), "var version = 1;");
  fs.writeFileSync(path.join(site, "img", "a.webp"), "RIFF");
  fs.writeFileSync(path.join(site, "notes"), "plain");
  fs.writeFileSync(path.join(site, "headless.html"), "<header>ب</header>");
  const scripts = [
    "<script>one()</script>",
    '<SCRIPT type="module">\n  two();\n</SCRIPT>',
    '<script src="x.js"></script>',
    "<script defer src=y.js></script>",
    '<script data-src="z">three()</script>',
    "<scripts>not()</scripts>",
  ];
  fs.writeFileSync(path.join(site, "scripts.html"), `<head>${scripts.join("\n")}</head>`);
  const folder = await startServer({ args: ["--site-folder", site] });
  try {
    assert.match(folder.stdout(), new RegExp(`site serves=${site}`));
    const page = await raw(folder.base, "/members");
    assert.equal(page.status, 200);
    assert.equal(
      page.body.toString("utf8"),
      `<!doctype html><HEAD lang=ar>${MARK}<title>أ</title>`,
    );
    const headless = await raw(folder.base, "/headless.html");
    assert.equal(headless.body.toString("utf8"), `${MARK}<header>ب</header>`, "no head: first");
    const inline = policyOf(await raw(folder.base, "/scripts.html"))["script-src"];
    const hash = (text) => `'sha256-${crypto.createHash("sha256").update(text).digest("base64")}'`;
    assert.deepEqual(inline, ["'self'", hash("one()"), hash("\n  two();\n"), hash("three()")]);
    const types = [
      ["/img/a.webp", "image/webp"],
      ["/notes", "application/octet-stream"],
      ["/app.js", "text/javascript; charset=utf-8"],
    ];
    for (const [target, type] of types)
      assert.equal((await raw(folder.base, target)).headers["content-type"], type, target);

    const first = await raw(folder.base, "/app.js");
    fs.writeFileSync(path.join(site, "app.js"), "var version = 2;");
    const stale = await raw(folder.base, "/app.js", {
      headers: { "if-none-match": first.headers.etag },
    });
    assert.equal(stale.status, 200);
    assert.equal(stale.body.toString("utf8"), "var version = 2;");
    assert.notEqual(stale.headers.etag, first.headers.etag);
    const fresh = await raw(folder.base, "/app.js", {
      headers: { "if-none-match": stale.headers.etag },
    });
    assert.equal(fresh.status, 304);

    fs.rmSync(path.join(site, "app.js"));
    assert.equal((await raw(folder.base, "/app.js")).status, 404);
    // A folder where a file was asked for is not a file.
    assert.equal(
      (await raw(folder.base, "/img")).status,
      200,
      "a dotless name falls back to the page",
    );
    assert.equal((await raw(folder.base, "/img.d")).status, 404);
  } finally {
    await folder.stop();
  }
});

test("a --site-folder that is missing or holds no page stops the start with the reason", () => {
  const empty = tempFolder("hosted-empty");
  const cases = [
    { folder: path.join(empty, "nowhere"), message: /--site-folder .*nowhere: no such folder/ },
    { folder: empty, message: /--site-folder .* holds no index\.html/ },
    { folder: "", message: /--site-folder wants a folder/ },
  ];
  for (const { folder, message } of cases) {
    const started = spawnSync(
      SERVER,
      ["--listen", "127.0.0.1:0", "--db", newDatabase().url, "--site-folder", folder],
      { encoding: "utf8", timeout: 20000 },
    );
    assert.notEqual(started.status, 0, folder);
    assert.match(started.stderr, message, folder);
    assert.doesNotMatch(started.stdout, /listening on/, folder);
  }
});

test("the operator's probe listener serves no app", async () => {
  const probes = await startServer({ args: ["--metrics-listen", "127.0.0.1:0"] });
  try {
    const [, port] = probes.stdout().match(/probes address=http:\/\/127\.0\.0\.1:(\d+)/);
    const answer = await raw(`http://127.0.0.1:${port}`, "/");
    assert.equal(answer.status, 404);
    assert.equal(JSON.parse(answer.body).error, "unknown_operation");
    assert.equal((await raw(`http://127.0.0.1:${port}`, "/health")).status, 200);
  } finally {
    await probes.stop();
  }
});
