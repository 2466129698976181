// Lockouts that stay strict against guessing without locking out the people who belong: a device
// that logged in to an account before spends a failed-PIN budget of its own, and a right code with
// its PIN logs in even from an address that mistyped codes too often. Every refusal says when to
// try again.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, serviceWithRoles } from "./harness.mjs";

describe("lockouts", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "4", "--trust-proxy"] });
  });
  after(() => server.stop());
  const from = (address) => ({ "x-forwarded-for": `10.9.9.9, ${address}` });
  const login = (svc, account, pin, address, extra = {}) =>
    server.call("/login", { code: svc.code, accountId: account.id, pin, ...extra }, from(address));

  test("ten wrong PINs elsewhere do not lock out a device that logged in before; its own ten do", async () => {
    const svc = await serviceWithRoles(server);
    const leader = svc.admin.account;
    const first = await login(svc, leader, "2468", "10.4.0.1");
    assert.equal(first.body.ok, true);
    const deviceKey = first.body.deviceKey;
    assert.equal(typeof deviceKey, "string");
    // Someone who knows the leader's name and the code guesses from several addresses.
    for (let i = 0; i < 10; i += 1)
      assert.equal((await login(svc, leader, "0000", `10.4.1.${i}`)).body.error, "bad_pin");
    const stranger = await login(svc, leader, "2468", "10.4.2.1");
    assert.equal(stranger.body.error, "too_many_tries", "a device never seen is refused");
    assert.equal(stranger.body.retryAfter, 3600, "and told when to try again");
    const known = await login(svc, leader, "2468", "10.4.0.1", { deviceKey });
    assert.equal(known.body.ok, true, "the leader's own device logs in");
    assert.equal(known.body.deviceKey, deviceKey, "and keeps its key");
    // A key issued to another account proves nothing.
    const borrowed = await login(svc, svc.servant.account, svc.servant.pin, "10.4.0.1", {
      deviceKey,
    });
    assert.equal(borrowed.body.ok, true);
    assert.notEqual(borrowed.body.deviceKey, deviceKey);
    for (let i = 0; i < 10; i += 1)
      assert.equal(
        (await login(svc, leader, "1111", "10.4.0.1", { deviceKey })).body.error,
        "bad_pin",
      );
    const spent = await login(svc, leader, "2468", "10.4.0.1", { deviceKey });
    assert.equal(spent.body.error, "too_many_tries", "the device's own budget is as strict");
  });

  test("ten wrong recovery PINs from one address do not lock out the leader's recovery on his own device", async () => {
    const svc = await serviceWithRoles(server);
    const leader = svc.admin.account;
    const { deviceKey } = (await login(svc, leader, "2468", "10.6.0.1")).body;
    const recover = (adminPin, address, extra = {}) =>
      server.call(
        "/recover",
        { code: svc.code, accountId: leader.id, pin: "8642", adminPin, ...extra },
        from(address),
      );
    for (let i = 0; i < 10; i += 1)
      assert.equal((await recover("0000", "10.6.1.1")).body.error, "bad_admin_pin");
    const stranger = await recover("2468", "10.6.2.1");
    assert.equal(stranger.body.error, "too_many_tries", "a device never seen is refused");
    const own = await recover("2468", "10.6.0.1", { deviceKey });
    assert.equal(own.body.ok, true, "the leader's own device recovers");
    for (let i = 0; i < 10; i += 1)
      assert.equal(
        (await recover("0000", "10.6.0.1", { deviceKey: own.body.deviceKey })).body.error,
        "bad_admin_pin",
      );
    const spent = await recover("2468", "10.6.0.1", { deviceKey: own.body.deviceKey });
    assert.equal(spent.body.error, "too_many_tries", "the device's own budget is as strict");
  });

  test("thirty mistyped codes from one address never refuse a login with a right code and PIN", async () => {
    const svc = await serviceWithRoles(server);
    const address = "10.5.0.1";
    for (let i = 0; i < 30; i += 1) {
      const { body } = await server.call(
        "/accounts",
        { code: `QQQQ${String(i).padStart(4, "0")}` },
        from(address),
      );
      assert.equal(body.error, "code_not_found");
    }
    const cases = [
      { what: "a wrong code", code: "QQQQ9999", pin: svc.stage.pin, error: "too_many_tries" },
      {
        what: "a right code with a wrong PIN",
        code: svc.code,
        pin: "0000",
        error: "too_many_tries",
      },
      { what: "a right code and PIN", code: svc.code, pin: svc.stage.pin, error: undefined },
    ];
    for (const each of cases) {
      const { body } = await server.call(
        "/login",
        { code: each.code, accountId: svc.stage.account.id, pin: each.pin },
        from(address),
      );
      assert.equal(body.error, each.error, each.what);
      if (each.error) assert.equal(body.retryAfter, 3600, each.what);
    }
    await ok(server, "/accounts", { code: svc.code });
  });
});
