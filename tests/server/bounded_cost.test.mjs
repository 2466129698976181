// Every request costs work bounded by what it carries: bodies are read within limits, records and
// answers have a size limit, and creations, join requests and PIN hashes are limited.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, sync, pullAll, serviceWithRoles } from "./harness.mjs";

const from = (address) => ({ "x-forwarded-for": address });

describe("reading a body", () => {
  let server;
  before(async () => {
    server = await startServer({
      args: [
        "--threads",
        "4",
        ...["--json-members", "100", "--json-elements", "1000", "--json-text", "2000"],
      ],
    });
  });
  after(async () => {
    await server.stop();
  });

  test("a body over a limit of its shape is refused as a bad request before anything else", async () => {
    const keys = (count) =>
      Object.fromEntries(Array.from({ length: count }, (_, i) => [`k${i}`, i]));
    const cases = [
      { name: "an object of too many members", body: { token: "x", data: keys(101) } },
      { name: "a list of too many elements", body: { token: "x", changes: Array(1001).fill(0) } },
      { name: "a text too long", body: { token: "x".repeat(2001) } },
      { name: "a member name too long", body: { token: "x", ["k".repeat(2001)]: 1 } },
      {
        name: "nesting too deep",
        body: `{"token":"x","k":${"[".repeat(40)}${"]".repeat(40)}}`,
      },
    ];
    for (const c of cases) {
      const { status, body } = await server.call("/sync", c.body);
      assert.equal(status, 400, c.name);
      assert.equal(body.error, "bad_request", c.name);
    }
    const within = await server.call("/sync", { token: "x", data: keys(100) });
    assert.equal(within.body.error, "bad_token", "at the limit the body is read");
  });

  test("a record keeps its members in pushed order; a repeated name keeps its place and its last value", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const names = Array.from({ length: 90 }, (_, i) => `f${(i * 37) % 90}`);
    const data = `{"id":"m1",${names.map((n) => `"${n}":1`).join(",")},"f5":"last"}`;
    const body = `{"token":"${created.token}","deviceId":"d","cursor":0,"changes":[{"coll":"members","rid":"m1","data":${data}}]}`;
    const pushed = await server.call("/sync", body);
    assert.equal(pushed.body.rejected, 0);
    const { state } = await pullAll(server, created.token, "d2");
    const back = state.get("members/m1").data;
    assert.deepEqual(Object.keys(back), ["id", ...names]);
    assert.equal(back.f5, "last");
  });
});

describe("record and answer sizes", () => {
  let server;
  before(async () => {
    server = await startServer({
      args: ["--threads", "4", "--record-bytes", "5000", "--answer-bytes", "20000"],
    });
  });
  after(async () => {
    await server.stop();
  });

  test("a record over the size limit is refused and counted alone; the rest of the push is taken", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const row = (id, notes) => ({ coll: "members", rid: id, data: { id, name: "n", notes } });
    const pushed = await sync(server, created.token, "d1", [
      row("m-small", "x".repeat(100)),
      row("m-large", "x".repeat(6000)),
      row("m-edge", "x".repeat(4900)),
    ]);
    assert.equal(pushed.rejected, 1);
    const { state } = await pullAll(server, created.token, "d2");
    assert.deepEqual([...state.keys()].sort(), ["members/m-edge", "members/m-small"]);
  });

  test("an answer ends at the byte limit and says more; the next pages bring the rest", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const rows = Array.from({ length: 20 }, (_, i) => ({
      coll: "members",
      rid: `m${i}`,
      data: { id: `m${i}`, notes: "x".repeat(4000) },
    }));
    await sync(server, created.token, "d1", rows);
    let cursor = 0;
    let pages = 0;
    const seen = [];
    for (;;) {
      const page = await sync(server, created.token, "d2", [], cursor);
      pages += 1;
      assert.ok(page.changes.length <= 5, `page of ${page.changes.length} rows`);
      seen.push(...page.changes.map((change) => change.rid));
      cursor = page.rev;
      if (!page.more) break;
    }
    assert.ok(pages >= 4, `${pages} pages`);
    assert.deepEqual(
      seen,
      rows.map((row) => row.rid),
    );
  });
});

test("services made from one address are limited in the window; another address may still make one", async () => {
  const server = await startServer({
    args: ["--threads", "4", "--trust-proxy", "--new-per-address", "3"],
  });
  try {
    const make = (address) =>
      server.call("/new", { name: "x", adminName: "x", pin: "1234" }, from(address));
    for (let i = 0; i < 3; i += 1) assert.equal((await make("10.20.0.1")).body.ok, true);
    const { status, body } = await make("10.20.0.1");
    assert.equal(status, 429);
    assert.equal(body.error, "too_many_tries");
    assert.equal((await make("10.20.0.2")).body.ok, true);
  } finally {
    await server.stop();
  }
});

describe("limits on slow work", () => {
  let server;
  before(async () => {
    server = await startServer({
      args: [
        ...["--threads", "8", "--trust-proxy", "--hash-threads", "1", "--hash-queue", "0"],
        ...["--register-per-address", "2", "--pending-per-service", "3"],
      ],
    });
  });
  after(async () => {
    await server.stop();
  });

  test("join requests are limited per address and per service while they wait", async () => {
    const svc = await serviceWithRoles(server);
    const register = (i, address) =>
      server.call(
        "/register",
        {
          code: svc.code,
          name: `طالب ${i}`,
          phone: `0100${i}`,
          classId: svc.classes.a.id,
          pin: "1234",
        },
        from(address),
      );
    const requests = [];
    for (let i = 0; i < 3; i += 1) {
      const { body } = await register(i, `10.21.0.${i + 1}`);
      assert.equal(body.ok, true, JSON.stringify(body));
      requests.push(body);
    }
    const full = await register(9, "10.21.1.1");
    assert.equal(full.body.error, "too_many_tries", "a service holds three waiting requests");
    await ok(server, "/requests/decide", {
      token: svc.admin.token,
      requestId: requests[0].requestId,
      approve: false,
    });
    assert.equal((await register(9, "10.21.1.1")).body.ok, true, "a decided request frees a place");
    const leader = await ok(server, "/requests/list", { token: svc.admin.token });
    assert.equal(leader.pending, 3);

    const other = await serviceWithRoles(server);
    for (let i = 0; i < 3; i += 1) {
      const { body } = await server.call(
        "/register",
        {
          code: other.code,
          name: `x${i}`,
          phone: `0111${i}`,
          classId: other.classes.a.id,
          pin: "1234",
        },
        from("10.21.2.1"),
      );
      if (i < 2) assert.equal(body.ok, true, JSON.stringify(body));
      else assert.equal(body.error, "too_many_tries", "a third request from one address");
    }
  });

  test("wrong request secrets count as missed look-ups of the address", async () => {
    const svc = await serviceWithRoles(server);
    const request = await ok(
      server,
      "/register",
      { code: svc.code, name: "طالب", phone: "0122", classId: svc.classes.a.id, pin: "1234" },
      from("10.22.0.1"),
    );
    for (let i = 0; i < 30; i += 1) {
      const { body } = await server.call(
        "/register/status",
        { requestId: request.requestId, reqToken: `wrong${i}` },
        from("10.22.0.2"),
      );
      assert.equal(body.error, "request_not_found");
    }
    const locked = await server.call(
      "/register/status",
      { requestId: request.requestId, reqToken: request.reqToken },
      from("10.22.0.2"),
    );
    assert.equal(locked.body.error, "too_many_tries");
    const owner = await ok(
      server,
      "/register/status",
      { requestId: request.requestId, reqToken: request.reqToken },
      from("10.22.0.3"),
    );
    assert.equal(owner.status, "pending");
  });

  test("PIN hashes beyond the hashing places are answered busy at once, and the rest succeed", async () => {
    const svc = await serviceWithRoles(server);
    const answers = await Promise.all(
      Array.from({ length: 16 }, (_, i) =>
        server.call(
          "/login",
          { code: svc.code, accountId: svc.stage.account.id, pin: svc.stage.pin },
          from(`10.23.0.${i + 1}`),
        ),
      ),
    );
    const busy = answers.filter((a) => a.body.error === "busy");
    const done = answers.filter((a) => a.body.ok === true);
    assert.ok(busy.length > 0, "some were refused");
    assert.ok(done.length > 0, "some were served");
    assert.equal(busy.length + done.length, 16);
    for (const answer of busy) {
      assert.equal(answer.status, 503);
      assert.equal(answer.headers.get("retry-after"), "5");
    }
    const later = await ok(server, "/login", {
      code: svc.code,
      accountId: svc.stage.account.id,
      pin: svc.stage.pin,
    });
    assert.ok(later.token, "a busy answer was not counted as a failure");
  });
});
