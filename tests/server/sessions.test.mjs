// How sessions end: a token unused for the idle time expires, a changed PIN ends the account's
// other sessions, and leaving the shared data on a device ends that device's tokens.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, serviceWithRoles, sync } from "./harness.mjs";

const IDLE_SECONDS = 600;

describe("sessions", () => {
  let server;
  let svc;
  before(async () => {
    server = await startServer({ args: ["--threads", "4", "--token-idle", String(IDLE_SECONDS)] });
    svc = await serviceWithRoles(server);
  });
  after(async () => {
    await server.stop();
  });

  // A PIN set by a leader, through the administration's save.
  const setPin = async (account, pin, token) =>
    ok(server, "/account/save", {
      token: token || (await login(svc.admin, "2468")),
      id: account.id,
      name: account.name,
      role: account.role,
      stage: account.stage,
      classes: account.classes,
      servantId: "",
      pin,
    });
  const login = async (who, pin = who.pin) =>
    (await ok(server, "/login", { code: svc.code, accountId: who.account.id, pin })).token;
  const syncAnswer = async (token) => {
    const { status, body } = await server.call("/sync", {
      token,
      deviceId: "d-session",
      label: "x",
      cursor: 0,
      changes: [],
    });
    return body.ok ? "ok" : `${status} ${body.error}`;
  };

  test("a token unused for the idle time expires; one in use does not; a new login works", async () => {
    const idle = await login(svc.servant);
    const busy = await login(svc.servant);
    // The server's clock moves on a quarter of the idle time at a step; the busy token is used
    // at every step, the idle one not once in five.
    for (let step = 0; step < 5; step += 1) {
      server.clock.forward(IDLE_SECONDS / 4);
      assert.equal(await syncAnswer(busy), "ok", "a token in use stays valid");
    }
    assert.equal(await syncAnswer(idle), "401 token_expired");
    const peers = await server.call("/peers", { token: idle });
    assert.equal(peers.body.error, "token_expired", "every operation refuses it alike");
    assert.equal(await syncAnswer(await login(svc.servant)), "ok");
  });

  // Each case: who changes whose PIN, through which operation, and which tokens go on.
  const pinChanges = [
    {
      name: "the owner's own change keeps the session that made it",
      change: async (account, sessions) => {
        await ok(server, "/account/pin", {
          token: sessions[0],
          accountId: account.account.id,
          oldPin: account.pin,
          pin: "9753",
        });
        return [sessions[0]];
      },
    },
    {
      name: "a leader's reset ends every session of the account",
      change: async (account) => {
        await setPin(account.account, "8642");
        return [];
      },
    },
  ];

  for (const c of pinChanges) {
    test(`a changed PIN answers pin_changed on the other devices: ${c.name}`, async () => {
      const account = { ...svc.stage, pin: svc.stage.pin };
      const sessions = [await login(account), await login(account), await login(account)];
      const kept = await c.change(account, sessions);
      for (const token of sessions)
        assert.equal(
          await syncAnswer(token),
          kept.includes(token) ? "ok" : "401 pin_changed",
          `session ${sessions.indexOf(token)}`,
        );
      // The test account keeps a known PIN for the cases after it.
      await setPin(account.account, svc.stage.pin);
    });
  }

  test("a leader resetting his own PIN keeps the session he did it from", async () => {
    const here = await login(svc.admin, "2468");
    const elsewhere = await login(svc.admin, "2468");
    await setPin(svc.admin.account, "2468", here);
    assert.equal(await syncAnswer(here), "ok");
    assert.equal(await syncAnswer(elsewhere), "401 pin_changed");
  });

  test("leaving on a device ends the tokens it held and no others", async () => {
    const leaving = [await login(svc.servant), await login(svc.stage)];
    const other = await login(svc.servant);
    await sync(server, leaving[0], "d-leaving");
    await ok(server, "/leave", { tokens: [...leaving, "no-such-token"] });
    for (const token of leaving) assert.equal(await syncAnswer(token), "401 bad_token");
    assert.equal(await syncAnswer(other), "ok", "the account's other devices go on");
    await ok(server, "/leave", { token: leaving[0] });
    const { body } = await server.call("/leave", { tokens: "not a list" });
    assert.equal(body.error, "bad_request");
  });
});
