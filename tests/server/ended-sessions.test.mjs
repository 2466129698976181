// Sessions that end on the server say why, and a stopped account's unsent work that another
// account brings is that account's own only when both belong to one servant record; otherwise
// the leaders hold it under the stopped account's name. Sessions started by creating or claiming
// a service are the device's own, with its key.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  startServer,
  ok,
  refused,
  serviceWithRoles,
  makeAccount,
  sync,
  uniqueId,
} from "./harness.mjs";

describe("ended sessions", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "4"] });
  });
  after(() => server.stop());

  // A sync on the token's own device (a token serves only the one it syncs on).
  const refusal = async (token) => {
    const { status, body } = await server.call("/sync", { token, cursor: 0, changes: [] });
    return [status, body.error, body.reason];
  };

  test("a refused token names why it ended: a stopped account, a device signed out, or nothing", async () => {
    const svc = await serviceWithRoles(server);
    const onDevice = (who, deviceId) =>
      ok(server, "/login", { code: svc.code, accountId: who.account.id, pin: who.pin, deviceId });
    const phone = await onDevice(svc.servant, "dphone");
    const laptop = await onDevice(svc.servant, "dlaptop");
    const left = await onDevice(svc.stage, "dleft");
    await ok(server, "/device/revoke", {
      token: svc.admin.token,
      accountId: svc.servant.account.id,
      deviceId: "dphone",
    });
    await ok(server, "/leave", { tokens: [left.token] });
    const cases = [
      { what: "a device signed out", token: phone.token, want: [401, "bad_token", "revoked"] },
      { what: "a token that left", token: left.token, want: [401, "bad_token", undefined] },
      {
        what: "the account's other device",
        token: laptop.token,
        want: [200, undefined, undefined],
      },
    ];
    for (const each of cases) assert.deepEqual(await refusal(each.token), each.want, each.what);
    await ok(server, "/account/delete", {
      token: svc.admin.token,
      accountId: svc.servant.account.id,
    });
    for (const token of [laptop.token, phone.token, svc.servant.token])
      assert.deepEqual(await refusal(token), [401, "bad_token", "stopped"]);
    const peers = await server.call("/peers", { token: laptop.token });
    assert.deepEqual([peers.body.error, peers.body.reason], ["bad_token", "stopped"]);
  });

  test("a stopped account's work: the caller's own when both share a servant record, else held under the stopped name", async () => {
    const svc = await serviceWithRoles(server);
    const servantRecord = uniqueId("sv");
    const otherRecord = uniqueId("sv");
    const classId = svc.classes.a.id;
    const stopped = await makeAccount(server, svc.admin, {
      name: "مريم",
      role: "servant",
      classes: classId,
      servantId: servantRecord,
      pin: "1111",
    });
    const member = { id: uniqueId("m"), name: "مارينا", classId };
    const big = { id: uniqueId("m"), name: "x".repeat(17 * 1024), classId };
    const changes = [
      { coll: "members", rid: member.id, data: member },
      { coll: "members", rid: uniqueId("m"), del: true },
      { coll: "members", rid: big.id, data: big },
    ];
    const offer = (token) =>
      ok(server, "/stranded", { token, account: stopped.account.id, changes });

    assert.deepEqual(
      await offer(svc.servant.token),
      { ok: true, active: true },
      "she can still log in",
    );
    await ok(server, "/account/delete", { token: svc.admin.token, accountId: stopped.account.id });
    const again = await makeAccount(server, svc.admin, {
      name: "مريم",
      role: "servant",
      classes: classId,
      servantId: servantRecord,
      pin: "2222",
    });
    assert.deepEqual(await offer(again.token), { ok: true, same: true }, "her new account");

    const other = await makeAccount(server, svc.admin, {
      name: "مرقس",
      role: "servant",
      classes: classId,
      servantId: otherRecord,
      pin: "3333",
    });
    const held = await offer(other.token);
    assert.deepEqual(held.held, [{ coll: "members", rid: member.id }]);
    assert.deepEqual(
      held.dropped.map((row) => row.rid),
      [changes[1].rid, big.id],
      "a deletion and a record too large for the list",
    );
    const leaderView = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "dadmin",
      cursor: 0,
      listsSince: 0,
      changes: [],
    });
    assert.deepEqual(
      leaderView.held.map((h) => [h.coll, h.rid, h.by, h.data.name]),
      [["members", member.id, "مريم", "مارينا"]],
    );
    const pulled = await sync(server, svc.admin.token, "dadmin2");
    assert.equal(
      pulled.changes.some((row) => row.rid === member.id),
      false,
      "nobody pushed it as his own",
    );
    await refused(
      server,
      "/stranded",
      { token: other.token, account: "a-nobody", changes },
      "no_account",
    );
  });

  const starts = [
    {
      what: "creating",
      start: async () => {
        const made = await ok(server, "/new", {
          name: "خدمة",
          adminName: "الأمين",
          pin: "2468",
          deviceId: "dmaker",
        });
        return { ...made, code: made.code };
      },
    },
    {
      what: "claiming",
      start: async () => {
        const made = await ok(server, "/new", { name: "خدمة", adminName: "الأول", pin: "2468" });
        server.database.sql(`UPDATE accounts SET active = 0 WHERE id = '${made.account.id}'`);
        const claimed = await ok(server, "/claim", {
          code: made.code,
          name: "الأمين",
          pin: "2468",
          adminPin: "2468",
          deviceId: "dmaker",
        });
        return { ...claimed, code: made.code };
      },
    },
  ];

  for (const each of starts) {
    test(`${each.what} a service gives the device its key and a session of that device`, async () => {
      const started = await each.start();
      assert.equal(typeof started.deviceKey, "string");
      const accountId = started.account.id;
      const other = await ok(server, "/login", {
        code: started.code,
        accountId,
        pin: "2468",
        deviceId: "dother",
      });
      for (let i = 0; i < 12; i += 1)
        await server.call("/login", { code: started.code, accountId, pin: "0000" });
      const known = await ok(server, "/login", {
        code: started.code,
        accountId,
        pin: "2468",
        deviceKey: started.deviceKey,
        deviceId: "dmaker",
      });
      assert.equal(known.deviceKey, started.deviceKey, "wrong PINs elsewhere do not lock it out");
      await ok(server, "/device/revoke", { token: other.token, accountId, deviceId: "dmaker" });
      assert.deepEqual(await refusal(started.token), [401, "bad_token", "revoked"]);
      assert.deepEqual(await refusal(other.token), [200, undefined, undefined]);
    });
  }
});
