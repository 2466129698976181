// Loading, completing and saving the service record and the session, against real browser storage.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openApp, readStorage, fx, KEYS, appLoaded } from "./harness.mjs";

const env = useShellAndBrowser();

const COLLECTIONS = [
  "families",
  "classes",
  "servants",
  "members",
  "meetings",
  "followups",
  "donations",
];
const REASONS = [
  "غياب متكرر",
  "مرض",
  "ظروف عائلية",
  "امتحانات",
  "افتقاد دوري",
  "مناسبة سعيدة",
  "مشكلة تحتاج متابعة",
];

const appState = (page) => page.evaluate(() => JSON.parse(JSON.stringify(torvane.names.state)));

test("first start on an empty device writes the marker and a default record", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, { reset: false });
  const { local, session } = await readStorage(page);
  assert.equal(local[KEYS.reset], "done");
  assert.deepEqual(session, {});
  const stored = JSON.parse(local[KEYS.state]);
  assert.equal(stored.v, 2);
  for (const name of COLLECTIONS) assert.deepEqual(stored[name], [], name);
  assert.deepEqual(stored.seq, { receipt: 1 });
  assert.equal(stored.church.name, "نوريفا");
  assert.deepEqual(stored.settings.reasons, REASONS);
  assert.equal(stored.settings.currency, "ج.م");
  assert.equal(stored.settings.absentThreshold, 3);
  assert.equal(stored.settings.stages.length, 14);
  assert.deepEqual(Object.keys(stored), [
    "v",
    "church",
    "families",
    "classes",
    "servants",
    "members",
    "meetings",
    "followups",
    "donations",
    "settings",
    "seq",
  ]);
  // Nobody is logged in, so only the login screen shows.
  assert.equal(await page.locator("#topbar").count(), 0);
  assert.equal(await page.locator("#tabbar").count(), 0);
});

test("default records are independent of each other and of the constant lists", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  const result = await page.evaluate(() => {
    const a = torvane.names.defaultState();
    const b = torvane.names.defaultState();
    a.settings.reasons.push("جديد");
    a.church.name = "تغيير";
    a.members.push({ id: "m1" });
    a.seq.receipt = 9;
    // The constant list stays inside its module: a record made after the change shows it whole.
    return {
      b: [b.settings.reasons.length, b.church.name, b.members.length, b.seq.receipt],
      fresh: torvane.names.defaultState().settings.reasons,
    };
  });
  assert.deepEqual(result, { b: [7, "نوريفا", 0, 1], fresh: REASONS });
});

test("old keys and a session without the marker are removed once, then never again", async (t) => {
  const old = fx.state({ members: [fx.member({ name: "قديم" })] });
  const { page } = await openApp(t, env.browser, env.shell, {
    reset: false,
    local: {
      [KEYS.legacy]: '{"old":true}',
      [KEYS.state]: JSON.stringify(old),
      ostira_cfg_v3: '{"code":"KEEPME12"}',
    },
    session: fx.session("admin"),
  });
  let seen = await readStorage(page);
  assert.equal(seen.local[KEYS.reset], "done");
  assert.equal(seen.local[KEYS.legacy], undefined);
  assert.equal(seen.session[KEYS.session], undefined);
  assert.deepEqual(JSON.parse(seen.local[KEYS.state]).members, []);
  assert.equal(
    JSON.parse(seen.local.ostira_cfg_v3).code,
    "KEEPME12",
    "the keys of the accounts layer stay",
  );
  assert.equal(await page.evaluate(() => torvane.session), null);

  // The same device filled again, as a version before the device's store leaves it (without the
  // store's marker): the next start removes nothing, and offers the record's member (accepted).
  const again = fx.state({ members: [fx.member({ name: "باقي" })] });
  const session = fx.session("admin");
  await page.evaluate(
    ([keys, record, who]) => {
      localStorage.removeItem("ostira_store_v1");
      localStorage.setItem(keys.legacy, '{"old":true}');
      localStorage.setItem(keys.state, record);
      sessionStorage.setItem(keys.session, who);
    },
    [KEYS, JSON.stringify(again), JSON.stringify(session)],
  );
  page.on("dialog", (dialog) => dialog.accept());
  await page.reload();
  await appLoaded(page);
  await page.evaluate(
    () => new Promise((resolve) => torvane.names.afterNextFrame(() => setTimeout(resolve, 0))),
  );
  seen = await readStorage(page);
  assert.equal(seen.local[KEYS.legacy], '{"old":true}');
  assert.deepEqual(
    JSON.parse(seen.local[KEYS.state]).members.map((m) => m.name),
    ["باقي"],
  );
  assert.deepEqual(JSON.parse(seen.session[KEYS.session]), session);
  assert.deepEqual(
    (await appState(page)).members.map((m) => m.name),
    ["باقي"],
  );
});

test("storage that refuses writes keeps its data: the marker comes before any removal", async (t) => {
  const old = JSON.stringify(fx.state({ members: [fx.member({ name: "محفوظ" })] }));
  const { page } = await openApp(t, env.browser, env.shell, {
    reset: false,
    local: { [KEYS.legacy]: "legacy", [KEYS.state]: old },
    beforeLoad: (p) =>
      p.addInitScript(() => {
        Storage.prototype.setItem = function () {
          throw new DOMException("full", "QuotaExceededError");
        };
      }),
  });
  const { local } = await readStorage(page);
  assert.equal(local[KEYS.reset], undefined);
  assert.equal(local[KEYS.legacy], "legacy");
  assert.equal(local[KEYS.state], old);
  assert.deepEqual((await appState(page)).members, [], "the app runs on a fresh record in memory");
});

test("a stored record is completed with defaults and keeps what it carries", async (t) => {
  const member = fx.member({ name: "مينا" });
  const stored = {
    v: 1,
    church: { name: "خدمة الثانوي" },
    members: [member],
    meetings: "not a list",
    followups: { 0: "x" },
    donations: null,
    settings: { currency: "USD", stages: ["أ", "ب"] },
    seq: { receipt: 42 },
    extraField: { kept: [1, 2] },
  };
  const { page } = await openApp(t, env.browser, env.shell, {
    raw: JSON.stringify(stored),
    session: fx.session("admin"),
  });
  const loaded = await appState(page);
  assert.equal(loaded.v, 1);
  assert.deepEqual(loaded.members, [member]);
  for (const name of ["meetings", "followups", "donations", "families", "classes", "servants"])
    assert.deepEqual(loaded[name], [], name);
  assert.equal(loaded.church.name, "خدمة الثانوي");
  assert.equal(loaded.church.footer, "«مَنْ يَثْبُتْ فِيَّ وَأَنَا فِيهِ هَذَا يَأْتِي بِثَمَرٍ كَثِيرٍ» (يو ١٥: ٥)");
  assert.equal(loaded.church.priest, "");
  assert.equal(loaded.settings.currency, "USD");
  assert.deepEqual(loaded.settings.stages, ["أ", "ب"]);
  assert.deepEqual(loaded.settings.reasons, REASONS);
  assert.equal(loaded.settings.absentThreshold, 3);
  assert.deepEqual(loaded.seq, { receipt: 42 });
  assert.deepEqual(loaded.extraField, { kept: [1, 2] });
  // Moved into the device's store, the record is stored as loaded.
  assert.deepEqual(JSON.parse((await readStorage(page)).local[KEYS.state]), loaded);

  assert.equal(await page.evaluate(() => torvane.names.save()), true);
  const saved = JSON.parse((await readStorage(page)).local[KEYS.state]);
  assert.equal(saved.v, 1);
  assert.deepEqual(saved.extraField, { kept: [1, 2] });
  assert.deepEqual(saved.meetings, []);
  assert.deepEqual(saved.settings.reasons, REASONS);
});

test("missing or misshapen sub-records take their defaults whole", async (t) => {
  const cases = [
    ["no sub-records", { members: [] }],
    ["sub-records of the wrong shape", { church: "نص", settings: [1, 2], seq: 7 }],
  ];
  for (const [name, stored] of cases) {
    const { page } = await openApp(t, env.browser, env.shell, {
      raw: JSON.stringify(stored),
      session: fx.session("admin"),
    });
    const loaded = await appState(page);
    const defaults = await page.evaluate(() => torvane.names.defaultState());
    assert.deepEqual(loaded.church, defaults.church, name);
    assert.deepEqual(loaded.settings, defaults.settings, name);
    assert.deepEqual(loaded.seq, { receipt: 1 }, name);
  }
});

test("text that is not a record gives an empty service and stays until the next save", async (t) => {
  for (const raw of ['{"members": [', "[1,2,3]", "null", '"text"']) {
    const { page, errors } = await openApp(t, env.browser, env.shell, {
      raw,
      session: fx.session("admin"),
    });
    const loaded = await appState(page);
    assert.deepEqual(loaded, await page.evaluate(() => torvane.names.defaultState()), raw);
    assert.equal((await readStorage(page)).local[KEYS.state], raw, `${raw} untouched by loading`);
    assert.equal(await page.locator("#topbar").count(), 1, "the service still opens");
    assert.deepEqual(errors, [], raw);
    await page.evaluate(() => {
      torvane.names.state.members.push({ id: "m1", name: "جديد" });
      torvane.names.save();
    });
    assert.equal(
      JSON.parse((await readStorage(page)).local[KEYS.state]).members[0].name,
      "جديد",
      raw,
    );
  }
});

test("a session that does not parse counts as logged out", async (t) => {
  for (const text of ["{oops", "null", '"admin"']) {
    const { page } = await openApp(t, env.browser, env.shell, {
      state: fx.state(),
      sessionStore: { [KEYS.session]: text },
    });
    assert.equal(await page.evaluate(() => torvane.names.session), null, text);
    assert.equal(await page.locator("#topbar").count(), 0, text);
  }
});

test("the session is written and removed by saveSession", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, { state: fx.state() });
  const who = fx.session("servant", { classes: ["cl1"] });
  await page.evaluate((s) => {
    torvane.names.session = s;
    torvane.names.saveSession();
  }, who);
  assert.deepEqual(JSON.parse((await readStorage(page)).session[KEYS.session]), who);
  await page.evaluate(() => {
    torvane.names.session = null;
    torvane.names.saveSession();
  });
  assert.equal((await readStorage(page)).session[KEYS.session], undefined);
});
