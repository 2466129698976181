// Every account under the leader's control: an approved stranger appears in administration with
// his servant record, and stopping him there refuses his device at its next sync.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  api,
  cfgFor,
  fx,
  local,
  login,
  newAccount,
  newService,
  openDevice,
  putRecords,
  sessionFor,
  syncRunWhenFree,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

// The device's token is refused: by this run, or by a run of its own timers just before.
async function refusedToken(device) {
  const run = await syncRunWhenFree(device);
  assert.ok(["bad_token", "not_set"].includes(run.error), JSON.stringify(run));
  assert.equal((await local(device)).cfg.token, "", "the token is gone");
}

test("an approved stranger is listed with his servant record, stopped from administration, and refused at the next sync", async (t) => {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "أولى" });
  await putRecords(world.server, service.token, "classes", [cls]);
  const asked = await api(world.server, "/register", {
    code: service.code,
    name: "غريب",
    phone: "01222222222",
    classId: cls.id,
    pin: "4321",
  });
  assert.equal(asked.ok, true);
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state({ classes: [cls] }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
    clock: false,
  });
  assert.equal((await syncRunWhenFree(leader)).ok, true);
  const { page } = leader;
  await page.evaluate(() => torvane.names.route("servants"));
  await waitFor(() => page.$('[data-act="reqDecide"][data-ok="1"]'), 10000, "request shown");
  await page.click('[data-act="reqDecide"][data-ok="1"]');
  await waitFor(() => page.$('#accountsCard [data-act="accountStop"]'), 10000, "account listed");

  const stranger = await login(world.server, service.code, "غريب", "4321");
  const phone = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, stranger.account, stranger.token),
    session: sessionFor(stranger.account),
    clock: false,
  });
  assert.equal((await syncRunWhenFree(phone)).ok, true);
  assert.equal((await syncRunWhenFree(leader)).ok, true);
  const servant = (await local(leader)).state.servants.find((s) => s.name === "غريب");
  assert.ok(servant, "his servant record reached the leader's device");
  await page.evaluate(() => torvane.names.render());
  await waitFor(
    () =>
      page.evaluate(() =>
        document.querySelector("#accountsCard").textContent.includes("ما زامنش") ? null : true,
      ),
    10000,
    "his device's last sync shown",
  );
  const row = await page.evaluate(
    (id) => document.querySelector(`[data-act="servantAcc"][data-id="${id}"]`)?.textContent,
    servant.id,
  );
  assert.match(row, /حساب: غريب/, "his servant row names his account, offering no second one");
  await page.click(`#accountsCard [data-act="accountStop"][data-id="${stranger.account.id}"]`);
  await waitFor(
    () => page.evaluate(() => document.getElementById("toast").textContent === "اتوقف الحساب"),
    10000,
    "stopped",
  );
  await refusedToken(phone);
  assert.deepEqual(leader.errors, []);
  assert.deepEqual(phone.errors, []);
});

test("the leader signs a lost phone out of an account; the account's other device goes on", async (t) => {
  const service = await newService(world.server);
  const servantLogin = await newAccount(world.server, service, { name: "يوسف", pin: "1357" });
  const onDevice = async (deviceId) => {
    const answer = await api(world.server, "/login", {
      code: service.code,
      accountId: servantLogin.account.id,
      pin: "1357",
      deviceId,
    });
    const device = await openDevice(t, world.browser, world, {
      cfg: cfgFor(service.code, servantLogin.account, answer.token, { deviceId }),
      session: sessionFor(servantLogin.account),
      clock: false,
    });
    assert.equal((await syncRunWhenFree(device)).ok, true);
    return device;
  };
  const lost = await onDevice("dlostphone1");
  const kept = await onDevice("dkeptlaptop");
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
    clock: false,
  });
  await leader.page.evaluate(() => torvane.names.route("servants"));
  const button = '#accountsCard [data-act="deviceRevoke"][data-device="dlostphone1"]';
  await waitFor(() => leader.page.$(button), 10000, "the lost phone listed");
  await leader.page.click(button);
  await waitFor(
    () =>
      leader.page.evaluate(
        () => document.getElementById("toast").textContent === "الجهاز خرج من الحساب",
      ),
    10000,
    "signed out",
  );
  await refusedToken(lost);
  assert.equal((await syncRunWhenFree(kept)).ok, true);
  assert.deepEqual(leader.errors, []);
});

test("devices are listed by what they are, the leader's own marked, and signing one out asks first, naming it", async (t) => {
  const service = await newService(world.server);
  const edge =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0";
  const fresh = await api(world.server, "/login", {
    code: service.code,
    accountId: service.account.id,
    pin: service.pin,
    deviceId: "dleaderlaptop",
  });
  const laptop = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, service.account, fresh.token, { deviceId: "dleaderlaptop" }),
    session: sessionFor(service.account),
    clock: false,
    contextOptions: { userAgent: edge },
  });
  const phone = await api(world.server, "/login", {
    code: service.code,
    accountId: service.account.id,
    pin: service.pin,
    deviceId: "dleaderphone",
  });
  const phoneSync = await api(world.server, "/sync", {
    token: phone.token,
    deviceId: "dleaderphone",
    label: "أندرويد · كروم",
    cursor: 0,
    changes: [],
  });
  assert.equal(phoneSync.ok, true);
  assert.equal((await syncRunWhenFree(laptop)).ok, true);
  const { page } = laptop;

  await page.evaluate(() => torvane.names.route("servants"));
  const own = '#accountsCard [data-act="deviceRevoke"][data-device="dleaderlaptop"]';
  const other = '#accountsCard [data-act="deviceRevoke"][data-device="dleaderphone"]';
  await waitFor(() => page.$(other), 10000, "both devices listed");
  const rowOf = (selector) =>
    page.evaluate((s) => document.querySelector(s).parentElement.textContent, selector);
  assert.match(await rowOf(own), /ويندوز · إيدج — آخر مزامنة .*الجهاز ده/);
  assert.doesNotMatch(await rowOf(other), /الجهاز ده/);
  assert.match(await rowOf(other), /أندرويد · كروم/);

  laptop.answerDialogs.push(false);
  await page.click(own);
  assert.match(laptop.dialogs.at(-1), /^ده الجهاز اللي انت شغال عليه دلوقتي \(ويندوز · إيدج\)/);
  assert.equal((await syncRunWhenFree(laptop)).ok, true, "declined, the laptop stays signed in");

  laptop.answerDialogs.push(true);
  await page.click(other);
  assert.match(laptop.dialogs.at(-1), /^خروج «أندرويد · كروم» من الحساب؟/);
  await waitFor(
    () =>
      page.evaluate(() => document.getElementById("toast").textContent === "الجهاز خرج من الحساب"),
    10000,
    "signed out",
  );
  const ended = await api(world.server, "/sync", {
    token: phone.token,
    deviceId: "dleaderphone",
    cursor: 0,
    changes: [],
  });
  assert.deepEqual([ended.error, ended.reason], ["bad_token", "revoked"]);

  // A name typed on the device is what every list shows.
  await page.evaluate(() => torvane.names.route("sync"));
  await waitFor(
    async () => /ويندوز · إيدج الجهاز ده/.test(await page.textContent("#syncPeers")),
    10000,
    "this device marked in the connected devices",
  );
  await page.fill("#devName", "لابتوب الخدمة");
  await page.click('[data-act="deviceName"]');
  // The save starts a run of its own, which carries the new label.
  const labels = async () => {
    const listed = await api(world.server, "/account/list", { token: fresh.token });
    const devices = listed.accounts.find((a) => a.id === service.account.id).devices;
    return JSON.stringify(devices.map((d) => [d.deviceId, d.label]));
  };
  await waitFor(
    async () => (await labels()) === JSON.stringify([["dleaderlaptop", "لابتوب الخدمة"]]),
    10000,
    "the typed name listed",
  );
  assert.deepEqual(laptop.errors, []);
});
