// Registration requests from the login screen, decided by the leader through the real server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  KEYS,
  api,
  appText,
  openPage,
  startServer,
  storedRecords,
  useShellAndBrowser,
} from "./harness.mjs";

const env = useShellAndBrowser({ syncServer: startServer });

const CLASS = {
  id: "clreg1",
  name: "فصل مارمرقس",
  stage: "أولى",
  day: "الجمعة",
  time: "",
  room: "",
  servantId: "",
};
const OTHER = {
  id: "clreg2",
  name: "فصل مارجرجس",
  stage: "تانية",
  day: "الجمعة",
  time: "",
  room: "",
  servantId: "",
};

async function serviceWithClasses() {
  const made = await api(env.server.origin, "/new", {
    name: "خدمة",
    adminName: "أمين",
    pin: "1234",
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  const pushed = await api(env.server.origin, "/sync", {
    token: made.token,
    deviceId: "dleader0000000",
    label: "leader",
    cursor: 0,
    changes: [CLASS, OTHER].map((c) => ({ coll: "classes", rid: c.id, data: c })),
  });
  assert.equal(pushed.ok, true, JSON.stringify(pushed));
  return made;
}

const errLine = (page) =>
  page.evaluate(() => (document.querySelector(".auth-err") || { textContent: "" }).textContent);
const options = (page, id) =>
  page.$$eval(`#${id} option`, (list) => list.map((o) => [o.value, o.textContent]));

async function fillForm(page, { code, name = "بيشوي", phone = "01012345678", pin = "8642" }) {
  if (code !== undefined) await page.fill("#rgCode", code);
  await page.fill("#rgName", name);
  await page.fill("#rgPhone", phone);
  await page.fill("#rgPin", pin);
}

test("a request is sent, survives a reload, is approved by the leader and then logs in", async (t) => {
  const service = await serviceWithClasses();
  const { page, errors } = await openPage(t, env.browser, env.shell);
  await page.getByText("خادم جديد؟ سجّل بياناتك").click();
  assert.match(await appText(page), /تسجيل خادم جديد/);
  // Without a code there are no classes yet, and nothing typed is wrong yet: no red line.
  await waitFor(
    async () => (await page.locator("#rgStage option").count()) > 0,
    10000,
    "class lists filled",
  );
  assert.equal(await page.textContent("#rgClsMsg"), "", "no error before anything was typed");

  // The form's own checks, in order.
  const checks = [
    [{ code: "ABC1234" }, "كود الخدمة ٨ حروف وأرقام"],
    [{ code: service.code, name: "  " }, "اكتب اسمك"],
    [{ code: "ZZZZ9999" }, "اختار الفصل"],
  ];
  for (const [form, message] of checks) {
    await fillForm(page, form);
    await page.getByText("إرسال الطلب").click();
    await waitFor(async () => (await errLine(page)) === message, 10000, message);
  }
  // A full code typed in brings the service's classes.
  const typed = service.code.slice(0, 4).toLowerCase() + "-" + service.code.slice(4);
  await page.fill("#rgCode", typed);
  await waitFor(async () => (await options(page, "rgStage")).length === 2, 10000, "stages");
  assert.deepEqual(await options(page, "rgStage"), [
    ["أولى", "أولى"],
    ["تانية", "تانية"],
  ]);
  assert.deepEqual(await options(page, "rgClass"), [[CLASS.id, CLASS.name]]);
  await page.selectOption("#rgStage", "تانية");
  assert.deepEqual(await options(page, "rgClass"), [[OTHER.id, OTHER.name]]);
  await page.selectOption("#rgStage", "أولى");
  assert.equal(await page.textContent("#rgClsMsg"), "");

  await fillForm(page, { pin: "12" });
  await page.getByText("إرسال الطلب").click();
  await waitFor(
    async () => (await errLine(page)) === "الرقم السري ٤ أرقام على الأقل",
    10000,
    "short pin",
  );
  assert.deepEqual(
    await options(page, "rgClass"),
    [[CLASS.id, CLASS.name]],
    "choices stay filled after an error",
  );

  await fillForm(page, {});
  await page.getByText("إرسال الطلب").click();
  await page.getByText("طلبك اتبعت").waitFor();
  let local = await storedRecords(page);
  assert.equal(local.req.code, service.code);
  assert.ok(local.req.requestId && local.req.reqToken);
  assert.equal(local.cfg.code, service.code);

  await page.reload();
  await page.getByText("طلبك اتبعت").waitFor();
  await page.getByText("تحقق من الحالة").click();
  await waitFor(
    async () => (await appText(page)).includes("لسه مستني موافقة أمين الخدمة"),
    10000,
    "still pending",
  );

  const list = await api(env.server.origin, "/requests/list", { token: service.token });
  const request = list.requests.find((r) => r.name === "بيشوي");
  assert.equal(request.status, "pending");
  assert.equal(
    (
      await api(env.server.origin, "/requests/decide", {
        token: service.token,
        requestId: request.id,
        approve: true,
      })
    ).ok,
    true,
  );

  await page.getByText("تحقق من الحالة").click();
  await waitFor(
    async () => (await page.textContent("#toast")) === "اتوافق على طلبك ✓ ادخل برقمك السري",
    10000,
    "approved",
  );
  assert.equal((await storedRecords(page)).req, null);
  await page.locator('[data-act="lpick"]', { hasText: "بيشوي" }).click();
  for (const digit of "8642") await page.click(`[data-act="lpin"][data-k="${digit}"]`);
  await page.click('[data-act="lpin"][data-k="ok"]');
  const session = await waitFor(
    () => page.evaluate(() => torvane.session),
    10000,
    "servant session",
  );
  assert.equal(session.role, "servant");
  assert.deepEqual(session.classes, [CLASS.id]);
  assert.deepEqual(errors, []);
});

test("a second pending request with the same phone is refused and stores nothing; back keeps a request", async (t) => {
  const service = await serviceWithClasses();
  const first = await api(env.server.origin, "/register", {
    code: service.code,
    name: "مينا",
    phone: "01099999999",
    classId: CLASS.id,
    pin: "1111",
  });
  assert.equal(first.ok, true, JSON.stringify(first));

  const { page } = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: service.code } },
  });
  // Let the start-up loads of the name list finish first: each one redraws the screen.
  await page.waitForFunction(() => performance.now() > 500 && !torvane.names.accLoading);
  await page.getByText("خادم جديد؟ سجّل").click();
  assert.equal(await page.inputValue("#rgCode"), service.code, "the configured code is filled in");
  await waitFor(
    async () =>
      (await options(page, "rgClass")).length === 1 &&
      (await options(page, "rgClass"))[0][0] === CLASS.id,
    10000,
    "classes",
  );
  await fillForm(page, { name: "مينا", phone: "01099999999" });
  await page.getByText("إرسال الطلب").click();
  await waitFor(
    async () => (await errLine(page)) === "فيه طلب لسه مستني بنفس الموبايل",
    10000,
    "already pending",
  );
  assert.equal((await storedRecords(page)).req, null);

  await fillForm(page, { name: "مريم", phone: "01077777777" });
  await page.getByText("إرسال الطلب").click();
  await page.getByText("طلبك اتبعت").waitFor();
  await page.getByText("رجوع").click();
  assert.match(await appText(page), /مين بيدخل؟/);
  assert.ok((await storedRecords(page)).req, "the request stays on the device");

  // A rejected request ends on its own screen; "تعديل الطلب" forgets it.
  const list = await api(env.server.origin, "/requests/list", { token: service.token });
  const mine = list.requests.find((r) => r.name === "مريم");
  assert.equal(
    (
      await api(env.server.origin, "/requests/decide", {
        token: service.token,
        requestId: mine.id,
        approve: false,
      })
    ).ok,
    true,
  );
  await page.reload();
  await page.getByText("طلبك اتبعت").waitFor();
  await page.getByText("تحقق من الحالة").click();
  await page.getByText("طلبك اترفض").waitFor();
  assert.equal((await storedRecords(page)).req, null);
  await page.getByText("تعديل الطلب").click();
  assert.match(await appText(page), /تسجيل خادم جديد/);
});

test('classes without stages give a single "—" stage and list every class', async (t) => {
  const made = await api(env.server.origin, "/new", {
    name: "خدمة",
    adminName: "أمين",
    pin: "1234",
  });
  const plain = [
    { id: "clp1", name: "فصل أ", stage: "" },
    { id: "clp2", name: "فصل ب", stage: "" },
  ];
  const pushed = await api(env.server.origin, "/sync", {
    token: made.token,
    deviceId: "dleader0000001",
    label: "leader",
    cursor: 0,
    changes: plain.map((c) => ({ coll: "classes", rid: c.id, data: c })),
  });
  assert.equal(pushed.ok, true, JSON.stringify(pushed));
  const { page } = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: made.code } },
  });
  await page.getByText("خادم جديد؟ سجّل").click();
  await waitFor(async () => (await options(page, "rgClass")).length === 2, 10000, "classes");
  assert.deepEqual(await options(page, "rgStage"), [["", "—"]]);
  assert.deepEqual(await options(page, "rgClass"), [
    ["clp1", "فصل أ"],
    ["clp2", "فصل ب"],
  ]);
});

test("a name list arriving while the form is filled keeps what was typed and where", async (t) => {
  const service = await serviceWithClasses();
  const { page } = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: service.code } },
  });
  await page.waitForFunction(() => performance.now() > 500 && !torvane.names.accLoading);
  await page.getByText("خادم جديد؟ سجّل").click();
  await fillForm(page, { name: "مينا", phone: "01099999999" });
  await page.focus("#rgPhone");
  // The names of the service are loaded again (as every redraw does 20 s after the last time).
  await page.evaluate(() => torvane.names.loadAccounts());
  await page.waitForFunction(() => !torvane.names.accLoading);
  const kept = await page.evaluate(() => ({
    name: document.getElementById("rgName").value,
    phone: document.getElementById("rgPhone").value,
    focused: document.activeElement && document.activeElement.id,
  }));
  assert.deepEqual(kept, { name: "مينا", phone: "01099999999", focused: "rgPhone" });
});
