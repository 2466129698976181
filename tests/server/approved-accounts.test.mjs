// An approved join request makes an account tied to the servant record of the same person, or to
// one made for it; the leader's account list shows each account's devices and their last sync.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync, pullAll, uniqueId } from "./harness.mjs";

async function approve(server, svc, fields) {
  const asked = await ok(server, "/register", {
    code: svc.code,
    classId: svc.classes.a.id,
    pin: "4321",
    ...fields,
  });
  const listed = await ok(server, "/requests/list", { token: svc.admin.token });
  const request = listed.requests.find((r) => r.id === asked.requestId);
  const decided = await ok(server, "/requests/decide", {
    token: svc.admin.token,
    requestId: request.id,
    approve: true,
  });
  return decided.account;
}

test("approval links the servant record of the same person, by phone then by name, or makes one", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const svc = await serviceWithRoles(server);
  const byPhone = { id: uniqueId("sv"), name: "مارينا سمير", phone: "+20 100 123 4567" };
  const byName = { id: uniqueId("sv"), name: "بيشوي", phone: "" };
  await sync(
    server,
    svc.admin.token,
    "d-lead",
    [byPhone, byName].map((data) => ({ coll: "servants", rid: data.id, data })),
  );
  const cases = [
    {
      what: "the same phone, written otherwise",
      fields: { name: "مارينا", phone: "01001234567" },
      servant: byPhone.id,
    },
    { what: "the same name", fields: { name: " بيشوي ", phone: "" }, servant: byName.id },
    { what: "nobody like him", fields: { name: "غريب", phone: "01999999999" }, servant: null },
  ];
  const { state } = await pullAll(server, svc.admin.token, "d-view");
  const before = [...state.keys()].filter((k) => k.startsWith("servants/")).length;
  for (const each of cases) {
    const account = await approve(server, svc, each.fields);
    const listed = await ok(server, "/account/list", { token: svc.admin.token });
    const servantId = listed.accounts.find((a) => a.id === account.id).servantId;
    if (each.servant) assert.equal(servantId, each.servant, each.what);
    else {
      assert.equal(servantId, `sv${account.id}`, "an id derived from the account");
      const { state: after } = await pullAll(server, svc.admin.token, "d-view2");
      const made = after.get(`servants/${servantId}`);
      assert.equal(made.data.name, "غريب");
      assert.equal(made.data.phone, "01999999999");
      assert.equal(made.data.classId, svc.classes.a.id);
      assert.equal([...after.keys()].filter((k) => k.startsWith("servants/")).length, before + 1);
    }
  }
});

test("the account list shows each account's devices with their last sync", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const svc = await serviceWithRoles(server);
  await sync(server, svc.servant.token, "d-phone", [], 0, "أندرويد · ab12");
  const listed = await ok(server, "/account/list", { token: svc.admin.token });
  const servant = listed.accounts.find((a) => a.id === svc.servant.account.id);
  assert.equal(servant.devices.length, 1);
  assert.equal(servant.devices[0].label, "أندرويد · ab12");
  assert.ok(servant.devices[0].lastSeen > 0);
  assert.deepEqual(listed.accounts.find((a) => a.id === svc.stage.account.id).devices, []);
});

test("the leader signs one lost device of an account out; its other devices go on", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const svc = await serviceWithRoles(server);
  const on = async (deviceId) => {
    const answer = await ok(server, "/login", {
      code: svc.code,
      accountId: svc.servant.account.id,
      pin: svc.servant.pin,
      deviceId,
    });
    await sync(server, answer.token, deviceId);
    return answer;
  };
  const lost = await on("d-lost");
  const kept = await on("d-kept");
  await refused(
    server,
    "/device/revoke",
    { token: svc.servant.token, accountId: svc.servant.account.id, deviceId: "d-kept" },
    "forbidden",
  );
  await ok(server, "/device/revoke", {
    token: svc.admin.token,
    accountId: svc.servant.account.id,
    deviceId: "d-lost",
  });
  await refused(server, "/sync", { token: lost.token, deviceId: "d-lost" }, "bad_token");
  await sync(server, kept.token, "d-kept");
  const listed = await ok(server, "/account/list", { token: svc.admin.token });
  const devices = listed.accounts.find((a) => a.id === svc.servant.account.id).devices;
  assert.deepEqual(
    devices.map((d) => d.deviceId),
    ["d-kept"],
  );
  // Its device key proves nothing any more.
  const stranger = await server.call("/login", {
    code: svc.code,
    accountId: svc.servant.account.id,
    pin: svc.servant.pin,
    deviceKey: lost.deviceKey,
  });
  assert.notEqual(stranger.body.deviceKey, lost.deviceKey);
});
