// PIN hashes are slow, so every call that hashes goes through the hashing places, and one caller
// (an address, an account) holds at most a share of them: a leader's parallel account saves leave
// room for another service's logins. A service holds a bounded number of accounts.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, serviceWithRoles, makeAccount, HAS_HASH_SHARE } from "./harness.mjs";

const from = (address) => ({ "x-forwarded-for": address });

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

describe("hashing shares", () => {
  let server;
  before(async () => {
    // Four hashing places, and one caller's share of them (a quarter, as by default); the harness
    // raises the share for tests that call from one address.
    server = await startServer({
      args: [
        ...["--threads", "16", "--trust-proxy", "--hash-threads", "1", "--hash-queue", "3"],
        ...(HAS_HASH_SHARE ? ["--hash-share", "1"] : []),
      ],
    });
  });
  after(() => server.stop());

  test("32 parallel account saves with a PIN by one leader never make another service's login busy", async () => {
    const noisy = await serviceWithRoles(server);
    const victim = await serviceWithRoles(server);
    const save = {
      token: noisy.admin.token,
      id: noisy.servant.account.id,
      name: "خادم أ",
      role: "servant",
      classes: noisy.classes.a.id,
      pin: "1357",
    };
    let attacking = true;
    const attacker = { ok: 0, busy: 0, other: 0 };
    const worker = async () => {
      for (let sent = 0; attacking && sent < 3000; sent += 1) {
        const { body } = await server.call("/account/save", save, from("10.31.0.1"));
        if (body.ok === true) attacker.ok += 1;
        else if (body.error === "busy") attacker.busy += 1;
        else attacker.other += 1;
      }
    };
    const workers = Array.from({ length: 32 }, worker);
    // The victim logs in once the saves fill what they may.
    while (attacker.ok + attacker.busy + attacker.other < 32)
      await new Promise((resolve) => setTimeout(resolve, 10));
    const times = [];
    const answers = [];
    for (let i = 0; i < 40; i += 1) {
      const started = performance.now();
      const { body } = await server.call(
        "/login",
        { code: victim.code, accountId: victim.stage.account.id, pin: victim.stage.pin },
        from("10.32.0.1"),
      );
      times.push(performance.now() - started);
      answers.push(body.ok === true ? "ok" : body.error);
    }
    attacking = false;
    await Promise.all(workers);
    times.sort((a, b) => a - b);
    console.log(
      `victim login p50 ${percentile(times, 0.5).toFixed(1)} ms, p99 ${percentile(times, 0.99).toFixed(1)} ms; ` +
        `the noisy leader's saves: ${attacker.ok} done, ${attacker.busy} busy, ${attacker.other} other`,
    );
    assert.deepEqual(answers, Array(40).fill("ok"), "every login of the other service is served");
    assert.equal(attacker.other, 0);
    assert.ok(attacker.ok > 0, "the noisy leader's own saves go on within his share");
  });
});

describe("accounts per service", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--accounts-per-service", "4"] });
  });
  after(() => server.stop());

  test("a service holds at most the bound of accounts, stopped ones included; a new one past it is refused", async () => {
    const svc = await serviceWithRoles(server);
    const fourth = await makeAccount(server, svc.admin, {
      name: "خادم ب",
      role: "servant",
      classes: svc.classes.b.id,
      pin: "2580",
    });
    const another = {
      token: svc.admin.token,
      id: "",
      name: "خادم ج",
      role: "servant",
      classes: svc.classes.c.id,
      pin: "3690",
    };
    const full = await server.call("/account/save", another);
    assert.equal(full.status, 409);
    assert.equal(full.body.error, "too_many_accounts");
    assert.match(full.body.message, /at most 4 accounts/);
    await ok(server, "/account/delete", { token: svc.admin.token, accountId: fourth.account.id });
    assert.equal((await server.call("/account/save", another)).body.error, "too_many_accounts");
    // Accounts it holds may still change, their PINs too.
    await ok(server, "/account/save", {
      token: svc.admin.token,
      id: svc.servant.account.id,
      name: "خادم أ",
      role: "servant",
      classes: svc.classes.a.id,
      pin: "1111",
    });
    const other = await serviceWithRoles(server);
    assert.equal(other.servant.account.role, "servant", "another service has room of its own");
  });
});
