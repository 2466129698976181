// A leader who forgot his PIN sets a new one with the service's recovery PIN, the one given at
// creation; his other sessions end as with any changed PIN.
import { test } from "node:test";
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
