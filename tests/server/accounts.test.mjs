// Creating and claiming a service, listing its accounts, logging in, and join requests.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync, uniqueId } from "./harness.mjs";

describe("service code, accounts and login", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "4"] });
  });
  after(async () => {
    await server.stop();
  });

  test("/new makes a code, its leader and a working token", async () => {
    const created = await ok(server, "/new", {
      name: "  كنيسة مار مرقس ",
      adminName: " مينا ",
      pin: "4321",
    });
    assert.match(created.code, /^[A-Z0-9]{8}$/);
    assert.equal(created.name, "كنيسة مار مرقس");
    assert.deepEqual(created.account, {
      id: created.account.id,
      name: "مينا",
      role: "admin",
      stage: "",
      classes: [],
    });
    assert.match(created.token, /^[0-9a-f]{64}$/);
    const first = await sync(server, created.token, "d1");
    assert.equal(first.church.code, created.code);
    assert.equal(first.account.role, "admin");
    const other = await ok(server, "/new", { name: "", adminName: "x", pin: "12345678" });
    assert.notEqual(other.code, created.code);
    assert.equal(other.name, "نوريفا", "an empty name takes the default");
  });

  test("/new refuses bad input without writing", async () => {
    for (const body of [
      { adminName: "x", pin: "123" },
      { adminName: "", pin: "1234" },
      { adminName: "x", pin: "12a4" },
      { adminName: "x", pin: "123456789" },
      { adminName: 7, pin: "1234" },
      { adminName: "x", pin: 1234 },
    ]) {
      await refused(server, "/new", body, "bad_request");
    }
  });

  test("/accounts lists active accounts by code, in any case and with separators", async () => {
    const { code, admin, servant } = await serviceWithRoles(server);
    const listed = await ok(server, "/accounts", {
      code: code.slice(0, 4).toLowerCase() + "-" + code.slice(4),
    });
    assert.equal(listed.church.code, code);
    assert.deepEqual(
      listed.accounts.map((a) => a.id),
      [admin.account.id, servant.account.id, listed.accounts[2].id],
    );
    assert.deepEqual(Object.keys(listed.accounts[1]).sort(), [
      "classes",
      "id",
      "name",
      "role",
      "stage",
    ]);
    await ok(server, "/account/delete", { token: admin.token, accountId: servant.account.id });
    const after = await ok(server, "/accounts", { code });
    assert.ok(
      !after.accounts.some((a) => a.id === servant.account.id),
      "a stopped account is not listed",
    );
    await refused(server, "/accounts", { code: "ZZZZ0000" }, "code_not_found");
    await refused(server, "/accounts", {}, "bad_request");
  });

  test("/login checks the PIN and refuses unknown accounts", async () => {
    const { code, admin, servant } = await serviceWithRoles(server);
    const login = await ok(server, "/login", {
      code,
      accountId: servant.account.id,
      pin: servant.pin,
    });
    assert.notEqual(login.token, servant.token, "every login gets a fresh token");
    assert.deepEqual(login.account.classes, servant.account.classes);
    await refused(
      server,
      "/login",
      { code, accountId: servant.account.id, pin: "0000" },
      "bad_pin",
    );
    await refused(server, "/login", { code, accountId: "a-nobody", pin: "1357" }, "no_account");
    const elsewhere = await ok(server, "/new", { name: "أخرى", adminName: "x", pin: "1111" });
    await refused(
      server,
      "/login",
      { code: elsewhere.code, accountId: servant.account.id, pin: servant.pin },
      "no_account",
    );
    await refused(
      server,
      "/login",
      { code: "ZZZZ0000", accountId: admin.account.id, pin: "2468" },
      "code_not_found",
    );
    await ok(server, "/account/delete", { token: admin.token, accountId: servant.account.id });
    await refused(
      server,
      "/login",
      { code, accountId: servant.account.id, pin: servant.pin },
      "no_account",
    );
  });

  test("/claim makes the first leader of a service without active accounts", async () => {
    const created = await ok(server, "/new", { name: "قديمة", adminName: "الأول", pin: "5555" });
    await refused(
      server,
      "/claim",
      { code: created.code, name: "ثاني", pin: "5555", adminPin: "5555" },
      "already_claimed",
    );
    server.database.sql(`UPDATE accounts SET active = 0 WHERE id = '${created.account.id}'`);
    await refused(
      server,
      "/claim",
      { code: created.code, name: "ثاني", pin: "6666", adminPin: "1234" },
      "bad_admin_pin",
    );
    await refused(
      server,
      "/claim",
      { code: "ZZZZ0000", name: "ثاني", pin: "6666", adminPin: "5555" },
      "code_not_found",
    );
    await refused(
      server,
      "/claim",
      { code: created.code, name: "", pin: "6666", adminPin: "5555" },
      "bad_request",
    );
    const claimed = await ok(server, "/claim", {
      code: created.code,
      name: "ثاني",
      pin: "6666",
      adminPin: "5555",
    });
    assert.equal(claimed.church.code, created.code);
    assert.equal(claimed.account.role, "admin");
    assert.equal(claimed.account.name, "ثاني");
    await ok(server, "/login", { code: created.code, accountId: claimed.account.id, pin: "6666" });
    await refused(
      server,
      "/claim",
      { code: created.code, name: "ثالث", pin: "7777", adminPin: "5555" },
      "already_claimed",
    );
  });

  test("/claim of a service without a recovery PIN is legacy_no_pin", async () => {
    const created = await ok(server, "/new", { name: "قديمة جدا", adminName: "x", pin: "5555" });
    server.database.sql(`UPDATE accounts SET active = 0 WHERE id = '${created.account.id}'`);
    server.database.sql(`UPDATE churches SET recovery_hash = NULL WHERE code = '${created.code}'`);
    await refused(
      server,
      "/claim",
      { code: created.code, name: "y", pin: "5555", adminPin: "5555" },
      "legacy_no_pin",
    );
  });

  test("/claim is limited to ten wrong recovery PINs per service", async () => {
    const created = await ok(server, "/new", { name: "محمية", adminName: "x", pin: "8080" });
    server.database.sql(`UPDATE accounts SET active = 0 WHERE id = '${created.account.id}'`);
    for (let i = 0; i < 10; i += 1) {
      await refused(
        server,
        "/claim",
        { code: created.code, name: "y", pin: "1111", adminPin: String(1000 + i) },
        "bad_admin_pin",
      );
    }
    await refused(
      server,
      "/claim",
      { code: created.code, name: "y", pin: "1111", adminPin: "8080" },
      "too_many_tries",
    );
  });

  test("join requests: classes, register, status, list and decide", async () => {
    const { code, admin, servant, classes } = await serviceWithRoles(server);
    const listed = await ok(server, "/classes", { code });
    assert.deepEqual(
      listed.classes.map((c) => c.id).sort(),
      Object.values(classes)
        .map((c) => c.id)
        .sort(),
    );
    assert.deepEqual(
      listed.classes.find((c) => c.id === classes.c.id),
      classes.c,
    );
    await refused(server, "/classes", { code: "ZZZZ0000" }, "code_not_found");

    const base = { code, name: "بيتر", phone: "0100 123 4567", classId: classes.b.id, pin: "9090" };
    await refused(server, "/register", { ...base, code: "ZZZZ0000" }, "code_not_found");
    await refused(server, "/register", { ...base, classId: "cl-none" }, "bad_class");
    await refused(server, "/register", { ...base, pin: "12" }, "bad_request");
    const sent = await ok(server, "/register", base);
    assert.equal(sent.church.code, code);
    assert.match(sent.reqToken, /^[0-9a-f]{64}$/);
    await refused(
      server,
      "/register",
      { ...base, name: "بيتر تاني", phone: "01001234567" },
      "already_pending",
    );
    const second = await ok(server, "/register", { ...base, name: "مارك", phone: "0111" });

    assert.equal(
      (await ok(server, "/register/status", { requestId: sent.requestId, reqToken: sent.reqToken }))
        .status,
      "pending",
    );
    await refused(
      server,
      "/register/status",
      { requestId: sent.requestId, reqToken: second.reqToken },
      "request_not_found",
    );
    await refused(
      server,
      "/register/status",
      { requestId: "rq-none", reqToken: sent.reqToken },
      "request_not_found",
    );

    await refused(server, "/requests/list", { token: servant.token }, "forbidden");
    const requests = await ok(server, "/requests/list", { token: admin.token });
    assert.equal(requests.pending, 2);
    const peter = requests.requests.find((r) => r.id === sent.requestId);
    assert.equal(peter.className, classes.b.name);
    assert.equal(peter.stage, classes.b.stage);
    assert.equal(peter.status, "pending");

    await refused(
      server,
      "/requests/decide",
      { token: servant.token, requestId: sent.requestId, approve: true },
      "forbidden",
    );
    await refused(
      server,
      "/requests/decide",
      { token: admin.token, requestId: sent.requestId, approve: "yes" },
      "bad_request",
    );
    await ok(server, "/requests/decide", {
      token: admin.token,
      requestId: sent.requestId,
      approve: true,
    });
    await refused(
      server,
      "/requests/decide",
      { token: admin.token, requestId: sent.requestId, approve: false },
      "already_decided",
    );
    await ok(server, "/requests/decide", {
      token: admin.token,
      requestId: second.requestId,
      approve: false,
    });
    assert.equal(
      (await ok(server, "/register/status", { requestId: sent.requestId, reqToken: sent.reqToken }))
        .status,
      "approved",
    );
    assert.equal(
      (
        await ok(server, "/register/status", {
          requestId: second.requestId,
          reqToken: second.reqToken,
        })
      ).status,
      "rejected",
    );
    assert.equal((await ok(server, "/requests/list", { token: admin.token })).pending, 0);

    const names = await ok(server, "/accounts", { code });
    const made = names.accounts.find((a) => a.name === "بيتر");
    assert.deepEqual(made.classes, [classes.b.id]);
    assert.equal(made.role, "servant");
    assert.ok(!names.accounts.some((a) => a.name === "مارك"));
    const login = await ok(server, "/login", { code, accountId: made.id, pin: "9090" });
    assert.equal(
      login.account.id,
      made.id,
      "the approved account logs in with the PIN of the request",
    );
    await ok(server, "/register", { ...base, classId: classes.a.id }); // decided requests no longer block
  });

  test("a request from another service cannot be decided", async () => {
    const one = await serviceWithRoles(server);
    const two = await serviceWithRoles(server);
    const sent = await ok(server, "/register", {
      code: one.code,
      name: "x",
      phone: uniqueId(""),
      classId: one.classes.a.id,
      pin: "1234",
    });
    await refused(
      server,
      "/requests/decide",
      { token: two.admin.token, requestId: sent.requestId, approve: true },
      "request_not_found",
    );
  });
});
