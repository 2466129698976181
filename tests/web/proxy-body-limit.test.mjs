// A proxy in front of the sync server that takes smaller bodies than the server (nginx's default
// is 1 MiB) answers a large first push with 413: the app halves its batches until they pass, and
// only when a single row is refused says so, instead of sending the same body again forever.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { launchBrowser, shellFor, startServer } from "./harness.mjs";
import {
  api,
  cfgFor,
  fx,
  newService,
  openDevice,
  serverRecords,
  sessionFor,
  syncRun,
  toastText,
} from "./devices.mjs";

// Forwards everything to the server, but refuses a body over `limit` bytes as nginx does: a 413
// page of its own, with the CORS header its site adds to every answer.
async function limitingProxy(target, limit) {
  const seen = { refused: 0, passed: 0 };
  const proxy = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      if (body.length > limit) {
        seen.refused += 1;
        response.writeHead(413, {
          "content-type": "text/html",
          "access-control-allow-origin": "*",
        });
        response.end("<html><body><h1>413 Request Entity Too Large</h1></body></html>");
        return;
      }
      if (request.method === "POST") seen.passed += 1;
      const onward = http.request(
        new URL(request.url, target),
        { method: request.method, headers: { ...request.headers, host: new URL(target).host } },
        (answer) => {
          response.writeHead(answer.statusCode, answer.headers);
          answer.pipe(response);
        },
      );
      onward.on("error", () => response.destroy());
      onward.end(body);
    });
  });
  await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${proxy.address().port}`,
    seen,
    set limit(value) {
      limit = value;
    },
    close: () => new Promise((resolve) => proxy.close(resolve)),
  };
}

let browser;
let server;
let proxy;
let shell;
before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  proxy = await limitingProxy(server.origin, 64 * 1024);
  shell = await shellFor(proxy.origin);
});
after(async () => {
  await shell?.stop();
  await proxy?.close();
  await server?.stop();
  await browser?.close();
});

// A leader's device with a first push of about 300 KB.
async function leaderWithMembers(t, service) {
  const members = Array.from({ length: 300 }, (_, i) =>
    fx.member({ name: `مخدوم ${i}`, notes: "ملاحظات طويلة عن المخدوم ".repeat(20) }),
  );
  const device = await openDevice(
    t,
    browser,
    { shell, browser },
    {
      state: fx.state({ members }),
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
    },
  );
  return { device, members };
}

// How the device's last run ended: empty when it reached the server.
const lastError = (device) => device.page.evaluate(() => torvane.names.cfg.lastErr);

test("a first push larger than the proxy takes goes in smaller batches, and all of it arrives", async (t) => {
  const service = await newService(server);
  proxy.seen.refused = 0;
  // The device's start-up run, after its first frame, makes the first push.
  const { device, members } = await leaderWithMembers(t, service);
  assert.equal(await lastError(device), "");
  assert.ok(proxy.seen.refused > 0, "the first body was refused");
  const held = await serverRecords(server, service.token);
  assert.equal(held.members.size, members.length);
});

test("a proxy that refuses even one row is named in one sentence, and the run ends", async (t) => {
  const service = await newService(server);
  proxy.limit = 600;
  t.after(() => (proxy.limit = 64 * 1024));
  proxy.seen.refused = 0;
  const { device } = await leaderWithMembers(t, service);
  const error = await lastError(device);
  assert.equal(error, "البيانات كبيرة على السيرفر — كلّم المسؤول");
  assert.deepEqual(await toastText(device), {
    text: error,
    cls: (await toastText(device)).cls,
  });
  assert.match((await toastText(device)).cls, /err/);
  // Halving 300 rows down to one is a handful of tries, not a loop.
  assert.ok(proxy.seen.refused <= 12, `${proxy.seen.refused} refused bodies`);
  const held = await serverRecords(server, service.token);
  assert.equal(held.members.size, 0);
});
