// Wrong PINs typed elsewhere do not lock a leader out of a device he logged in on before, and a
// refused login says what happened and when to try again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { waitFor } from "../helpers.mjs";
import { KEYS, api, openPage, startServer, useShellAndBrowser } from "./harness.mjs";

const env = useShellAndBrowser({ syncServer: startServer });

const keypad = (page, key) => page.click(`[data-act="lpin"][data-k="${key}"]`);

async function logIn(page, name, pin) {
  await page.waitForSelector('[data-act="lpick"]');
  await page.locator('[data-act="lpick"]', { hasText: name }).click();
  for (const digit of pin) await keypad(page, digit);
  await keypad(page, "ok");
}

const errLine = (page) =>
  page.evaluate(() => (document.querySelector(".auth-err") || { textContent: "" }).textContent);

test("ten wrong PINs elsewhere leave the leader's own laptop able to log in; a new device is told when to try again", async (t) => {
  const created = await api(env.server.origin, "/new", {
    name: "خدمة",
    adminName: "الأمين",
    pin: "2468",
  });
  assert.equal(created.ok, true);
  const opening = { local: { [KEYS.cfg]: { code: created.code } } };
  const laptop = await openPage(t, env.browser, env.shell, opening);
  await logIn(laptop.page, "الأمين", "2468");
  await waitFor(() => laptop.page.evaluate(() => torvane.names.session), 10000, "first login");
  assert.ok(
    await laptop.page.evaluate(() => torvane.names.deviceKeyFor(torvane.names.session.accountId)),
  );
  await laptop.page.evaluate(() => torvane.names.logout());

  for (let i = 0; i < 10; i += 1) {
    const guess = await api(env.server.origin, "/login", {
      code: created.code,
      accountId: created.account.id,
      pin: "0000",
    });
    assert.equal(guess.error, "bad_pin");
  }
  const stranger = await openPage(t, env.browser, env.shell, opening);
  await logIn(stranger.page, "الأمين", "2468");
  await waitFor(async () => (await errLine(stranger.page)) !== "", 10000, "refusal");
  assert.equal(await errLine(stranger.page), "محاولات غلط كتير — جرب تاني بعد 60 دقيقة");

  await logIn(laptop.page, "الأمين", "2468");
  await waitFor(
    () => laptop.page.evaluate(() => torvane.names.session),
    10000,
    "login on the known laptop",
  );
  assert.deepEqual(laptop.errors, []);
  assert.deepEqual(stranger.errors, []);
});

// The device on which a session starts without a login (the service made there, or claimed
// there) is that session's device: it has its own key, and the leader can sign it out alone.
const startedHere = [
  {
    how: "the laptop that made the service",
    start: async (page) => {
      await page.click('[data-act="lcreateMode"]');
      await page.fill("#ncName", "خدمة");
      await page.fill("#ncMe", "الأمين");
      await page.fill("#ncPin", "2468");
      await page.click('[data-act="lcreate"]');
    },
  },
  {
    how: "the laptop that claimed the service",
    opening: async () => {
      const created = await api(env.server.origin, "/new", {
        name: "خدمة",
        adminName: "الأول",
        pin: "2468",
      });
      // A service whose every account was stopped, as an older server left it.
      execFileSync("sqlite3", [
        env.server.dbPath,
        `UPDATE accounts SET active = 0 WHERE id = '${created.account.id}'`,
      ]);
      return { local: { [KEYS.cfg]: { code: created.code } } };
    },
    start: async (page) => {
      await page.waitForSelector('[data-act="lclaimMode"]');
      await page.click('[data-act="lclaimMode"]');
      await page.fill("#clName", "الأمين");
      await page.fill("#clPin", "2468");
      await page.click('[data-act="lclaim"]');
    },
  },
];

for (const each of startedHere) {
  test(`wrong PINs elsewhere leave ${each.how} able to log in, and it can be signed out alone`, async (t) => {
    const opening = each.opening ? await each.opening() : {};
    const laptop = await openPage(t, env.browser, env.shell, opening);
    await each.start(laptop.page);
    await waitFor(
      () => laptop.page.evaluate(() => torvane.names.session),
      10000,
      "session started",
    );
    const { accountId, code, deviceId, token } = await laptop.page.evaluate(() => ({
      accountId: torvane.names.session.accountId,
      code: torvane.names.cfg.code,
      deviceId: torvane.names.cfg.deviceId,
      token: torvane.names.cfg.token,
    }));
    assert.ok(
      await laptop.page.evaluate(() => torvane.names.deviceKeyFor(torvane.names.session.accountId)),
      "the device has its key",
    );
    // The leader's phone, logged in before anyone guesses.
    const phone = await api(env.server.origin, "/login", {
      code,
      accountId,
      pin: "2468",
      deviceId: "dphone",
    });
    assert.equal(phone.ok, true);
    await laptop.page.evaluate(() => torvane.names.logout());
    for (let i = 0; i < 12; i += 1) {
      const guess = await api(env.server.origin, "/login", { code, accountId, pin: "0000" });
      assert.ok(["bad_pin", "too_many_tries"].includes(guess.error), guess.error);
    }
    await logIn(laptop.page, "الأمين", "2468");
    await waitFor(
      () => laptop.page.evaluate(() => torvane.names.session),
      10000,
      "login on the laptop",
    );

    // The phone signs the laptop out; only the session that started there ends.
    const revoked = await api(env.server.origin, "/device/revoke", {
      token: phone.token,
      accountId,
      deviceId,
    });
    assert.equal(revoked.ok, true);
    const ended = await api(env.server.origin, "/sync", {
      token,
      deviceId,
      cursor: 0,
      changes: [],
    });
    assert.equal(ended.error, "bad_token", "the session it started here ended");
    const kept = await api(env.server.origin, "/sync", {
      token: phone.token,
      deviceId: "dphone",
      cursor: 0,
      changes: [],
    });
    assert.equal(kept.ok, true, "the other device goes on");
    assert.deepEqual(laptop.errors, []);
  });
}
