// Account administration, one's own PIN, and deleting a service.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync } from "./harness.mjs";

describe("account administration", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "4"] });
  });
  after(async () => {
    await server.stop();
  });

  test("/account/list is for the leader and shows every account with servantId and active", async () => {
    const svc = await serviceWithRoles(server);
    for (const role of ["servant", "stage"])
      await refused(server, "/account/list", { token: svc[role].token }, "forbidden");
    await refused(server, "/account/list", { token: "nope" }, "bad_token");
    await ok(server, "/account/delete", {
      token: svc.admin.token,
      accountId: svc.servant.account.id,
    });
    const { accounts } = await ok(server, "/account/list", { token: svc.admin.token });
    assert.equal(accounts.length, 3);
    const stopped = accounts.find((a) => a.id === svc.servant.account.id);
    assert.equal(stopped.active, false);
    assert.deepEqual(Object.keys(stopped).sort(), [
      "active",
      "classes",
      "devices",
      "id",
      "name",
      "role",
      "servantId",
      "stage",
    ]);
    assert.equal(accounts.find((a) => a.id === svc.admin.account.id).active, true);
  });

  test("/account/save creates and changes accounts; an empty PIN keeps the old one", async () => {
    const svc = await serviceWithRoles(server);
    const fields = {
      token: svc.admin.token,
      id: "",
      name: " مريم ",
      role: "servant",
      stage: "أولى",
      classes: svc.classes.c.id,
      servantId: "sv1",
      pin: "2222",
    };
    const created = await ok(server, "/account/save", fields);
    assert.deepEqual(
      { ...created.account, id: "" },
      {
        id: "",
        name: "مريم",
        role: "servant",
        stage: "",
        classes: [svc.classes.c.id],
        servantId: "sv1",
        active: true,
      },
    );
    const id = created.account.id;
    await ok(server, "/account/save", {
      ...fields,
      id,
      role: "stage",
      stage: "تانية",
      classes: "",
      pin: "",
    });
    const login = await ok(server, "/login", { code: svc.code, accountId: id, pin: "2222" });
    assert.equal(login.account.role, "stage");
    assert.equal(login.account.stage, "تانية");
    assert.deepEqual(login.account.classes, []);
    await ok(server, "/account/save", {
      ...fields,
      id,
      classes: [svc.classes.a.id, svc.classes.b.id],
      pin: "3333",
    });
    await refused(server, "/login", { code: svc.code, accountId: id, pin: "2222" }, "bad_pin");
    const relogin = await ok(server, "/login", { code: svc.code, accountId: id, pin: "3333" });
    assert.deepEqual(relogin.account.classes, [svc.classes.a.id, svc.classes.b.id]);
  });

  test("/account/save refuses non-leaders, bad fields and accounts of other services", async () => {
    const svc = await serviceWithRoles(server);
    const other = await serviceWithRoles(server);
    const fields = {
      token: svc.admin.token,
      id: "",
      name: "x",
      role: "servant",
      stage: "",
      classes: "",
      servantId: "",
      pin: "4444",
    };
    await refused(server, "/account/save", { ...fields, token: svc.stage.token }, "forbidden");
    await refused(
      server,
      "/account/save",
      { ...fields, token: svc.servant.token, id: svc.servant.account.id, role: "admin" },
      "forbidden",
    );
    await refused(server, "/account/save", { ...fields, pin: "" }, "bad_request");
    await refused(server, "/account/save", { ...fields, pin: "12" }, "bad_request");
    await refused(server, "/account/save", { ...fields, role: "owner" }, "bad_request");
    await refused(server, "/account/save", { ...fields, name: "   " }, "bad_request");
    await refused(server, "/account/save", { ...fields, classes: [1] }, "bad_request");
    await refused(
      server,
      "/account/save",
      { ...fields, id: svc.servant.account.id, pin: "99" },
      "bad_request",
    );
    await refused(
      server,
      "/account/save",
      { ...fields, id: other.servant.account.id },
      "no_account",
    );
    const { accounts } = await ok(server, "/account/list", { token: svc.admin.token });
    assert.equal(accounts.length, 3, "nothing was created by a refused call");
  });

  test("the last active leader can be neither demoted nor stopped", async () => {
    const svc = await serviceWithRoles(server);
    const self = {
      token: svc.admin.token,
      id: svc.admin.account.id,
      name: "x",
      role: "servant",
      stage: "",
      classes: "",
      servantId: "",
      pin: "",
    };
    await refused(server, "/account/save", self, "last_admin");
    await refused(
      server,
      "/account/delete",
      { token: svc.admin.token, accountId: svc.admin.account.id },
      "last_admin",
    );
    await ok(server, "/account/save", { ...self, id: svc.stage.account.id, role: "admin" });
    await ok(server, "/account/delete", {
      token: svc.admin.token,
      accountId: svc.admin.account.id,
    });
    await refused(server, "/sync", { token: svc.admin.token, changes: [] }, "bad_token");
  });

  test("/account/delete stops an account and revokes all its tokens", async () => {
    const svc = await serviceWithRoles(server);
    const second = await ok(server, "/login", {
      code: svc.code,
      accountId: svc.servant.account.id,
      pin: svc.servant.pin,
    });
    await refused(
      server,
      "/account/delete",
      { token: svc.servant.token, accountId: svc.stage.account.id },
      "forbidden",
    );
    await refused(
      server,
      "/account/delete",
      { token: svc.admin.token, accountId: "a-none" },
      "no_account",
    );
    await ok(server, "/account/delete", {
      token: svc.admin.token,
      accountId: svc.servant.account.id,
    });
    for (const token of [svc.servant.token, second.token]) {
      await refused(server, "/sync", { token, deviceId: "d", cursor: 0, changes: [] }, "bad_token");
      await refused(server, "/peers", { token }, "bad_token");
    }
  });

  test("/account/pin changes one's own PIN after checking the old one", async () => {
    const svc = await serviceWithRoles(server);
    const mine = { token: svc.servant.token, accountId: svc.servant.account.id };
    await refused(server, "/account/pin", { ...mine, oldPin: "0000", pin: "5678" }, "bad_old_pin");
    await refused(
      server,
      "/account/pin",
      { ...mine, accountId: svc.stage.account.id, oldPin: svc.servant.pin, pin: "5678" },
      "forbidden",
    );
    await refused(
      server,
      "/account/pin",
      { ...mine, oldPin: svc.servant.pin, pin: "56" },
      "bad_request",
    );
    await ok(server, "/account/pin", { ...mine, oldPin: svc.servant.pin, pin: "5678" });
    await refused(
      server,
      "/login",
      { code: svc.code, accountId: svc.servant.account.id, pin: svc.servant.pin },
      "bad_pin",
    );
    await ok(server, "/login", { code: svc.code, accountId: svc.servant.account.id, pin: "5678" });
    await sync(server, svc.servant.token, "d1"); // the token in use stays valid
  });

  test("/church/delete removes the service, its code and every token", async () => {
    const svc = await serviceWithRoles(server);
    await sync(server, svc.admin.token, "d1", [
      { coll: "members", rid: "m1", data: { id: "m1", name: "x", classId: "" } },
    ]);
    await refused(
      server,
      "/church/delete",
      { token: svc.stage.token, confirm: svc.code },
      "forbidden",
    );
    await refused(
      server,
      "/church/delete",
      { token: svc.admin.token, confirm: "AAAA1111" },
      "confirm_mismatch",
    );
    await ok(server, "/church/delete", { token: svc.admin.token, confirm: svc.code.toLowerCase() });
    await refused(server, "/accounts", { code: svc.code }, "code_not_found");
    await refused(server, "/classes", { code: svc.code }, "code_not_found");
    await refused(
      server,
      "/login",
      { code: svc.code, accountId: svc.admin.account.id, pin: "2468" },
      "code_not_found",
    );
    await refused(
      server,
      "/register",
      { code: svc.code, name: "x", phone: "", classId: svc.classes.a.id, pin: "1234" },
      "code_not_found",
    );
    for (const who of ["admin", "servant", "stage"])
      await refused(server, "/sync", { token: svc[who].token, changes: [] }, "bad_token");
    const left = server.database.sql(
      "SELECT (SELECT COUNT(*) FROM records WHERE church NOT IN (SELECT id FROM churches)) + (SELECT COUNT(*) FROM changes WHERE church NOT IN (SELECT id FROM churches))" +
        " + (SELECT COUNT(*) FROM accounts WHERE church NOT IN (SELECT id FROM churches))",
    );
    assert.equal(Number(left.trim()), 0, "none of its rows remain");
  });
});
