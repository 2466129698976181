// What the database keeps: no PIN, token or request secret in the clear, and nothing in the log.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, sync } from "./harness.mjs";

test("a dump of the database holds no PIN, token or request secret", async () => {
  const server = await startServer({ args: ["--threads", "2"] });
  try {
    // Distinctive PINs, so that a hit in the dump cannot be a coincidence of other digits.
    const pins = {
      leader: "97531864",
      servant: "86420975",
      request: "75319642",
      changed: "64208531",
    };
    const created = await ok(server, "/new", {
      name: "سرية",
      adminName: "الأمين",
      pin: pins.leader,
    });
    const cls = { id: "cl-safe", name: "فصل", stage: "أولى" };
    await sync(server, created.token, "d1", [{ coll: "classes", rid: cls.id, data: cls }]);
    const saved = await ok(server, "/account/save", {
      token: created.token,
      id: "",
      name: "خادم",
      role: "servant",
      stage: "",
      classes: cls.id,
      servantId: "",
      pin: pins.servant,
    });
    const login = await ok(server, "/login", {
      code: created.code,
      accountId: saved.account.id,
      pin: pins.servant,
    });
    await ok(server, "/account/pin", {
      token: login.token,
      accountId: saved.account.id,
      oldPin: pins.servant,
      pin: pins.changed,
    });
    await server.call("/login", {
      code: created.code,
      accountId: saved.account.id,
      pin: "13572468",
    });
    const request = await ok(server, "/register", {
      code: created.code,
      name: "طالب",
      phone: "0122",
      classId: cls.id,
      pin: pins.request,
    });
    await ok(server, "/register/status", {
      requestId: request.requestId,
      reqToken: request.reqToken,
    });

    const secrets = [
      ...Object.values(pins),
      "13572468",
      created.token,
      login.token,
      request.reqToken,
    ];
    const dump = server.database.dump();
    assert.ok(dump.includes(created.code), "the dump is a real dump of the data");
    assert.ok(dump.includes("$argon2id$"), "PINs are kept as Argon2id hashes");
    for (const secret of secrets)
      assert.ok(!dump.includes(secret), `the dump holds ${secret.slice(0, 6)}… in the clear`);
    await server.stop();
    for (const secret of secrets)
      assert.ok(!server.stderr().includes(secret), "the log holds a secret");
  } finally {
    await server.stop();
  }
});
