// Wrong PINs typed elsewhere do not lock a leader out of a device he logged in on before, and a
// refused login says what happened and when to try again.
import { test } from "node:test";
import assert from "node:assert/strict";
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
  await waitFor(() => laptop.page.evaluate(() => session), 10000, "first login");
  assert.ok(await laptop.page.evaluate(() => deviceKeyFor(session.accountId)));
  await laptop.page.evaluate(() => logout());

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
  await waitFor(() => laptop.page.evaluate(() => session), 10000, "login on the known laptop");
  assert.deepEqual(laptop.errors, []);
  assert.deepEqual(stranger.errors, []);
});
