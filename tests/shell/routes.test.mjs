// The router over real HTTP: built-in routes, static files, the page fallback, not-found and redirects.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { before, describe, test } from "node:test";

import {
  BUILT_IN,
  SHELL,
  UNDER_WINE,
  makeHome,
  rawExchange,
  request,
  siteFolder,
  startShell,
  withTimeout,
  writeState,
} from "./harness.mjs";

const TAG = '<script src="/__bar.js"></script>';
const NOT_FOUND = "<!doctype html><meta charset=utf-8><h1>Not found</h1>";
const HTML = "text/html; charset=utf-8";

// The site file as built into the binary: the build's shipped copy, beside the binary (app.js is
// bundled from web/ with the build's version); null when the build shipped no such file.
function builtSiteFile(name) {
  const file = path.join(path.dirname(SHELL), "shipped-site", name);
  return fs.existsSync(file) ? fs.readFileSync(file) : null;
}

function withTag(page) {
  const at = page.toLowerCase().lastIndexOf("</body>");
  return at < 0 ? page + TAG : page.slice(0, at) + TAG + page.slice(at);
}

describe("built-in site", () => {
  let shell;
  before(async () => {
    shell = await startShell(makeHome());
  });

  test('"/" and screen paths serve index.html with the overlay tag', async () => {
    const built = builtSiteFile("index.html");
    const page = built
      ? built.toString("utf8")
      : (await request(shell.port, "/index.html")).text.replace(TAG, "");
    for (const target of [
      "/",
      "/index.html",
      "/members",
      "/members/",
      "/a/b/c",
      "/__open/",
      "/__bar",
    ]) {
      const answer = await request(shell.port, target);
      assert.equal(answer.status, 200, target);
      assert.equal(answer.headers["content-type"], HTML, target);
      assert.equal(answer.text, withTag(page), target);
    }
  });

  test("static files come unchanged with their types, whatever the query", async () => {
    for (const [name, type] of [
      ["app.js", "text/javascript; charset=utf-8"],
      ["app.css", "text/css; charset=utf-8"],
    ]) {
      const answer = await request(shell.port, `/${name}?v=2`);
      assert.equal(answer.status, 200);
      assert.equal(answer.headers["content-type"], type);
      assert.deepEqual(answer.body, builtSiteFile(name));
      assert.deepEqual(answer.body, (await request(shell.port, `/${name}`)).body);
    }
  });

  test("names with a dot that do not exist answer the 53-byte not-found page", async () => {
    for (const target of [
      "/missing.js",
      "/a.b/c",
      "/index.html/x",
      "/img/none.png",
      "/%2e%2e/%2e%2e/etc/os-release.d",
    ]) {
      const answer = await request(shell.port, target);
      assert.equal(answer.status, 404, target);
      assert.equal(answer.headers["content-type"], HTML);
      assert.equal(answer.text, NOT_FOUND);
      assert.equal(answer.headers["content-length"], "53");
    }
  });

  test("the three routes answer in their exact format", async () => {
    const bar = await request(shell.port, "/__bar.js");
    assert.equal(bar.status, 200);
    assert.equal(bar.headers["content-type"], "application/javascript; charset=utf-8");
    const match = bar.text.match(/^window\.__VELTO_CFG=(\{[^\n]*\});\n/);
    assert.ok(match, "answer starts with the configuration");
    const config = JSON.parse(match[1]);
    assert.equal(config.platform, "windows");
    assert.equal(config.qrUrl, "/__qr.png");
    assert.equal(config.title, "نوريفا");

    const qr = await request(shell.port, "/__qr.png");
    assert.equal(qr.status, 200);
    assert.equal(qr.headers["content-type"], "image/png");
    assert.deepEqual(
      qr.body.subarray(0, 8),
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    );

    for (const target of [
      "/__open",
      "/__open?u=",
      "/__open?u=file%3A%2F%2F%2Fetc%2Fpasswd",
      "/__open?x=1",
    ]) {
      const open = await request(shell.port, target);
      assert.equal(open.status, 204, target);
      assert.equal(open.body.length, 0);
      assert.equal(open.headers["content-type"], undefined);
    }
    // Routes compare with letter case; anything else is a static name.
    assert.equal((await request(shell.port, "/__Bar.js")).status, 404);
  });

  test("paths not in canonical form are redirected with their query", async () => {
    for (const [target, location] of [
      ["/a/../app.js", "/app.js"],
      ["/a/../app.js?v=2", "/app.js?v=2"],
      ["//app.css", "/app.css"],
      ["/./index.html", "/index.html"],
      ["/x/./y/", "/x/y/"],
      ["/..", "/"],
      ["/__open/../__open?u=x", "/__open?u=x"],
    ]) {
      const answer = await request(shell.port, target);
      assert.equal(answer.status, 301, target);
      assert.equal(answer.headers.location, location, target);
    }
  });

  test("percent-encoded dot segments are decoded and cleaned, never leaving the root", async () => {
    const script = (await request(shell.port, "/app.js")).body;
    for (const target of [
      "/a/%2e%2e/app.js",
      "/%2E%2E/%2e%2e/app.js",
      "/x/%2e/%2e%2e/app.js",
      "/%61pp.js",
    ]) {
      const answer = await request(shell.port, target);
      assert.equal(answer.status, 200, target);
      assert.deepEqual(answer.body, script, target);
    }
    // Outside files are never reached: this one names no file of the site, so the page comes.
    const escape = await request(shell.port, "/%2e%2e/%2e%2e/%2e%2e/etc/passwd");
    assert.equal(escape.status, 200);
    assert.equal(escape.text, (await request(shell.port, "/")).text);
    assert.equal((await request(shell.port, "/%zz")).status, 400);
  });

  test("HEAD answers carry the headers without a body; other methods are served alike", async () => {
    const head = await request(shell.port, "/app.js", { method: "HEAD" });
    assert.equal(head.status, 200);
    assert.equal(head.body.length, 0);
    assert.equal(
      Number(head.headers["content-length"]),
      (await request(shell.port, "/app.js")).body.length,
    );
    const post = await request(shell.port, "/app.js", { method: "POST" });
    assert.equal(post.status, 200);
    assert.ok(post.headers.date, "the server adds a date");
  });

  test("a request body over 1 MiB is answered 413 and the connection closed", async () => {
    const head = (framing) =>
      `POST /app.js HTTP/1.1\r\nHost: 127.0.0.1:${shell.port}\r\n${framing}\r\n\r\n`;
    const chunk = (size) => size.toString(16) + "\r\n" + "x".repeat(size) + "\r\n";
    const limit = 1 << 20;
    for (const [what, bytes] of [
      ["a stated length", head(`Content-Length: ${limit + 1}`) + "x".repeat(limit + 1)],
      ["a stated length, body not yet sent", head(`Content-Length: ${100 * limit}`)],
      [
        "chunks",
        head("Transfer-Encoding: chunked") +
          chunk(limit / 2) +
          chunk(limit / 2) +
          chunk(1) +
          "0\r\n\r\n",
      ],
    ]) {
      const { text, closed } = await rawExchange(shell.port, bytes);
      assert.match(text, /^HTTP\/1\.1 413 /, what);
      assert.match(text, /\r\nConnection: close\r\n/i, what);
      assert.ok(closed, `${what}: connection closed`);
    }
    // Up to the limit a body is read and the request served.
    const { text } = await rawExchange(
      shell.port,
      head(`Content-Length: ${limit}\r\nConnection: close`) + "x".repeat(limit),
    );
    assert.match(text, /^HTTP\/1\.1 200 /);
  });

  test("a keep-alive connection answers request after request", async () => {
    const socket = net.connect(shell.port, "127.0.0.1");
    await new Promise((resolve) => socket.once("connect", resolve));
    let received = "";
    socket.setEncoding("latin1");
    socket.on("data", (chunk) => (received += chunk));
    for (let round = 1; round <= 20; round++) {
      socket.write(`GET /__qr.png HTTP/1.1\r\nHost: 127.0.0.1:${shell.port}\r\n\r\n`);
      await withTimeout(
        new Promise((resolve) => {
          const check = () =>
            (received.match(/HTTP\/1\.1 200/g) || []).length >= round
              ? resolve()
              : setTimeout(check, 1);
          check();
        }),
        2000,
        `answer ${round}`,
      );
    }
    socket.destroy();
  });
});

describe("installed folder as the content source", () => {
  let shell;
  before(async () => {
    const folder = siteFolder({
      "index.html": "<html><body><p>installed</p></body></html>",
      "upper.html": "<HTML><BODY>x</BODY></HTML>",
      "twice.html": "<body>a</body><body>b</body>",
      "bare.html": "<p>no end tag",
      "mixed.html": "<body>x</bOdY>tail",
      "old.htm": "<body>htm</body>",
      "CAPS.HTML": "<body>caps</body>",
      "style.css": "p{}",
      "code.js": "var x;",
      "data.json": "{}",
      "icon.svg": "<svg/>",
      "image.png": "png",
      "manifest.webmanifest": "{}",
      "plain.unknownext": "u",
      "noext/file": "n",
      "sub/page.html": "<body>sub</body>",
      "folder.d/inner.txt": "i",
    });
    const home = makeHome();
    writeState(home, { version: BUILT_IN + 1, dir: folder });
    shell = await startShell(home);
  });

  test("pages get the overlay tag before their last </body> in any letter case, or at the end", async () => {
    for (const [name, body] of [
      ["/", `<html><body><p>installed</p>${TAG}</body></html>`],
      ["/upper.html", `<HTML><BODY>x${TAG}</BODY></HTML>`],
      ["/twice.html", `<body>a</body><body>b${TAG}</body>`],
      ["/bare.html", `<p>no end tag${TAG}`],
      ["/mixed.html", `<body>x${TAG}</bOdY>tail`],
      ["/sub/page.html", `<body>sub${TAG}</body>`],
    ]) {
      const answer = await request(shell.port, name);
      assert.equal(answer.status, 200, name);
      assert.equal(answer.headers["content-type"], HTML, name);
      assert.equal(answer.text, body, name);
    }
  });

  test("other names are served unchanged with the type of their extension", async () => {
    for (const [name, type, body] of [
      ["/old.htm", "text/html; charset=utf-8", "<body>htm</body>"],
      ["/CAPS.HTML", "text/html; charset=utf-8", "<body>caps</body>"],
      ["/style.css", "text/css; charset=utf-8", "p{}"],
      ["/code.js", "text/javascript; charset=utf-8", "var x;"],
      ["/data.json", "application/json", "{}"],
      ["/icon.svg", "image/svg+xml", "<svg/>"],
      ["/image.png", "image/png", "png"],
      ["/plain.unknownext", "application/octet-stream", "u"],
      ["/noext/file", "application/octet-stream", "n"],
    ]) {
      const answer = await request(shell.port, name);
      assert.equal(answer.status, 200, name);
      assert.equal(answer.text, body, name);
      assert.equal(answer.headers["content-type"], type, name);
    }
  });

  test("the manifest takes the type the system registers, else octet-stream", async () => {
    // Under wine the table is the prefix's registry, which has no row for it.
    const registered =
      !UNDER_WINE &&
      fs.existsSync("/etc/mime.types") &&
      /^\S+\s+(?:\S+\s+)*webmanifest\b/m.test(fs.readFileSync("/etc/mime.types", "utf8"));
    const answer = await request(shell.port, "/manifest.webmanifest");
    assert.equal(answer.status, 200);
    if (registered) assert.equal(answer.headers["content-type"], "application/manifest+json");
    else assert.equal(answer.headers["content-type"], "application/octet-stream");
  });

  test("folders are not files: with a dot they are not found, without one they fall back", async () => {
    assert.equal((await request(shell.port, "/folder.d")).status, 404);
    const noext = await request(shell.port, "/noext");
    assert.equal(noext.status, 200);
    assert.equal(noext.text, `<html><body><p>installed</p>${TAG}</body></html>`);
    assert.equal((await request(shell.port, "/sub/missing.html")).status, 404);
  });
});
