// How the accounts layer sits on the app: the save hook, the header chip, the decorated screens,
// the menu, and the sync of start-up, against the real sync server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  KEYS,
  api,
  appText,
  fx,
  openPage,
  startServer,
  storedRecords,
  useShellAndBrowser,
} from "./harness.mjs";
import { newAccount, waitsForNews } from "./devices.mjs";

let service;
const env = useShellAndBrowser({
  syncServer: startServer,
  ready: async () => {
    service = await api(env.server.origin, "/new", {
      name: "خدمة",
      adminName: "أمين",
      pin: "1234",
    });
    assert.equal(service.ok, true, JSON.stringify(service));
  },
});

function signedIn(role, { classes = [], token = service.token, extra = {} } = {}) {
  const account =
    role === "admin"
      ? service.account
      : { id: `acc-${role}`, name: "خادم", role, stage: "", classes };
  return {
    session: { accountId: account.id, name: account.name, role, stage: "", classes, at: 1 },
    cfg: {
      code: service.code,
      token,
      tokens: { [account.id]: token },
      cursor: 0,
      deviceId: "dtest000000000",
      owner: account.id,
      lastSync: 0,
      lastErr: "",
      ...extra,
    },
  };
}

async function openAs(
  t,
  role,
  { classes, state, token, extra, clock = true, unreachable = false } = {},
) {
  const { session, cfg } = signedIn(role, { classes, token, extra });
  const local = { [KEYS.cfg]: cfg };
  if (state) local.ostira_state_v2 = state;
  // The rounds of sync runs, without the requests that wait for news, from the start on.
  const syncs = [];
  const beforeLoad = async (page) => {
    page.on("request", (request) => {
      if (request.url().endsWith("/api/v2/sync") && !waitsForNews(request))
        syncs.push(JSON.parse(request.postData() || "null"));
    });
    // A server that cannot be reached: every call fails as a lost connection would.
    if (unreachable) await page.route("**/api/v2/**", (route) => route.abort("failed"));
  };
  const opened = await openPage(t, env.browser, env.shell, { local, session, clock, beforeLoad });
  return { ...opened, syncs };
}

// A servant's own account and token, so that the syncs of its pages answer as a servant's.
async function servantToken(name, classes = "") {
  return (await newAccount(env.server, service, { name, classes })).token;
}

test("the save hook files class-less members under a non-admin account's first class, then sends the save in the task after it", async (t) => {
  const cases = [
    ["servant with classes", "servant", ["c1", "c2"], "c1"],
    ["stage leader with classes", "stage", ["c3"], "c3"],
    ["leader", "admin", ["c1"], ""],
    ["servant without classes", "servant", [], ""],
  ];
  for (const [name, role, classes, want] of cases) {
    // The sync server out of reach: the session stays as given (the leader's token would make it
    // the leader's at the start's sync).
    const { page, context } = await openAs(null, role, { classes, unreachable: true });
    const ok = await page.evaluate(() => {
      torvane.names.state.members.push(
        { id: "mnew", name: "جديد", classId: "" },
        { id: "mkept", name: "قديم", classId: "cx" },
      );
      return torvane.names.save();
    });
    const kept = (await storedRecords(page)).state.members;
    const got = { ok, classIds: kept.map((m) => m.classId) };
    assert.deepEqual(got, { ok: true, classIds: [want, "cx"] }, name);
    await context.close();
  }

  const { page, syncs } = await openAs(t, "admin");
  await waitFor(() => syncs.length === 1, 10000, "start-up sync");
  await waitFor(() => page.evaluate(() => !torvane.names.engine.busy), 10000, "run finished");
  syncs.length = 0;
  await page.evaluate(() => {
    torvane.names.state.members.push({ id: "m2", name: "تاني", classId: "" });
    torvane.names.save();
  });
  // The server hands changes on at once, so the save waits for no timer but the next task.
  await page.clock.runFor(1);
  await waitFor(() => syncs.length === 1, 10000, "the save's sync");
  assert.ok(syncs[0].changes.some((row) => row.rid === "m2"));
});

test("the header chip shows only with a token and a session, its dot after the sync state", async (t) => {
  const dot = (page) =>
    page.evaluate(() => {
      const chip = document.querySelector(".tb-actions > :first-child.sync-chip");
      return chip ? getComputedStyle(chip.querySelector(".sync-dot")).backgroundColor : null;
    });
  const fine = await openAs(t, "admin");
  assert.equal(await dot(fine.page), "rgb(15, 157, 88)");
  assert.match(await fine.page.textContent(".sync-chip"), /مشترك/);
  assert.equal(await fine.page.getAttribute(".sync-chip", "title"), "البيانات المشتركة");

  const failed = await openAs(t, "admin", {
    extra: { lastErr: "Failed to fetch" },
    unreachable: true,
  });
  assert.equal(await dot(failed.page), "rgb(180, 35, 24)");

  // The dot follows the connection at once, with no screen drawn in between.
  await fine.context.setOffline(true);
  await waitFor(async () => (await dot(fine.page)) === "rgb(156, 163, 175)", 5000, "grey offline");
  await fine.context.setOffline(false);
  await waitFor(async () => (await dot(fine.page)) !== "rgb(156, 163, 175)", 5000, "back online");

  const none = await openAs(t, "admin", { token: "" });
  assert.equal(await none.page.locator(".sync-chip").count(), 0);
  assert.equal(await none.page.locator(".tb-user").count(), 1);
});

test("reports show recent Sunday-school attendance per class, the four latest meetings only", async (t) => {
  const quiet = fx.cls({ name: "فصل هادي" });
  const busy = fx.cls({ name: "فصل نشيط" });
  const a = fx.member({ classId: busy.id });
  const b = fx.member({ classId: busy.id });
  const meeting = (date, att) => fx.meeting({ type: "مدارس أحد", groupId: busy.id, date, att });
  const meetings = [
    meeting("2024-01-01", {}),
    meeting("2024-01-08", {}), // older: would pull the mean down
    meeting("2024-02-05", { [a.id]: "p", [b.id]: "p" }),
    meeting("2024-02-12", { [a.id]: "p", [b.id]: "a" }),
    meeting("2024-02-19", { [a.id]: "p" }),
    meeting("2024-02-26", { [a.id]: "a", [b.id]: "a" }),
    fx.meeting({ type: "قداس", date: "2024-03-01", att: { [a.id]: "p" } }),
  ];
  const { page } = await openAs(t, "servant", {
    classes: [busy.id],
    state: fx.state({ classes: [quiet, busy], members: [a, b], meetings }),
  });
  await page.evaluate(() => torvane.names.route("reports"));
  const text = await appText(page);
  assert.match(text, /حضور آخر ٤ اجتماعات لكل فصل/);
  const rows = await page.$$eval(".class-att", (list) =>
    list.map((r) => r.innerText.replace(/\s+/g, " ").trim()),
  );
  assert.deepEqual(rows, ["فصل هادي (0) مفيش اجتماعات", "فصل نشيط (2) 50%"]);
  assert.equal(await page.$eval(".class-att .progress i", (i) => i.style.width), "50%");
});

test("menu, version and the shared-data screen for every role; settings stay the leader's", async (t) => {
  const { page } = await openAs(t, "servant", { token: await servantToken("خادم القائمة") });
  await page.evaluate(() => torvane.names.route("more"));
  const text = await appText(page);
  assert.match(text, /التقارير/);
  assert.match(text, /البيانات المشتركة/);
  assert.match(text, /كود الخدمة وحسابي/);
  assert.doesNotMatch(text, /الإعدادات/);
  assert.match(text, /2\.0\.0/);
  await page.click('[data-act="go"][data-screen="sync"]');
  const sync = await appText(page);
  assert.match(sync, /كود الخدمة بين الأجهزة/);
  assert.match(sync, new RegExp(service.code));
  assert.match(sync, /حسابي/);
});

test("join requests: banner on home, badge on More, request card and account buttons for the leader only", async (t) => {
  const pushed = await api(env.server.origin, "/sync", {
    token: service.token,
    label: "leader",
    cursor: 0,
    changes: [
      { coll: "classes", rid: "clatt1", data: { id: "clatt1", name: "فصل", stage: "أولى" } },
    ],
  });
  assert.equal(pushed.ok, true, JSON.stringify(pushed));
  const reg = await api(env.server.origin, "/register", {
    code: service.code,
    name: "طالب",
    phone: "01011111111",
    classId: "clatt1",
    pin: "1111",
  });
  assert.equal(reg.ok, true, JSON.stringify(reg));
  const servant = fx.servant({ name: "أبانوب" });
  const leader = await openAs(t, "admin", {
    clock: false,
    state: fx.state({ servants: [servant] }),
  });
  await waitFor(
    async () => (await appText(leader.page)).includes("في 1 طلب انضمام جديد"),
    10000,
    "home banner",
  );
  await leader.page.click(".join-banner");
  await waitFor(
    async () => (await appText(leader.page)).includes("طلبات الانضمام"),
    10000,
    "request card on the servants screen",
  );
  const row = leader.page.locator(".acc-row");
  assert.equal(await row.count(), 1);
  assert.match(await row.innerText(), /إنشاء حساب/);
  await row.locator('[data-act="editServant"]').click();
  await leader.page.waitForSelector("#sName");
  assert.equal(await leader.page.inputValue("#sName"), "أبانوب");
  await leader.page.evaluate(() => {
    torvane.names.closeSheet();
    torvane.names.route("more");
  });
  await waitFor(
    async () => (await leader.page.textContent(".page-title")).includes("1 طلب جديد"),
    10000,
    "more badge",
  );

  const other = await openAs(t, "servant", {
    clock: false,
    classes: ["clatt1"],
    token: await servantToken("خادم الفصل", "clatt1"),
    state: fx.state({ servants: [servant] }),
  });
  assert.doesNotMatch(await appText(other.page), /طلب انضمام/);
  await other.page.evaluate(() => torvane.names.route("servants"));
  assert.equal(await other.page.locator(".acc-row").count(), 0);
  assert.doesNotMatch(await appText(other.page), /طلبات الانضمام/);
});

test("start-up syncs after the first frame of a reload with a session; offline the 45 s run stays away, online brings one", async (t) => {
  // openAs moved the paused clock 20 ms on: the first frame, and no more.
  const { page, context, syncs } = await openAs(t, "admin");
  await waitFor(() => syncs.length === 1, 10000, "start-up sync");
  await waitFor(() => page.evaluate(() => !torvane.names.engine.busy), 10000, "run finished");

  await context.setOffline(true);
  await page.clock.runFor(46000);
  assert.equal(syncs.length, 1, "no run while offline");
  await context.setOffline(false);
  await waitFor(() => syncs.length === 2, 10000, "a run when the browser is back online");
});

test("logout from the More screen asks first, keeps the code and forgets the token", async (t) => {
  const { page } = await openAs(t, "admin", { clock: false });
  await page.evaluate(() => torvane.names.route("more"));
  await page.click('[data-act="logout"]');
  const local = await storedRecords(page);
  assert.equal(local.session, null);
  assert.equal(local.cfg.code, service.code);
  assert.equal(local.cfg.token, "");
  assert.match(await appText(page), /مين بيدخل؟/);
});
