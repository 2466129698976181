// The service leader's administration and the shared-data card, through the screens: accounts of
// servants, join requests, role changes seen at the next sync, copying the code, leaving the shared
// data, deleting the service with the typed code, and changing one's own PIN.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  advance,
  api,
  cfgFor,
  stepClock,
  fx,
  idle,
  local,
  login,
  newAccount,
  newService,
  openDevice,
  quiet,
  sessionFor,
  useWorld,
  syncRun,
  toastText,
  until,
} from "./devices.mjs";
import { readStorage, storedRecords } from "./harness.mjs";

const world = useWorld();

async function leaderWithClass(t) {
  const service = await newService(world.server);
  const c1 = fx.cls({ name: "أولى أ", stage: "أولى" });
  const c2 = fx.cls({ name: "تالتة", stage: "تالتة" });
  const s1 = fx.servant({ name: "أبانوب", classId: c1.id });
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state({
      classes: [c1, c2],
      servants: [s1],
      members: [fx.member({ name: "أ", classId: c1.id })],
    }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(leader)).ok, true);
  return { service, leader, c1, c2, s1 };
}

async function go(device, screen) {
  await device.page.evaluate((name) => torvane.names.route(name), screen);
  await device.context.clock.runFor(10);
}

function settle(device) {
  return quiet(device);
}

async function toastIs(device, text) {
  await until(device, (want) => document.getElementById("toast")?.textContent === want, text, 5000);
}

test("the leader gives a servant an account, changes its role (seen at its next sync) and stops it", async (t) => {
  const { service, leader, c1, s1 } = await leaderWithClass(t);
  const page = leader.page;
  await go(leader, "servants");
  await settle(leader);
  const accButton = page.locator(`[data-act="servantAcc"][data-id="${s1.id}"]`);
  assert.equal((await accButton.textContent()).trim(), "إنشاء حساب");

  // Reloads started by drawing redraw only when the lists changed, so the screen settles.
  await page.evaluate(() => {
    window.__draws = 0;
    torvane.names.on("afterRender", () => {
      window.__draws += 1;
    });
    torvane.router.render();
  });
  await settle(leader);
  assert.equal(
    await page.evaluate(() => window.__draws),
    1,
    "the servants screen kept redrawing itself",
  );
  assert.equal(
    await page.evaluate(() => torvane.names.sigNow()),
    await page.evaluate(() => torvane.names.lastSig),
  );

  await accButton.click();
  await settle(leader);
  await page.waitForSelector("#acSave");
  assert.equal(await page.inputValue("#acName"), "أبانوب");
  assert.equal(await page.inputValue("#acCls"), c1.id);
  await page.fill("#acPin", "12");
  await page.click("#acSave");
  await toastIs(leader, "الرقم السري ٤ أرقام على الأقل");
  await page.fill("#acPin", "4321");
  await page.click("#acSave");
  await toastIs(leader, "اتحفظ الحساب ✓");
  await settle(leader);
  assert.equal((await accButton.textContent()).trim(), "حساب: أبانوب");

  // The servant logs in on a device of its own and syncs.
  const sv = await login(world.server, service.code, "أبانوب", "4321");
  const servant = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, sv.account, sv.token),
    session: sessionFor(sv.account),
  });
  assert.equal((await syncRun(servant)).ok, true);
  assert.equal((await local(servant)).session.role, "servant");

  // The leader makes the account a stage leader; the servant's next sync brings the new role.
  await accButton.click();
  await settle(leader);
  await page.waitForSelector("#acSave");
  await page.selectOption("#acRole", "stage");
  await page.click("#acSave");
  await toastIs(leader, "اختار المرحلة");
  await page.selectOption("#acStage", "أولى");
  await page.click("#acSave");
  await toastIs(leader, "اتحفظ الحساب ✓");
  assert.equal((await syncRun(servant)).ok, true);
  assert.equal((await local(servant)).session.role, "stage");
  await servant.page.evaluate(() => torvane.names.route("sync"));
  assert.ok((await servant.page.textContent("#view")).includes("أمين مرحلة"));

  // Stopping the account: asked first, then the row offers a new account again.
  await settle(leader);
  await accButton.click();
  await settle(leader);
  await page.waitForSelector('[data-act="accDel"]');
  leader.answerDialogs.push(true);
  await page.click('[data-act="accDel"]');
  await toastIs(leader, "اتوقف الحساب");
  assert.match(leader.dialogs.at(-1), /^إيقاف الحساب؟ مش هيقدر يدخل تاني\./);
  assert.match(leader.dialogs.at(-1), /مش هتضيع/, "it says what happens to his unsent work");
  await settle(leader);
  assert.equal((await accButton.textContent()).trim(), "إنشاء حساب");
  // The servant's waiting request brings the refusal at once.
  await until(servant, () => !torvane.names.cfg.token);
  assert.equal((await syncRun(servant)).error, "not_set");
  assert.deepEqual(leader.errors, []);
});

test("join requests: the banner and badge, the request card, and approval", async (t) => {
  const { service, leader, c1 } = await leaderWithClass(t);
  const asked = await api(world.server, "/register", {
    code: service.code,
    name: "ماري",
    phone: "01222222222",
    classId: c1.id,
    pin: "8642",
  });
  assert.equal(asked.ok, true, JSON.stringify(asked));
  const page = leader.page;
  await go(leader, "home");
  await settle(leader);
  await stepClock(leader, 60000); // the 60 s refresh asks for the requests
  const banner = await page.textContent("#view");
  assert.ok(banner.includes("في 1 طلب انضمام جديد"), banner);
  await go(leader, "more");
  await settle(leader);
  assert.ok((await page.textContent("#view")).includes("1 طلب جديد"));

  await go(leader, "servants");
  await settle(leader);
  const card = page.locator("#reqCard");
  assert.ok((await card.textContent()).includes("ماري"));
  assert.ok((await card.textContent()).includes("1 طلب جديد"));
  await card.locator('[data-act="reqDecide"][data-ok="1"]').click();
  await toastIs(leader, "اتوافق على الطلب ✓");
  await settle(leader);
  assert.ok((await card.textContent()).includes("مفيش طلبات مستنية."));
  assert.ok((await card.textContent()).includes("آخر الطلبات: ماري — اتوافق"));
  const names = await api(world.server, "/accounts", { code: service.code });
  assert.ok(names.accounts.some((a) => a.name === "ماري"));
  assert.equal((await login(world.server, service.code, "ماري", "8642")).account.name, "ماري");

  // A servant sees neither the request card nor the leader's buttons on the shared-data card.
  const sv = await login(world.server, service.code, "ماري", "8642");
  const servant = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, sv.account, sv.token),
    session: sessionFor(sv.account),
  });
  await go(servant, "sync");
  const view = await servant.page.textContent("#view");
  assert.ok(view.includes("البيانات المشتركة بين الخدام"));
  assert.ok(!view.includes("فصل الجهاز عن البيانات المشتركة"));
  assert.ok(!view.includes("مسح الخدمة من السيرفر"));
  assert.equal(await servant.page.evaluate(() => torvane.names.requestsCard()), "");
});

test("the request card: a rejection, and only five decided requests in the recent line", async (t) => {
  const { service, leader, c1 } = await leaderWithClass(t);
  for (let i = 0; i < 9; i++) {
    const asked = await api(world.server, "/register", {
      code: service.code,
      name: `طالب ${i + 1}`,
      phone: `0100000000${i}`,
      classId: c1.id,
      pin: "1111",
    });
    assert.equal(asked.ok, true, JSON.stringify(asked));
  }
  const listed = await api(world.server, "/requests/list", { token: service.token });
  assert.equal(listed.pending, 9);
  // Eight are decided outside this device; one stays for the screen.
  const keep = listed.requests.find((r) => r.name === "طالب 9");
  for (const r of listed.requests.filter((q) => q.id !== keep.id)) {
    assert.equal(
      (
        await api(world.server, "/requests/decide", {
          token: service.token,
          requestId: r.id,
          approve: r.name !== "طالب 1",
        })
      ).ok,
      true,
    );
  }
  await go(leader, "servants");
  await settle(leader);
  await stepClock(leader, 60000); // the leader's 60 s refresh of the requests
  const card = leader.page.locator("#reqCard");
  await card.locator(`[data-act="reqDecide"][data-id="${keep.id}"][data-ok="0"]`).click();
  await toastIs(leader, "اترفض الطلب");
  await settle(leader);
  const text = await card.textContent();
  assert.ok(text.includes("مفيش جديد"));
  assert.ok(text.includes("مفيش طلبات مستنية."));
  const recent = text.slice(text.indexOf("آخر الطلبات: ") + "آخر الطلبات: ".length);
  assert.equal(recent.split(" · ").length, 5, recent);
  const after = await api(world.server, "/requests/list", { token: service.token });
  assert.equal(after.requests.find((r) => r.id === keep.id).status, "rejected");
  assert.ok(
    !(await api(world.server, "/accounts", { code: service.code })).accounts.some(
      (a) => a.name === "طالب 9",
    ),
  );
});

test("the shared-data card: code, status, connected devices, copy, sync now", async (t) => {
  const { service, leader } = await leaderWithClass(t);
  const page = leader.page;
  await go(leader, "settings");
  await settle(leader);
  const card = page.locator("#syncCard");
  assert.ok((await card.textContent()).includes(service.code));
  assert.equal(await page.textContent("#syncCodeNote"), "أي خادم يكتب الكود ده ويستنى موافقتك");
  assert.ok((await page.textContent("#syncStatusLine")).includes("متصل"));
  assert.ok((await page.textContent("#syncStatusLine")).includes("آخر مزامنة دلوقتي"));
  await until(leader, () =>
    document.getElementById("syncPeers")?.textContent.includes("الأجهزة المتصلة"),
  );
  assert.ok((await page.textContent("#syncPeers")).includes("الأجهزة المتصلة (1)"));

  // The clipboard first.
  await leader.context.grantPermissions(["clipboard-read", "clipboard-write"], {
    origin: world.shell.url,
  });
  await page.click('[data-act="syncCopy"]');
  await toastIs(leader, `اتنسخ الكود ✓ ${service.code}`);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), service.code);

  // Without the clipboard interface the copy command is used; when that fails the code is shown.
  await page.evaluate(() => {
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  });
  await page.click('[data-act="syncCopy"]');
  await toastIs(leader, `اتنسخ الكود ✓ ${service.code}`);
  await page.evaluate(() => {
    document.execCommand = () => {
      throw new Error("no copy");
    };
  });
  await page.click('[data-act="syncCopy"]');
  await toastIs(leader, `الكود: ${service.code}`);

  // "Sync now" with the server unreachable reports the failure and the status shows a problem.
  await page.route("**/api/v2/sync", (route) => route.abort());
  await page.click('[data-act="syncNow"]');
  await toastIs(leader, "تعذر الاتصال بالسيرفر — البيانات محفوظة على الجهاز");
  await idle(leader);
  assert.ok((await page.textContent("#syncStatusLine")).includes("مشكلة في الاتصال"));
  await page.unroute("**/api/v2/sync");
  await page.click('[data-act="syncNow"]');
  await until(leader, () => !torvane.names.cfg.lastErr && !torvane.names.engine.busy);
  assert.ok((await page.textContent("#syncStatusLine")).includes("متصل"));
});

test("changing one's own PIN", async (t) => {
  const { service, leader } = await leaderWithClass(t);
  const page = leader.page;
  await go(leader, "settings");
  await page.click('[data-act="myPin"]');
  await page.fill("#opOld", "1234");
  await page.fill("#opNew", "12");
  await page.click("#opSave");
  await toastIs(leader, "الرقم الجديد ٤ أرقام على الأقل");
  await page.fill("#opOld", "0000");
  await page.fill("#opNew", "7777");
  await page.click("#opSave");
  await toastIs(leader, "الرقم القديم غلط");
  await page.fill("#opOld", "1234");
  await page.click("#opSave");
  await toastIs(leader, "اتغير رقمك ✓");
  assert.equal(await page.evaluate(() => torvane.names.isSheetOpen()), false);
  const off = (await storedRecords(page)).off || {};
  assert.ok(off[service.account.id]?.h);
  assert.equal(
    (await login(world.server, service.code, service.account.name, "7777")).account.id,
    service.account.id,
  );
});

test("leaving the shared data and deleting the service with the typed code", async (t) => {
  const { service, leader } = await leaderWithClass(t);
  const other = await leaderWithClass(t);
  const page = leader.page;

  // Deleting: seven characters are refused on the device, a wrong code by the server.
  await go(leader, "settings");
  await page.click('[data-act="churchDelete"]');
  await page.waitForSelector("#delCode");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "delCode");
  const before = leader.syncs.length;
  let deletes = 0;
  leader.context.on("request", (r) => {
    if (r.url().endsWith("/church/delete")) deletes++;
  });
  await page.fill("#delCode", service.code.slice(0, 7));
  await page.click("#delGo");
  await toastIs(leader, "اكتب الكود كامل");
  assert.equal(deletes, 0);
  await page.fill("#delCode", other.service.code);
  await page.click("#delGo");
  await toastIs(leader, "الكود مش مطابق");
  assert.equal(await page.isEnabled("#delGo"), true);
  await page.fill("#delCode", service.code.toLowerCase().replace(/^(....)/, "$1-"));
  await page.click("#delGo");
  await toastIs(leader, "اتمسحت الخدمة من السيرفر");
  const gone = await local(leader);
  assert.equal(gone.session, null);
  assert.equal(gone.cfg.code, "");
  assert.equal(gone.cfg.token, "");
  assert.equal(gone.cfg.deviceId, "");
  assert.deepEqual(gone.base, {});
  assert.ok(gone.state.members.length > 0, "the local record stays");
  assert.equal(
    (await api(world.server, "/accounts", { code: service.code })).error,
    "code_not_found",
  );
  assert.ok(leader.syncs.length >= before);
  assert.ok((await page.textContent("#app")).includes("إنشاء كود خدمة جديد"));

  // Leaving: asked first, then the device is back to its first-time state; the server is not told.
  const lp = other.leader.page;
  await go(other.leader, "settings");
  other.leader.answerDialogs.push(false);
  await lp.click('[data-act="syncLeave"]');
  assert.equal(other.leader.dialogs.at(-1), "فصل الجهاز عن البيانات المشتركة؟");
  assert.notEqual((await local(other.leader)).session, null);
  other.leader.answerDialogs.push(true);
  await lp.click('[data-act="syncLeave"]');
  await toastIs(other.leader, "اتفصل الجهاز");
  const left = await local(other.leader);
  assert.equal(left.session, null);
  assert.equal(left.cfg.code, "");
  assert.equal(left.cfg.owner, "");
  assert.equal(left.cfg.tokens, undefined);
  assert.deepEqual(left.base, {});
  assert.ok(left.state.members.length > 0);
  assert.equal((await readStorage(lp)).local.ostira_accs_v1, "null");
  assert.ok((await lp.textContent("#app")).includes("عندي كود خدمة"));
  assert.equal((await api(world.server, "/accounts", { code: other.service.code })).ok, true);
  await advance(other.leader, 50000);
  assert.deepEqual(other.leader.errors, []);
});

test("the shared-data card of a servant or a stage leader names the leader as the one who approves", async (t) => {
  const service = await newService(world.server);
  for (const [name, role, stage] of [
    ["خادم", "servant", ""],
    ["أمين مرحلة", "stage", "أولى"],
  ]) {
    const account = await newAccount(world.server, service, { name, role, stage });
    const device = await openDevice(t, world.browser, world, {
      state: fx.state(),
      cfg: cfgFor(service.code, account.account, account.token),
      session: sessionFor(account.account),
    });
    await go(device, "sync");
    await settle(device);
    assert.equal(
      await device.page.textContent("#syncCodeNote"),
      "أي خادم يكتب الكود ده ويستنى موافقة أمين الخدمة",
      role,
    );
  }
});
