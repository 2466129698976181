// Who may use the shell: only requests addressed to its own host and port are served (a page on a name
// that a rebinding DNS server points at 127.0.0.1 is refused), and only its own pages may make it open
// addresses outside the window. Refused requests get 403 and a closed connection.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { CHROMIUM_ARGS, launchBrowser } from "../web/harness.mjs";
import {
  fakeProgram,
  makeHome,
  rawExchange,
  recordedStarts,
  request,
  sleep,
  startShell,
  tempFolder,
  waitFor,
} from "./harness.mjs";

const REFUSED = "403 Forbidden";

// A shell whose app window goes to a fake chromium and whose URL handler records what it is given.
async function shellWithUrlHandler() {
  const home = makeHome();
  const records = tempFolder("records");
  fakeProgram(home.bin, "chromium");
  fakeProgram(home.bin, "xdg-open");
  return { shell: await startShell(home, { RECORD_DIR: records }), records };
}

// The addresses handed to the URL handler so far.
const opened = (records) =>
  recordedStarts(records)
    .filter((start) => start.program === "xdg-open")
    .map((start) => start.args[0])
    .sort();

describe("the Host a request names", () => {
  let shell;
  before(async () => {
    shell = await startShell(makeHome());
  });

  test("the loopback address or localhost with the listening port is served", async () => {
    const { port } = shell;
    for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `LocalHost:${port}`]) {
      const answer = await request(port, "/app.js", { headers: { host } });
      assert.equal(answer.status, 200, host);
    }
  });

  test("any other name or port is refused with 403, whatever the path", async () => {
    const { port } = shell;
    for (const host of [
      `rebind.example:${port}`,
      "rebind.example",
      `127.0.0.1:${port + 1}`,
      `localhost:${port + 1}`,
      "127.0.0.1",
      "localhost",
      `127.0.0.1:${port}.rebind.example`,
      `localhost.:${port}`,
      `[::1]:${port}`,
      `127.0.0.2:${port}`,
    ]) {
      for (const target of [
        "/",
        "/app.js",
        "/__bar.js",
        "/a/../app.js",
        "/__open?u=https%3A%2F%2Fx.example",
      ]) {
        const answer = await request(port, target, { headers: { host } });
        assert.equal(answer.status, 403, `${host} ${target}`);
        assert.equal(answer.text, REFUSED, `${host} ${target}`);
      }
    }
  });

  test("a missing or repeated Host, or a full address naming another host, is refused and closed", async () => {
    const { port } = shell;
    const own = `127.0.0.1:${port}`;
    for (const head of [
      "GET / HTTP/1.1\r\n",
      "GET / HTTP/1.0\r\n",
      "GET / HTTP/1.1\r\nHost: \r\n",
      `GET / HTTP/1.1\r\nHost: ${own}\r\nHost: ${own}\r\n`,
      `GET / HTTP/1.1\r\nHost: ${own}\r\nHost: rebind.example:${port}\r\n`,
      `GET http://rebind.example:${port}/ HTTP/1.1\r\nHost: ${own}\r\n`,
      `GET http://rebind.example:${port} HTTP/1.1\r\nHost: ${own}\r\n`,
    ]) {
      const { text, closed } = await rawExchange(port, head + "\r\n");
      assert.match(text, /^HTTP\/1\.[01] 403 /, head);
      assert.ok(text.endsWith(REFUSED), head);
      assert.ok(closed, `connection closed after ${JSON.stringify(head)}`);
    }
    const full = await rawExchange(
      port,
      `GET http://localhost:${port}/app.js HTTP/1.1\r\nHost: ${own}\r\nConnection: close\r\n\r\n`,
    );
    assert.match(full.text, /^HTTP\/1\.1 200 /);
  });
});

describe("/__open from the shell's own pages only", () => {
  let shell;
  let records;
  before(async () => {
    ({ shell, records } = await shellWithUrlHandler());
  });

  test("answers 204 and opens for its own pages, 403 and opens nothing for others", async () => {
    const { port } = shell;
    const own = `http://127.0.0.1:${port}`;
    const cases = [
      ["neither header", {}, true],
      ["a same-origin fetch", { "sec-fetch-site": "same-origin" }, true],
      ["its own origin", { origin: own }, true],
      ["both", { "sec-fetch-site": "same-origin", origin: own }, true],
      [
        "its own origin at localhost",
        { host: `localhost:${port}`, origin: `http://localhost:${port}` },
        true,
      ],
      ["a cross-site fetch", { "sec-fetch-site": "cross-site" }, false],
      ["a same-site fetch", { "sec-fetch-site": "same-site" }, false],
      ["a typed address", { "sec-fetch-site": "none" }, false],
      ["another origin", { origin: "http://evil.example" }, false],
      ["another port's origin", { origin: `http://127.0.0.1:${port + 1}` }, false],
      ["an https origin", { origin: `https://127.0.0.1:${port}` }, false],
      ["an opaque origin", { origin: "null" }, false],
      ["the loopback origin at localhost", { host: `localhost:${port}`, origin: own }, false],
      [
        "same-origin with a foreign origin",
        { "sec-fetch-site": "same-origin", origin: "http://evil.example" },
        false,
      ],
      [
        "a cross-site fetch with its own origin",
        { "sec-fetch-site": "cross-site", origin: own },
        false,
      ],
    ];
    const expected = [];
    for (const [index, [what, headers, allowed]] of cases.entries()) {
      const address = `https://downloads.example/${index}`;
      const answer = await request(port, `/__open?u=${encodeURIComponent(address)}`, { headers });
      assert.equal(answer.status, allowed ? 204 : 403, what);
      if (allowed) expected.push(address);
    }
    // A header sent twice vouches for nothing.
    const twice = await rawExchange(
      port,
      `GET /__open?u=${encodeURIComponent("https://downloads.example/twice")} HTTP/1.1\r\n` +
        `Host: 127.0.0.1:${port}\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-origin\r\n\r\n`,
    );
    assert.match(twice.text, /^HTTP\/1\.1 403 /);

    await waitFor(() => opened(records).length >= expected.length, 5000, "URL handler starts");
    await sleep(300);
    assert.deepEqual(opened(records), expected.sort());
  });
});

describe("in a real browser", () => {
  let shell;
  let records;
  let browser;
  let otherSite;
  before(async () => {
    ({ shell, records } = await shellWithUrlHandler());
    // Another site on the same machine, whose page tries to reach the shell.
    otherSite = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    });
    await new Promise((resolve) => otherSite.listen(0, "127.0.0.1", resolve));
    browser = await launchBrowser({
      args: [...CHROMIUM_ARGS, "--host-resolver-rules=MAP rebind.example 127.0.0.1"],
    });
  });
  after(async () => {
    await browser?.close();
    await new Promise((resolve) => (otherSite ? otherSite.close(resolve) : resolve()));
  });

  async function newPage(t) {
    const context = await browser.newContext();
    t.after(() => context.close());
    return context.newPage();
  }

  test("a name that resolves to 127.0.0.1 gets the refusal, not the app", async (t) => {
    const page = await newPage(t);
    const rebound = await page.goto(`http://rebind.example:${shell.port}/`);
    assert.equal(rebound.status(), 403);
    assert.equal(await page.textContent("body"), REFUSED);
    const own = await page.goto(`http://localhost:${shell.port}/`);
    assert.equal(own.status(), 200);
  });

  test("another site's page cannot make the shell open an address", async (t) => {
    const page = await newPage(t);
    await page.goto(`http://127.0.0.1:${otherSite.address().port}/`);
    const target = `http://127.0.0.1:${shell.port}/__open?u=`;
    await page.evaluate(async (target) => {
      await fetch(target + encodeURIComponent("https://downloads.example/fetch"), {
        mode: "no-cors",
      }).catch(() => {});
      await new Promise((resolve) => {
        const image = new Image();
        image.onload = image.onerror = resolve;
        image.src = target + encodeURIComponent("https://downloads.example/image");
      });
    }, target);
    // The shell's own page, for comparison, may.
    await page.goto(`http://127.0.0.1:${shell.port}/`);
    await page.evaluate(
      (target) => fetch(target + encodeURIComponent("https://downloads.example/own")),
      target,
    );
    await waitFor(() => opened(records).length > 0, 5000, "URL handler start");
    await sleep(300);
    assert.deepEqual(opened(records), ["https://downloads.example/own"]);
  });
});
