// The request convention, the record hash and the device identity, in the real page.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { sleep, waitFor } from "../helpers.mjs";
import { KEYS, appLoaded, openPage, storedRecords, useShellAndBrowser } from "./harness.mjs";

// A small host that answers each path in its own way, so every outcome of `post` can be met.
function startHost() {
  const held = [];
  const seen = [];
  const server = http.createServer((req, res) => {
    res.setHeader("access-control-allow-origin", "*");
    res.setHeader("access-control-allow-headers", "content-type");
    res.setHeader("access-control-allow-methods", "POST");
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      res.end();
      return;
    }
    let body = "";
    req.on("data", (chunk) => {
      body += chunk;
    });
    req.on("end", () => {
      seen.push({ path: req.url, type: req.headers["content-type"], body });
      switch (req.url) {
        case "/api/v2/refused":
          res.writeHead(401, { "content-type": "application/json" });
          res.end('{"ok":false,"error":"bad_token"}');
          return;
        case "/api/v2/busy":
          res.writeHead(503, { "content-type": "application/json", "retry-after": "5" });
          res.end('{"ok":false,"error":"busy"}');
          return;
        case "/api/v2/gateway":
          res.writeHead(502, { "content-type": "text/plain" });
          res.end("Bad Gateway");
          return;
        case "/api/v2/html":
          res.writeHead(200, { "content-type": "text/html" });
          res.end("<!doctype html><p>captive portal</p>");
          return;
        case "/api/v2/echo":
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify({ ok: true, got: JSON.parse(body || "null") }));
          return;
        case "/api/v2/slow":
          res.writeHead(200, { "content-type": "application/json" });
          res.write('{"ok":true,');
          held.push(res);
          return;
        default:
          held.push(res); // no head at all
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        seen,
        held,
        stop: () =>
          new Promise((done) => {
            for (const res of held) res.destroy();
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      }),
    ),
  );
}

// The host stands where the sync server would be.
const env = useShellAndBrowser({ syncServer: startHost });

// Starts a post in the page and keeps its outcome on window, so the test can move the clock.
function startPost(page, path, body) {
  return page.evaluate(
    ([p, b]) => {
      window.__outcome = null;
      torvane.names.post(p, b).then(
        (answer) => {
          window.__outcome = { answer };
        },
        (error) => {
          window.__outcome = { failed: String(error && error.name) };
        },
      );
    },
    [path, body],
  );
}
const outcome = (page) => page.evaluate(() => window.__outcome);

test("post: answers, refusals and failures", async (t) => {
  const { page } = await openPage(t, env.browser, env.shell);
  const cases = [
    [
      "a 401 with a JSON body reaches the caller as that body",
      "/refused",
      { answer: { ok: false, error: "bad_token" } },
    ],
    [
      "a refusal without a JSON body becomes http_ and the status",
      "/gateway",
      { answer: { ok: false, error: "http_502" } },
    ],
    ["a 200 with an HTML body fails the call", "/html", { failed: "SyntaxError" }],
    ["a busy server fails the call as the network would", "/busy", { failed: "Error" }],
    ["a 200 with JSON yields it", "/echo", { answer: { ok: true, got: { a: 1 } } }],
  ];
  for (const [name, path, want] of cases) {
    await startPost(page, path, path === "/echo" ? { a: 1 } : undefined);
    const got = await waitFor(() => outcome(page), 10000, name);
    assert.deepEqual(got, want, name);
  }
  const sent = env.server.seen.filter((r) => r.path === "/api/v2/refused").at(-1);
  assert.equal(sent.type, "application/json");
  assert.equal(sent.body, "{}", "no body object sends an empty object");
});

test("post: 15 s without the head or a further byte of the body fails; a body that keeps coming is not cut off", async (t) => {
  const { page } = await openPage(t, env.browser, env.shell, { clock: true });
  const seenBefore = env.server.seen.length;
  await startPost(page, "/silent");
  await waitFor(() => env.server.seen.length > seenBefore, 10000, "request reached the host");
  await page.clock.runFor(14900);
  assert.equal(await outcome(page), null, "still waiting before 15 s");
  await page.clock.runFor(200);
  assert.deepEqual(await waitFor(() => outcome(page), 10000, "time-out"), { failed: "AbortError" });

  // A body sent a piece every 10 s takes 40 s in all and arrives whole.
  let heldBefore = env.server.held.length;
  await startPost(page, "/slow");
  await waitFor(() => env.server.held.length > heldBefore, 10000, "head sent");
  const slow = env.server.held.at(-1);
  for (const piece of ['"a":1,', '"b":2,', '"c":3,']) {
    // Real time for the page to take in what came before its clock moves on.
    await sleep(300);
    await page.clock.runFor(10000);
    assert.equal(await outcome(page), null, "the body is still coming");
    slow.write(piece);
  }
  await sleep(300);
  await page.clock.runFor(10000);
  slow.end('"late":1}');
  assert.deepEqual(await waitFor(() => outcome(page), 10000, "slow body"), {
    answer: { ok: true, a: 1, b: 2, c: 3, late: 1 },
  });

  // A body that stops half-way fails 15 s after its last byte instead of waiting for ever.
  heldBefore = env.server.held.length;
  await startPost(page, "/slow");
  await waitFor(() => env.server.held.length > heldBefore, 10000, "head sent");
  await sleep(300);
  await page.clock.runFor(14900);
  assert.equal(await outcome(page), null, "still waiting before 15 s of silence");
  await page.clock.runFor(200);
  assert.deepEqual(await waitFor(() => outcome(page), 10000, "stalled body"), {
    failed: "AbortError",
  });
});

test("hashOf follows member order and the documented example", async (t) => {
  const { page } = await openPage(t, env.browser, env.shell);
  const got = await page.evaluate(() => ({
    empty: torvane.names.hashOf({}),
    ab: torvane.names.hashOf({ a: 1, b: "x" }),
    ba: torvane.names.hashOf({ b: "x", a: 1 }),
    again: torvane.names.hashOf({ a: 1, b: "x" }),
    arabic: torvane.names.hashOf({ name: "مينا" }),
  }));
  assert.equal(got.empty, "3horh.2");
  assert.notEqual(got.ab, got.ba, "member order changes the hash");
  assert.equal(got.ab, got.again);
  // djb2 over UTF-16 code units, computed here independently.
  const text = JSON.stringify({ name: "مينا" });
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  assert.equal(got.arabic, `${h.toString(36)}.${text.length.toString(36)}`);
});

test("device id is made once, kept over a reload, and renewed after leaving", async (t) => {
  const { page } = await openPage(t, env.browser, env.shell, {
    local: {
      [KEYS.cfg]: {
        code: "ABCD2345",
        token: "",
        cursor: 0,
        deviceId: "",
        owner: "",
        lastSync: 0,
        lastErr: "",
      },
    },
  });
  const first = await page.evaluate(() => torvane.names.devId());
  assert.match(first, /^d[0-9a-z]{8}[0-9a-z]{6}$/);
  assert.equal(await page.evaluate(() => torvane.names.devId()), first);
  assert.equal((await storedRecords(page)).cfg.deviceId, first, "saved at once");
  await page.reload();
  await page.waitForSelector("#app", { state: "attached" });
  await appLoaded(page);
  assert.equal(await page.evaluate(() => torvane.names.devId()), first);
  await page.evaluate(() => torvane.names.syncLeave());
  const renewed = await page.evaluate(() => torvane.names.devId());
  assert.notEqual(renewed, first);
  assert.match(renewed, /^d[0-9a-z]{14}$/);
});

test("the device label says what the device is: its system and browser, or the name typed on it", async (t) => {
  const cases = [
    [
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1",
      "آيفون · سفاري",
    ],
    [
      "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) CriOS/120.0 Mobile Safari/604.1",
      "آيباد · كروم",
    ],
    [
      "Mozilla/5.0 (Linux; Android 14; SM-A145F) AppleWebKit/537.36 SamsungBrowser/23.0 Chrome/115.0 Mobile Safari/537.36",
      "أندرويد · سامسونج",
    ],
    [
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0",
      "ويندوز · إيدج",
    ],
    [
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
      "ويندوز · فايرفوكس",
    ],
    [
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15",
      "ماك · سفاري",
    ],
    [
      "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36",
      "كروم بوك · كروم",
    ],
    [
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36",
      "لينكس · كروم",
    ],
    ["curl/8.0", "جهاز"],
  ];
  for (const [userAgent, label] of cases) {
    const { page, context } = await openPage(null, env.browser, env.shell, { userAgent });
    assert.equal(await page.evaluate(() => torvane.names.devLabel()), label, userAgent);
    await context.close();
  }
  const { page } = await openPage(t, env.browser, env.shell, { userAgent: cases[3][0] });
  await page.evaluate(() => {
    torvane.names.devId();
    torvane.names.cfg.deviceName = "  لابتوب الكنيسة ";
    torvane.names.saveCfg();
  });
  assert.equal(
    await page.evaluate(() => torvane.names.devLabel()),
    "لابتوب الكنيسة",
    "a typed name wins",
  );
});

test("a cached list of another code is dropped at start", async (t) => {
  const list = {
    ok: true,
    church: { code: "OTHER234", name: "x" },
    accounts: [{ id: "a1", name: "مينا", role: "admin", stage: "", classes: [] }],
  };
  const { page } = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: "ABCD2345" }, [KEYS.accs]: list },
  });
  assert.equal(await page.evaluate(() => torvane.names.accs), null);
  assert.equal((await storedRecords(page)).accs, null);

  const kept = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: "OTHER234" }, [KEYS.accs]: list },
  });
  assert.equal(
    await kept.page.evaluate(() => torvane.names.accs && torvane.names.accs.church.code),
    "OTHER234",
  );
});
