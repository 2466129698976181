// Signing a device out ends every session on it. Each token serves one device: the one it was issued
// to, or, when its call named none (an older client, a service made or recovered without one), the
// first it syncs on. A token used under another device id is refused, and a client that never names
// a device syncs as a device the server names for its token, which the leader sees and can sign out.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, serviceWithRoles } from "./harness.mjs";

describe("revocation", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "4"] });
  });
  after(() => server.stop());

  // A pull with the token, under a device id or (null) none; yields status, error and reason.
  const pull = async (token, deviceId) => {
    const body = { token, cursor: 0, changes: [] };
    if (deviceId !== null) body.deviceId = deviceId;
    const { status, body: answer } = await server.call("/sync", body);
    return [status, answer.error, answer.reason];
  };
  const fine = [200, undefined, undefined];
  const revoked = [401, "bad_token", "revoked"];

  // A second session of the leader, on a device of its own, that signs the other one out.
  const leaderElsewhere = (code, accountId) =>
    ok(server, "/login", { code, accountId, pin: "2468", deviceId: "dleader-elsewhere" });

  const devicesOf = async (leaderToken, accountId) => {
    const { accounts } = await ok(server, "/account/list", { token: leaderToken });
    return accounts.find((each) => each.id === accountId).devices.map((each) => each.deviceId);
  };

  const revoke = (leaderToken, accountId, deviceId) =>
    ok(server, "/device/revoke", { token: leaderToken, accountId, deviceId });

  const starts = [
    {
      what: "a service made without a device id",
      start: async () => {
        const made = await ok(server, "/new", { name: "كنيسة", adminName: "الأمين", pin: "2468" });
        return { token: made.token, code: made.code, accountId: made.account.id };
      },
    },
    {
      what: "a leader's recovery without a device id",
      start: async () => {
        const svc = await serviceWithRoles(server);
        const recovered = await ok(server, "/recover", {
          code: svc.code,
          accountId: svc.admin.account.id,
          pin: "2468",
          adminPin: "2468",
        });
        return { token: recovered.token, code: svc.code, accountId: svc.admin.account.id };
      },
    },
    {
      what: "a login without a device id",
      start: async () => {
        const svc = await serviceWithRoles(server);
        const login = await ok(server, "/login", {
          code: svc.code,
          accountId: svc.admin.account.id,
          pin: "2468",
        });
        return { token: login.token, code: svc.code, accountId: svc.admin.account.id };
      },
    },
  ];

  for (const each of starts) {
    test(`${each.what} gives a token bound to the first device it syncs on, which a sign-out ends`, async () => {
      const started = await each.start();
      assert.deepEqual(await pull(started.token, "dfirst"), fine);
      assert.deepEqual(await pull(started.token, "dsecond"), [401, "bad_token", undefined]);
      const leader = await leaderElsewhere(started.code, started.accountId);
      assert.ok((await devicesOf(leader.token, started.accountId)).includes("dfirst"));
      await revoke(leader.token, started.accountId, "dfirst");
      assert.deepEqual(await pull(started.token, "dfirst"), revoked, "on its device");
      assert.deepEqual(await pull(started.token, null), revoked, "naming no device");
      assert.ok(!(await devicesOf(leader.token, started.accountId)).includes("dfirst"));
      assert.deepEqual(
        await pull(leader.token, "dleader-elsewhere"),
        fine,
        "the other session goes on",
      );
    });
  }

  test("a token that syncs under another device id than it logged in with is refused, and its own device's sign-out ends it", async () => {
    const svc = await serviceWithRoles(server);
    const accountId = svc.servant.account.id;
    const phone = await ok(server, "/login", {
      code: svc.code,
      accountId,
      pin: svc.servant.pin,
      deviceId: "dphone",
    });
    assert.deepEqual(await pull(phone.token, "dcopy"), [401, "bad_token", undefined]);
    assert.deepEqual(await pull(phone.token, "dphone"), fine);
    const devices = await devicesOf(svc.admin.token, accountId);
    assert.ok(devices.includes("dphone"));
    assert.ok(!devices.includes("dcopy"), "the refused device left no row behind");
    await revoke(svc.admin.token, accountId, "dphone");
    for (const deviceId of ["dphone", "dcopy", null])
      assert.deepEqual(await pull(phone.token, deviceId), revoked, `under ${deviceId}`);
    assert.ok(
      !(await devicesOf(svc.admin.token, accountId)).includes("dphone"),
      "and it stays gone",
    );
  });

  test("an older client that never names a device keeps syncing, shows as a device, and is signed out", async () => {
    const svc = await serviceWithRoles(server);
    const accountId = svc.stage.account.id;
    const before = await devicesOf(svc.admin.token, accountId);
    assert.deepEqual(await pull(svc.stage.token, null), fine);
    assert.deepEqual(await pull(svc.stage.token, null), fine, "again, on the same device");
    const named = (await devicesOf(svc.admin.token, accountId)).filter(
      (id) => !before.includes(id),
    );
    assert.equal(named.length, 1, "its device is listed");
    await revoke(svc.admin.token, accountId, named[0]);
    assert.deepEqual(await pull(svc.stage.token, null), revoked);
  });
});
