// The server behind Debian's nginx with the site in deploy/, as the unit file starts it: limits
// count each caller's own address, a forged X-Forwarded-For changes nothing, large first pushes
// pass, nginx's own refusals reach the app with CORS headers, and a waiting sync gets its news.
// nginx does not depend on the database, so this runs on the SQLite pass only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";

import { BACKEND, ok, serviceWithRoles, startServer, sync } from "./harness.mjs";
import { ROOT, endAtExit, freePort, stopProcess, tempFolder, waitFor } from "../helpers.mjs";

const skip = BACKEND !== "sqlite" && "nginx does not depend on the database";
const NGINX = "/usr/sbin/nginx";

let server;
let nginx;
let base;
let ca;

// The unit file's ExecStart options, so the test runs the server as it is deployed.
function unitTrustedProxies() {
  const unit = fs.readFileSync(path.join(ROOT, "deploy/torvane-server.service"), "utf8");
  const found = unit.match(/^ExecStart=.*--trusted-proxy (\S+)/m);
  assert.ok(found, "the unit file names its trusted proxies");
  assert.doesNotMatch(unit.match(/^ExecStart=.*$/m)[0], /--trust-proxy\b/);
  return found[1];
}

// The deployed site with this test's ports, certificate and folders.
function siteFor({ serverPort, httpsPort, httpPort, folder }) {
  const site = fs
    .readFileSync(path.join(ROOT, "deploy/nginx-torvane.conf"), "utf8")
    .replace("server 127.0.0.1:8787;", `server 127.0.0.1:${serverPort};`)
    .replace(/^\s*listen \[::\].*$/gm, "")
    .replace("listen 80;", `listen 127.0.0.1:${httpPort};`)
    .replace("listen 443 ssl http2;", `listen 127.0.0.1:${httpsPort} ssl http2;`)
    .replaceAll("sync.example.org;", "localhost;")
    .replace(/ssl_certificate .*;/, `ssl_certificate ${folder}/cert.pem;`)
    .replace(/ssl_certificate_key .*;/, `ssl_certificate_key ${folder}/key.pem;`);
  return `daemon off;
worker_processes 1;
user root;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path ${folder}/body;
  proxy_temp_path ${folder}/proxy;
  fastcgi_temp_path ${folder}/fastcgi;
  uwsgi_temp_path ${folder}/uwsgi;
  scgi_temp_path ${folder}/scgi;
  ${site}
}
`;
}

before(async () => {
  if (skip) return;
  const folder = tempFolder("nginx");
  execFileSync(
    "openssl",
    [
      ...["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"],
      ...["-keyout", `${folder}/key.pem`, "-out", `${folder}/cert.pem`, "-days", "2"],
      ...["-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"],
    ],
    { stdio: "ignore" },
  );
  ca = fs.readFileSync(`${folder}/cert.pem`);
  server = await startServer({
    args: ["--trusted-proxy", unitTrustedProxies(), "--connections-per-address", "64"],
  });
  const httpsPort = await freePort();
  const conf = path.join(folder, "nginx.conf");
  fs.writeFileSync(
    conf,
    siteFor({ serverPort: server.port, httpsPort, httpPort: await freePort(), folder }),
  );
  nginx = endAtExit(
    spawn(NGINX, ["-p", folder, "-c", conf], { stdio: ["ignore", "ignore", "pipe"] }),
  );
  base = `https://127.0.0.1:${httpsPort}`;
  await waitFor(
    async () => (await request("/health").catch(() => null))?.status === 200,
    15000,
    "nginx up",
  );
});

after(async () => {
  if (nginx) await stopProcess(nginx, { signal: "SIGQUIT" });
  if (server) await server.stop();
});

// One request through nginx (or `to` another base) from a chosen loopback address.
function request(pathname, { body, from = "127.0.0.1", headers = {}, to = base } = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(to + pathname);
    const text =
      body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body);
    const call = (url.protocol === "https:" ? https : http).request(
      url,
      {
        method: text === undefined ? "GET" : "POST",
        localAddress: from,
        ca,
        headers: { "content-type": "application/json", ...headers },
        timeout: 40000,
      },
      (response) => {
        let answer = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (answer += chunk));
        response.on("end", () => {
          let json;
          try {
            json = JSON.parse(answer);
          } catch {
            json = { unparsed: answer };
          }
          resolve({ status: response.statusCode, headers: response.headers, body: json });
        });
      },
    );
    call.on("error", reject);
    call.end(text);
  });
}

const api = (operation, body, options = {}) => request("/api/v2" + operation, { body, ...options });

async function guessCodes(count, options) {
  for (let guess = 0; guess < count; guess += 1)
    await api("/accounts", { code: `NOPE${String(guess).padStart(4, "0")}` }, options);
}

test(
  "limits count each caller's own address, and a forged header changes nothing",
  { skip },
  async () => {
    const { code } = await serviceWithRoles(server);
    await guessCodes(31, { from: "127.0.0.2" });
    assert.equal(
      (await api("/accounts", { code }, { from: "127.0.0.2" })).body.error,
      "too_many_tries",
    );
    // Another phone behind the same proxy still joins.
    const other = await api("/accounts", { code }, { from: "127.0.0.3" });
    assert.equal(other.status, 200);
    // Naming another address in the header, through the proxy or straight at the server, does not
    // get round the limit, nor put it on someone else.
    for (const to of [base, server.base]) {
      const forged = await api(
        "/accounts",
        { code },
        { from: "127.0.0.2", to, headers: { "x-forwarded-for": "127.0.0.9" } },
      );
      assert.equal(forged.body.error, "too_many_tries", to);
    }
    await guessCodes(31, {
      from: "127.0.0.4",
      to: server.base,
      headers: { "x-forwarded-for": "127.0.0.5" },
    });
    assert.equal((await api("/accounts", { code }, { from: "127.0.0.5" })).status, 200);
  },
);

test("the web app comes through over HTTPS, its tags kept", { skip }, async () => {
  const page = await request("/members");
  assert.equal(page.status, 200);
  assert.equal(page.headers["content-type"], "text/html; charset=utf-8");
  assert.match(page.body.unparsed, /<meta name="torvane-hosted" content="api\/v2">/);
  for (const file of ["/", "/app.js", "/sw.js"]) {
    const first = await request(file);
    assert.equal(first.status, 200, file);
    assert.equal(first.headers["cache-control"], "no-cache", file);
    const again = await request(file, { headers: { "if-none-match": first.headers.etag } });
    assert.equal(again.status, 304, file);
  }
  assert.equal((await request("/metrics")).status, 404);
});

test(
  "a large first push passes, and nginx's own refusal carries CORS headers",
  { skip },
  async () => {
    const { admin } = await serviceWithRoles(server);
    const changes = Array.from({ length: 1500 }, (_, index) => ({
      coll: "members",
      rid: `mbig${index}`,
      data: { id: `mbig${index}`, name: `عضو ${index}`, classId: "", notes: "ملاحظة ".repeat(200) },
    }));
    const push = await api("/sync", {
      token: admin.token,
      deviceId: "dadmin",
      label: "جهاز",
      cursor: 0,
      changes,
    });
    assert.ok(JSON.stringify(changes).length > 2 << 20);
    assert.equal(push.status, 200, JSON.stringify(push.body).slice(0, 200));
    const tooLarge = await api("/sync", "x".repeat(18 << 20));
    assert.equal(tooLarge.status, 413);
    assert.equal(tooLarge.headers["access-control-allow-origin"], "*");
    // The server's own answers carry the header once, not twice.
    assert.equal(push.headers["access-control-allow-origin"], "*");
  },
);

test(
  "a sync waiting for news gets it through the proxy; metrics stay on this machine",
  { skip },
  async () => {
    const { admin } = await serviceWithRoles(server);
    const { rev } = await sync(server, admin.token, "dadmin");
    const waiting = api("/sync", {
      token: admin.token,
      deviceId: "dadmin",
      label: "جهاز",
      cursor: rev,
      changes: [],
      wait: 20,
    });
    await waitFor(
      async () =>
        /torvane_waiting_polls [1-9]/.test(await (await fetch(server.base + "/metrics")).text()),
      10000,
      "the sync waits",
    );
    await sync(server, admin.token, "dwriter", [
      { coll: "members", rid: "mnews", data: { id: "mnews", name: "خبر", classId: "" } },
    ]);
    const answered = await waiting;
    assert.equal(answered.status, 200);
    assert.deepEqual(
      answered.body.changes.map((row) => row.rid),
      ["mnews"],
    );
    assert.equal((await request("/metrics")).status, 404);
    const conf = fs.readFileSync(path.join(ROOT, "deploy/nginx-torvane.conf"), "utf8");
    assert.ok(
      Number(conf.match(/proxy_read_timeout (\d+)s/)[1]) > 25,
      "nginx waits longer than a sync may",
    );
  },
);
