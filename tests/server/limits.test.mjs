// Failed-PIN and look-up limits, bad requests of every kind, CORS, and a clean stop.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { request as httpRequest } from "node:http";
import { sleep, testClock } from "../helpers.mjs";
import {
  startServer,
  newDatabase,
  ok,
  refused,
  serviceWithRoles,
  makeAccount,
  call,
} from "./harness.mjs";

describe("failed PIN limits", () => {
  let server;
  let other;
  let hourly;
  before(async () => {
    // Two processes share one database and one clock, which the test moves past the window.
    const database = newDatabase();
    const clock = testClock();
    server = await startServer({ database, clock, args: ["--threads", "4", "--trust-proxy"] });
    other = await startServer({ database, clock, args: ["--threads", "4", "--trust-proxy"] });
    // Tests of many attempts have a server of their own, whose clock stays within the hour.
    hourly = await startServer({ args: ["--threads", "4", "--trust-proxy"] });
  });
  after(async () => {
    await Promise.all([server.stop(), other.stop(), hourly.stop()]);
  });

  const from = (address) => ({ "x-forwarded-for": `10.9.9.9, ${address}` });

  test("ten failures lock an account for the window, even for the right PIN, across processes", async () => {
    const svc = await serviceWithRoles(server);
    const login = (srv, pin, address = "10.0.0.1") =>
      srv.call("/login", { code: svc.code, accountId: svc.servant.account.id, pin }, from(address));
    for (let i = 0; i < 10; i += 1) {
      const { body } = await login(i % 2 ? other : server, String(7000 + i), `10.0.0.${i + 1}`);
      assert.equal(body.error, "bad_pin", `attempt ${i + 1}`);
    }
    for (const srv of [server, other]) {
      const { status, body } = await login(srv, svc.servant.pin, "10.0.1.1");
      assert.equal(status, 429);
      assert.equal(body.error, "too_many_tries");
    }
    const { body: unrelated } = await server.call(
      "/login",
      { code: svc.code, accountId: svc.stage.account.id, pin: svc.stage.pin },
      from("10.0.0.1"),
    );
    assert.equal(unrelated.ok, true, "other accounts are not locked");
    server.clock.forward(3600 - 60);
    const { body: early } = await login(other, svc.servant.pin, "10.0.1.1");
    assert.equal(early.error, "too_many_tries", "still locked a minute before the hour ends");
    server.clock.forward(61);
    const { body: later } = await login(other, svc.servant.pin, "10.0.1.1");
    assert.equal(later.ok, true, "the right PIN works once the window has passed");
  });

  test("a correct PIN does not count as a failure", async () => {
    const svc = await serviceWithRoles(hourly);
    for (let i = 0; i < 15; i += 1) {
      const { body } = await hourly.call(
        "/login",
        { code: svc.code, accountId: svc.servant.account.id, pin: svc.servant.pin },
        from("10.1.0.1"),
      );
      assert.equal(body.ok, true);
    }
  });

  test("fifty failures from one address lock that address for every account", async () => {
    const svc = await serviceWithRoles(hourly);
    const accounts = [svc.servant, svc.stage];
    for (let i = 0; i < 4; i += 1) {
      accounts.push(
        await makeAccount(hourly, svc.admin, {
          name: `x${i}`,
          role: "servant",
          classes: svc.classes.a.id,
          pin: "1212",
        }),
      );
    }
    let failures = 0;
    for (const account of accounts.slice(0, 5)) {
      for (let i = 0; i < 10; i += 1) {
        const { body } = await hourly.call(
          "/login",
          { code: svc.code, accountId: account.account.id, pin: "0001" },
          from("10.2.0.1"),
        );
        assert.equal(body.error, "bad_pin");
        failures += 1;
      }
    }
    assert.equal(failures, 50);
    const fresh = accounts[5];
    const locked = await hourly.call(
      "/login",
      { code: svc.code, accountId: fresh.account.id, pin: fresh.pin },
      from("10.2.0.1"),
    );
    assert.equal(locked.body.error, "too_many_tries");
    const elsewhere = await hourly.call(
      "/login",
      { code: svc.code, accountId: fresh.account.id, pin: fresh.pin },
      from("10.2.0.2"),
    );
    assert.equal(elsewhere.body.ok, true);
  });

  test("a wrong old PIN counts against the account", async () => {
    const svc = await serviceWithRoles(hourly);
    for (let i = 0; i < 10; i += 1) {
      await refused(
        hourly,
        "/account/pin",
        { token: svc.stage.token, accountId: svc.stage.account.id, oldPin: "0000", pin: "5555" },
        "bad_old_pin",
      );
    }
    await refused(
      hourly,
      "/account/pin",
      {
        token: svc.stage.token,
        accountId: svc.stage.account.id,
        oldPin: svc.stage.pin,
        pin: "5555",
      },
      "too_many_tries",
    );
  });

  test("code look-ups that miss are limited per address", async () => {
    const svc = await serviceWithRoles(hourly);
    for (let i = 0; i < 30; i += 1) {
      const { body } = await hourly.call(
        "/accounts",
        { code: `ZZZZ${String(i).padStart(4, "0")}` },
        from("10.3.0.1"),
      );
      assert.equal(body.error, "code_not_found");
    }
    for (const path of ["/accounts", "/classes"]) {
      const { body } = await hourly.call(path, { code: svc.code }, from("10.3.0.1"));
      assert.equal(body.error, "too_many_tries", path);
    }
    const { body } = await hourly.call(
      "/register",
      { code: svc.code, name: "x", phone: "1", classId: svc.classes.a.id, pin: "1234" },
      from("10.3.0.1"),
    );
    assert.equal(body.error, "too_many_tries");
    assert.equal(
      (await hourly.call("/accounts", { code: svc.code }, from("10.3.0.2"))).body.ok,
      true,
    );
  });
});

describe("the forwarded address counts only with --trust-proxy", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "2"] });
  });
  after(async () => {
    await server.stop();
  });

  test("X-Forwarded-For is ignored without the option", async () => {
    const svc = await serviceWithRoles(server);
    for (let i = 0; i < 30; i += 1) {
      await server.call(
        "/accounts",
        { code: `YYYY${String(i).padStart(4, "0")}` },
        { "x-forwarded-for": `10.4.0.${i}` },
      );
    }
    const { body } = await server.call(
      "/accounts",
      { code: svc.code },
      { "x-forwarded-for": "10.4.1.1" },
    );
    assert.equal(body.error, "too_many_tries", "every call came from 127.0.0.1");
  });
});

function rawPost(port, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      {
        host: "127.0.0.1",
        port,
        path,
        method: "POST",
        headers: { "content-type": "application/json", ...headers },
        timeout: 10000,
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => {
          text += chunk;
        });
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
      },
    );
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end(body);
  });
}

describe("bad requests", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "2", "--max-body", "4096"] });
  });
  after(async () => {
    await server.stop();
  });

  test("every kind of bad input gets a JSON refusal with a 4xx status", async () => {
    const cases = [
      { name: "not JSON", path: "/api/v2/sync", body: "hello", status: 400, error: "bad_request" },
      {
        name: "truncated JSON",
        path: "/api/v2/login",
        body: '{"code":"AB',
        status: 400,
        error: "bad_request",
      },
      {
        name: "a JSON list",
        path: "/api/v2/login",
        body: "[1,2]",
        status: 400,
        error: "bad_request",
      },
      { name: "an empty body", path: "/api/v2/new", body: "", status: 400, error: "bad_request" },
      {
        name: "invalid UTF-8",
        path: "/api/v2/new",
        body: Buffer.from([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0x22, 0x7d]),
        status: 400,
        error: "bad_request",
      },
      {
        name: "wrong types",
        path: "/api/v2/login",
        body: '{"code":1,"accountId":[],"pin":{}}',
        status: 400,
        error: "bad_request",
      },
      {
        name: "missing fields",
        path: "/api/v2/register",
        body: "{}",
        status: 400,
        error: "bad_request",
      },
      {
        name: "an unknown path",
        path: "/api/v2/nothing",
        body: "{}",
        status: 404,
        error: "unknown_operation",
      },
      {
        name: "outside the base path",
        path: "/sync",
        body: "{}",
        status: 404,
        error: "unknown_operation",
      },
      {
        name: "deep nesting",
        path: "/api/v2/sync",
        body: `{"token":"x","changes":[{"coll":"members","rid":"m","data":{"id":"m","x":${"[".repeat(1000)}${"]".repeat(1000)}}}]}`,
        status: 400,
        error: "bad_request",
      },
      {
        name: "an oversized body",
        path: "/api/v2/sync",
        body: JSON.stringify({ pad: "x".repeat(20000) }),
        status: 413,
        error: "body_too_large",
      },
    ];
    for (const c of cases) {
      const answer = await rawPost(server.port, c.path, c.body);
      assert.equal(answer.status, c.status, c.name);
      assert.match(answer.headers["content-type"], /^application\/json/, c.name);
      const body = JSON.parse(answer.text);
      assert.equal(body.ok, false, c.name);
      assert.equal(body.error, c.error, c.name);
    }
    const get = await fetch(`${server.base}/api/v2/sync`);
    assert.equal(get.status, 405);
    assert.equal((await get.json()).error, "method_not_allowed");
    assert.equal(
      (await server.call("/accounts", { code: "QQQQ0000" })).body.error,
      "code_not_found",
      "still serving",
    );
  });

  test("a large push below the limit is taken", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const rows = Array.from({ length: 20 }, (_, i) => ({
      coll: "members",
      rid: `m${i}`,
      data: { id: `m${i}`, name: "n".repeat(50) },
    }));
    const body = JSON.stringify({ token: created.token, deviceId: "d", cursor: 0, changes: rows });
    assert.ok(body.length < 4096);
    const answer = await rawPost(server.port, "/api/v2/sync", body);
    assert.equal(answer.status, 200);
  });

  test("CORS: preflight is answered and answers carry the origin header", async () => {
    const preflight = await fetch(`${server.base}/api/v2/sync`, {
      method: "OPTIONS",
      headers: {
        origin: "http://127.0.0.1:41234",
        "access-control-request-method": "POST",
        "access-control-request-headers": "content-type",
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "*");
    assert.match(preflight.headers.get("access-control-allow-methods"), /POST/);
    assert.match(preflight.headers.get("access-control-allow-headers"), /content-type/i);
    const answer = await call(
      server.base,
      "/accounts",
      { code: "QQQQ0001" },
      { origin: "http://127.0.0.1:41234" },
    );
    assert.equal(answer.headers.get("access-control-allow-origin"), "*");
    assert.equal(answer.headers.get("set-cookie"), null, "no cookies: tokens travel in the body");
  });
});

describe("stopping", () => {
  for (const signal of ["SIGTERM", "SIGINT"]) {
    test(`${signal} finishes the request under way and exits with status 0`, async () => {
      const server = await startServer({ args: ["--threads", "2"] });
      const pending = server.call("/new", { name: "x", adminName: "x", pin: "1234" });
      await sleep(15);
      const exited = new Promise((resolve) =>
        server.child.once("exit", (code, sig) => resolve(sig || code)),
      );
      server.child.kill(signal);
      const answer = await pending;
      assert.equal(answer.body.ok, true, "the request under way was answered");
      const status = await Promise.race([exited, sleep(10000).then(() => "still running")]);
      assert.equal(status, 0);
    });
  }
});
