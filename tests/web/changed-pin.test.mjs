// A changed PIN ends the account's sessions on every other device, and a device that learns of
// it forgets its stored check of the old PIN.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  api,
  cfgFor,
  fx,
  idle,
  local,
  login,
  newService,
  openDevice,
  sessionFor,
  syncRun,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

// A device on which the account logged in before: a token of its own and its stored PIN check.
async function loggedInDevice(t, service, state = fx.state()) {
  const { token } = await login(world.server, service.code, service.account.name, service.pin);
  const device = await openDevice(t, world.browser, world, {
    state,
    cfg: cfgFor(service.code, service.account, token),
    session: sessionFor(service.account),
  });
  await device.page.evaluate(
    ([id, pin]) => torvane.names.rememberPin(id, pin),
    [service.account.id, service.pin],
  );
  return device;
}

test("a PIN changed on one laptop refuses the other laptop's token, which forgets the old PIN", async (t) => {
  const service = await newService(world.server, { pin: "1234" });
  const first = await loggedInDevice(t, service);
  const second = await loggedInDevice(t, service);
  assert.equal((await syncRun(second)).ok, true);
  await first.page.evaluate(() => torvane.names.route("sync"));
  await first.page.click('[data-act="myPin"]');
  const sheet = await first.page.textContent("#sheetRoot");
  assert.match(
    sheet,
    /هيفضل يقبل الرقم القديم لحد ما يتصل/,
    "the sheet says what offline devices do",
  );
  await first.page.fill("#opOld", "1234");
  await first.page.fill("#opNew", "8642");
  await first.page.dblclick("#opSave");
  await waitFor(
    () =>
      first.page.evaluate(() => document.getElementById("toast").textContent === "اتغير رقمك ✓"),
    10000,
    "changed",
  );
  assert.equal((await syncRun(first)).ok, true, "the device that changed it goes on");

  const refused = await syncRun(second);
  assert.equal(refused.error, "pin_changed");
  const after = await local(second);
  assert.equal(after.cfg.token, "");
  assert.equal(after.off[service.account.id], undefined, "the old PIN's check is gone");
  const opened = await second.page.evaluate(
    ([id]) => torvane.names.checkPinLocal(id, "1234"),
    [service.account.id],
  );
  assert.equal(opened, false, "the old PIN no longer opens the account offline");
  assert.deepEqual(first.errors, []);
  assert.deepEqual(second.errors, []);
});

test("a device refused with the old PIN online forgets the check that still takes it", async (t) => {
  const service = await newService(world.server, { pin: "1234" });
  const device = await loggedInDevice(t, service);
  assert.equal(
    (
      await api(world.server, "/account/pin", {
        token: service.token,
        accountId: service.account.id,
        oldPin: "1234",
        pin: "9753",
      })
    ).ok,
    true,
  );
  await device.page.evaluate(() => torvane.names.logout());
  await device.page.evaluate(
    ([id]) => {
      torvane.names.st.accId = id;
      torvane.names.st.pin = "1234";
      torvane.names.doLogin();
    },
    [service.account.id],
  );
  await waitFor(
    () => device.page.evaluate(() => !torvane.names.st.busy && !!torvane.names.st.err),
    10000,
    "refused",
  );
  await waitFor(
    async () => (await local(device)).off[service.account.id] === undefined,
    10000,
    "check forgotten",
  );
});

test("a leader who forgot his PIN sets a new one with the service's recovery PIN", async (t) => {
  const service = await newService(world.server, { pin: "2468" });
  const other = await loggedInDevice(t, service);
  const device = await openDevice(t, world.browser, world, {
    cfg: { code: service.code },
    clock: false,
  });
  const { page } = device;
  // The start-up load of the names redraws the login card; the form is filled after it.
  await waitFor(
    () => page.evaluate(() => !!torvane.names.accs && !torvane.names.accLoading),
    10000,
    "names loaded",
  );
  await page.locator('[data-act="lpick"]', { hasText: service.account.name }).click();
  await page.click('[data-act="lrecoverMode"]');
  await page.waitForSelector("#rcAdmin");
  await page.fill("#rcAdmin", "1111");
  await page.fill("#rcPin", "5555");
  await page.click('[data-act="lrecover"]');
  await waitFor(async () => (await page.textContent(".auth-err")) !== "", 10000, "refusal");
  assert.equal(await page.textContent(".auth-err"), "رقم الاسترجاع غلط");
  await page.fill("#rcAdmin", "2468");
  await page.fill("#rcPin", "5555");
  await page.dblclick('[data-act="lrecover"]');
  await waitFor(() => page.evaluate(() => torvane.names.session), 10000, "logged in");
  await idle(device); // the session's own first run
  assert.equal((await syncRun(device)).ok, true);
  assert.equal((await syncRun(other)).error, "pin_changed", "his other devices' sessions end");
  const again = await login(world.server, service.code, service.account.name, "5555");
  assert.ok(again.token);
  assert.deepEqual(device.errors, []);
});

test("the leader changes the service's recovery PIN, giving the current one; his own PIN's sheet says it is separate", async (t) => {
  const service = await newService(world.server, { pin: "1234" });
  const device = await loggedInDevice(t, service);
  await device.page.evaluate(() => torvane.names.route("sync"));
  await device.page.click('[data-act="myPin"]');
  assert.match(
    await device.page.textContent("#sheetRoot"),
    /رقم استرجاع الخدمة .* منفصل عن رقمك السري/,
  );
  await device.page.click('#sheetRoot [data-act="closeSheet"]');

  const toast = (text) =>
    waitFor(
      () =>
        device.page.evaluate((want) => document.getElementById("toast").textContent === want, text),
      10000,
      text,
    );
  const change = async (current, next) => {
    await device.page.click('[data-act="recoveryPin"]');
    await device.page.fill("#rpOld", current);
    await device.page.fill("#rpNew", next);
    await device.page.click("#rpSave");
  };
  await change("9999", "2468");
  await toast("رقم الاسترجاع الحالي غلط");
  await device.page.click('#sheetRoot [data-act="closeSheet"]');
  await change("1234", "2468");
  await toast("اتغير رقم استرجاع الخدمة ✓");

  const recover = (adminPin) =>
    api(world.server, "/recover", {
      code: service.code,
      accountId: service.account.id,
      adminPin,
      pin: "1357",
    });
  assert.equal((await recover("1234")).error, "bad_admin_pin", "the old recovery PIN is gone");
  assert.equal((await recover("2468")).ok, true, "the new one recovers the leader's account");
});
