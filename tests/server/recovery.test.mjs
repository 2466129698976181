// A leader who forgot his PIN sets a new one with the service's recovery PIN, the one given at
// creation; his other sessions end as with any changed PIN.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync } from "./harness.mjs";

test("the recovery PIN sets a forgotten leader PIN, ends his other sessions, and serves leaders only", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const svc = await serviceWithRoles(server);
  const ask = (accountId, adminPin) => ({
    code: svc.code,
    accountId,
    adminPin,
    pin: "97531",
  });
  await refused(server, "/recover", ask(svc.admin.account.id, "0000"), "bad_admin_pin");
  await refused(server, "/recover", ask(svc.servant.account.id, "2468"), "no_account");
  const recovered = await ok(server, "/recover", ask(svc.admin.account.id, "2468"));
  assert.equal(recovered.account.id, svc.admin.account.id);
  await sync(server, recovered.token, "d-new");
  await refused(server, "/sync", { token: svc.admin.token, deviceId: "d-old" }, "pin_changed");
  await refused(
    server,
    "/login",
    { code: svc.code, accountId: svc.admin.account.id, pin: "2468" },
    "bad_pin",
  );
  await ok(server, "/login", { code: svc.code, accountId: svc.admin.account.id, pin: "97531" });
});

describe("the leader sets a new recovery PIN", () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server.stop());
  const recoverBody = (svc, adminPin) => ({
    code: svc.code,
    accountId: svc.admin.account.id,
    adminPin,
    pin: "97531",
  });
  const change = (token, adminPin, pin, extra = {}) =>
    server.call("/church/recovery-pin", { token, adminPin, pin, ...extra });
  const recover = (svc, adminPin, extra = {}) =>
    server.call("/recover", { ...recoverBody(svc, adminPin), ...extra });

  test("with the current one; the old one stops recovering and the new one recovers", async () => {
    const svc = await serviceWithRoles(server);
    await ok(server, "/church/recovery-pin", {
      token: svc.admin.token,
      adminPin: "2468",
      pin: "8080",
    });
    await refused(server, "/recover", recoverBody(svc, "2468"), "bad_admin_pin");
    const recovered = await ok(server, "/recover", recoverBody(svc, "8080"));
    assert.equal(recovered.account.id, svc.admin.account.id);
    // The leader's own PIN is not the recovery PIN.
    await ok(server, "/login", { code: svc.code, accountId: svc.admin.account.id, pin: "97531" });
  });

  test("refused to a wrong current PIN, to other roles and for a PIN that is no PIN", async () => {
    const svc = await serviceWithRoles(server);
    const cases = [
      {
        what: "a wrong current PIN",
        token: svc.admin.token,
        adminPin: "0000",
        pin: "8080",
        error: "bad_admin_pin",
      },
      {
        what: "a stage leader",
        token: svc.stage.token,
        adminPin: "2468",
        pin: "8080",
        error: "forbidden",
      },
      {
        what: "a servant",
        token: svc.servant.token,
        adminPin: "2468",
        pin: "8080",
        error: "forbidden",
      },
      { what: "no session", token: "tok_none", adminPin: "2468", pin: "8080", error: "bad_token" },
      {
        what: "a new PIN of letters",
        token: svc.admin.token,
        adminPin: "2468",
        pin: "abcd",
        error: "bad_request",
      },
      {
        what: "a new PIN too short",
        token: svc.admin.token,
        adminPin: "2468",
        pin: "123",
        error: "bad_request",
      },
    ];
    for (const each of cases) {
      const { status, body } = await change(each.token, each.adminPin, each.pin);
      assert.equal(body.error, each.error, `${each.what}: got ${JSON.stringify(body)}`);
      assert.ok(status >= 400 && status < 500, each.what);
    }
    // None of them changed it.
    await ok(server, "/recover", recoverBody(svc, "2468"));
  });

  test("wrong current PINs spend the service's recovery budget, and wrong recoveries spend it too", async () => {
    const svc = await serviceWithRoles(server);
    const { deviceKey } = await ok(server, "/login", {
      code: svc.code,
      accountId: svc.admin.account.id,
      pin: "2468",
    });
    for (let i = 0; i < 5; i += 1) {
      assert.equal((await change(svc.admin.token, "0000", "8080")).body.error, "bad_admin_pin");
      assert.equal((await recover(svc, "1111")).body.error, "bad_admin_pin");
    }
    const spent = await change(svc.admin.token, "2468", "8080");
    assert.equal(spent.body.error, "too_many_tries");
    assert.equal(spent.status, 429);
    assert.equal((await recover(svc, "2468")).body.error, "too_many_tries");
    // The leader's own device spends a budget of its own, as at a recovery.
    await ok(server, "/church/recovery-pin", {
      token: svc.admin.token,
      adminPin: "2468",
      pin: "8080",
      deviceKey,
    });
    const own = await recover(svc, "8080", { deviceKey });
    assert.equal(own.body.ok, true, JSON.stringify(own.body));
  });
});
