// The device's store (IndexedDB): the upgrade from the version that kept everything in local
// storage, writes that fail and are written again by the next save, storage full while marking
// attendance, the space the record takes, and three times the large service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "../helpers.mjs";
import {
  KEYS,
  ROOT,
  appLoaded,
  fx,
  launchBrowser,
  newContext,
  openChecked,
  readStorage,
  seedStorage,
  siteCopy,
  startServer,
  startShell,
  storedRecords,
  useShellAndBrowser,
} from "./harness.mjs";
import { builtApp } from "../../scripts/ship-site.mjs";
import { COLLS, cfgFor, newService, serverRecords, sessionFor } from "./devices.mjs";

const env = useShellAndBrowser();

const FULL_TEXT = "تعذر الحفظ — مساحة الجهاز ممتلئة";
const MOVED_KEYS = [KEYS.state, KEYS.base, KEYS.cfg, KEYS.stash];

// The last version that kept the record and the accounts layer's values in local storage.
const BEFORE_STORE = "3629c04";
// The last version that kept a meeting's marks inside its record in the store.
const BEFORE_MARKS_APART = "8430ad0";

// Older copies of the app, from the repository's history, were two scripts (app.js and sync.js)
// committed whole, sync.js naming its server on the one line that ends with "// build setting".
// A page of theirs has the app's names as globals of its own, and no `torvane` handle.
const OLDER_FILES = ["index.html", "app.js", "sync.js"];

function pointOldSyncAt(text, origin) {
  const setting = /^(.*)"[^"\n]*"([^"\n]*\/\/ build setting[ \t\r]*)$/m;
  if (!setting.test(text)) throw new Error("the older sync.js has no build setting line");
  return text.replace(setting, (_, before, after) => `${before}${JSON.stringify(origin)}${after}`);
}

// Serves the copy of `commit` from `dir`, its sync.js pointed at `origin` when given.
function installOlderCopy(dir, commit, origin) {
  for (const name of OLDER_FILES) {
    const text = execFileSync("git", ["show", `${commit}:site/${name}`], {
      cwd: ROOT,
      encoding: "utf8",
    });
    const shipped = name === "sync.js" && origin ? pointOldSyncAt(text, origin) : text;
    fs.writeFileSync(path.join(dir, name), shipped);
  }
}

// Serves the current app from `dir` again: its page and one bundled script.
function installCurrentCopy(dir, origin) {
  fs.writeFileSync(
    path.join(dir, "index.html"),
    fs.readFileSync(path.join(ROOT, "site", "index.html")),
  );
  fs.writeFileSync(path.join(dir, "app.js"), builtApp(origin ? { origin } : {}));
  fs.rmSync(path.join(dir, "sync.js"), { force: true });
}

// Makes the page's IndexedDB writes fail while `window.storeFull` is true, as a full disk does:
// the transaction is aborted after the values were handed over.
function failingStorage() {
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (...args) {
    const request = put.apply(this, args);
    if (window.storeFull) this.transaction.abort();
    return request;
  };
}

const toastOf = (page) =>
  page.evaluate(() => ({
    text: torvane.names.$("#toast").textContent,
    cls: torvane.names.$("#toast").className,
  }));
const storeIdle = (page) => page.evaluate(() => torvane.idle());

test("a device upgraded from the version before the store keeps every key, moved once and only once stored", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const service = await newService(server);
  const dir = siteCopy();
  installOlderCopy(dir, BEFORE_STORE, server.origin);
  const shell = await startShell({ site: dir });
  t.after(() => shell.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await newContext(t, browser, { clock: true });
  const page = await context.newPage();
  await page.addInitScript(failingStorage);
  const member = fx.member({ name: "مينا" });
  const meeting = fx.meeting({ att: { [member.id]: "p" } });
  await seedStorage(
    page,
    shell.url,
    {
      [KEYS.reset]: "done",
      [KEYS.state]: JSON.stringify(
        fx.state({ members: [member], meetings: [meeting], donations: [fx.donation()] }),
      ),
      [KEYS.cfg]: JSON.stringify(cfgFor(service.code, service.account, service.token)),
    },
    { [KEYS.session]: JSON.stringify(sessionFor(service.account)) },
  );
  await page.goto(shell.url);
  await page.waitForSelector("#topbar");
  // The old version syncs (base, marks, cursor), then keeps an unsent change aside for an owner.
  assert.equal((await page.evaluate(() => syncNow())).ok, true);
  await page.evaluate(() => {
    state.members.push({ id: "munsent", name: "لسه ما اتبعتش" });
    save();
    stashUnsent("acc-before");
  });
  const before = (await readStorage(page)).local;
  for (const key of MOVED_KEYS) assert.ok(before[key], `${key} written by the old version`);
  assert.ok(JSON.parse(before[KEYS.base])._marks, "marks as last exchanged");

  // The new version is installed; its first start finds the store refusing every write.
  installCurrentCopy(dir, server.origin);
  await page.evaluate(() => sessionStorage.setItem("storeFull", "1"));
  await page.addInitScript(() => {
    window.storeFull = sessionStorage.getItem("storeFull") === "1";
  });
  await page.reload();
  await appLoaded(page);
  assert.equal(await storeIdle(page), false, "nothing could be stored");
  const kept = await page.evaluate(() => {
    const local = {};
    for (let i = 0; i < localStorage.length; i++)
      local[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
    return local;
  });
  for (const key of MOVED_KEYS) assert.equal(kept[key], before[key], `${key} kept meanwhile`);
  assert.equal(kept.ostira_store_v1, undefined);

  // The next start moves everything in, and then the local-storage copies go.
  await page.evaluate(() => sessionStorage.removeItem("storeFull"));
  await page.reload();
  await appLoaded(page);
  assert.equal(await storeIdle(page), true);
  const after = await readStorage(page);
  for (const key of MOVED_KEYS)
    assert.deepEqual(JSON.parse(after.local[key]), JSON.parse(before[key]), `${key} moved whole`);
  const left = await page.evaluate(() => Object.keys(localStorage).sort());
  assert.deepEqual(left, [KEYS.reset, "ostira_store_v1"]);
  assert.deepEqual(
    await page.evaluate(() => JSON.parse(JSON.stringify(torvane.names.state))),
    JSON.parse(before[KEYS.state]),
  );
  // Nothing goes out as deleted: only the change that was never sent.
  const run = await page.evaluate(() => torvane.names.syncNow());
  assert.deepEqual([run.ok, run.pushed, run.error], [true, 1, undefined]);
  const held = await serverRecords(server, service.token);
  assert.deepEqual([...held.members.keys()].sort(), [member.id, "munsent"].sort());
  assert.deepEqual(held.meetings.get(meeting.id).att, meeting.att);
});

test("a write that fails keeps everything in memory and goes out with the next save that succeeds", async (t) => {
  const first = fx.member({ name: "أول" });
  const { page } = await openChecked(t, env, {
    state: fx.state({ members: [first] }),
    session: fx.session("admin"),
    beforeLoad: (p) => p.addInitScript(failingStorage),
  });
  await storeIdle(page);
  await page.evaluate(() => (window.storeFull = true));
  // The store takes the change at once and finds out later that the disk is full.
  assert.equal(
    await page.evaluate(() => {
      torvane.names.state.donations.push({
        id: "d1",
        no: "R-001",
        amount: 50,
        date: torvane.names.todayISO(),
      });
      return torvane.names.save([]);
    }),
    true,
  );
  assert.equal(await storeIdle(page), false);
  assert.deepEqual(await toastOf(page), { text: FULL_TEXT, cls: "show err" });
  // While it is failing, a sheet's save closes the sheet as always; the member stays in memory
  // and on screen, and the failure is told again.
  await page.evaluate(() => {
    torvane.names.toast("");
    torvane.names.route("members");
  });
  await page.click('[data-act="editMember"]:not([data-id])');
  await page.fill("#mName", "تاني");
  await page.click("#mSave");
  assert.equal(await storeIdle(page), false);
  assert.deepEqual(await toastOf(page), { text: FULL_TEXT, cls: "show err" });
  assert.equal(await page.locator("#mName").count(), 0, "the sheet closed");
  assert.ok((await page.textContent("#app")).includes("تاني"), "the new member is listed");
  const stored = (await storedRecords(page)).state;
  assert.deepEqual(stored.donations, [], "nothing reached the store");
  assert.deepEqual(
    stored.members.map((m) => m.name),
    ["أول"],
  );
  assert.deepEqual(
    await page.evaluate(() => torvane.names.state.donations.map((d) => d.id)),
    ["d1"],
    "memory keeps it",
  );

  // Space again: the next save, an edit of one member, writes it with everything waiting.
  await page.evaluate(() => {
    window.storeFull = false;
    torvane.names.state.members[0].notes = "ملاحظة";
    return torvane.names.save([torvane.names.state.members[0]]);
  });
  assert.equal(await storeIdle(page), true);
  const now = (await storedRecords(page)).state;
  assert.deepEqual(
    now.donations.map((d) => d.id),
    ["d1"],
  );
  assert.deepEqual(
    now.members.map((m) => m.name),
    ["أول", "تاني"],
  );
});

test("the storage full while marking attendance: the error toast, the marks in memory, all stored by the next save", async (t) => {
  const members = [1, 2, 3].map((n) => fx.member({ name: `مخدوم ${n}` }));
  const meeting = fx.meeting({ date: "2024-03-01" });
  const { page } = await openChecked(t, env, {
    state: fx.state({ members, meetings: [meeting] }),
    session: fx.session("admin"),
    beforeLoad: (p) => p.addInitScript(failingStorage),
  });
  await page.evaluate((id) => torvane.names.route("meeting", { id }), meeting.id);
  await storeIdle(page);
  await page.evaluate(() => (window.storeFull = true));
  const mark = (mid, v) => page.click(`#attList button[data-mid="${mid}"][data-v="${v}"]`);
  await mark(members[0].id, "p");
  await mark(members[1].id, "a");
  await waitFor(async () => (await toastOf(page)).text === FULL_TEXT, 5000, "the error toast");
  assert.equal((await toastOf(page)).cls, "show err");
  const inMemory = () => page.evaluate((id) => ({ ...torvane.names.meetOf(id).att }), meeting.id);
  assert.deepEqual(await inMemory(), { [members[0].id]: "p", [members[1].id]: "a" });
  await storeIdle(page);
  assert.deepEqual((await storedRecords(page)).state.meetings[0].att, {});

  await page.evaluate(() => (window.storeFull = false));
  await mark(members[2].id, "e");
  await waitFor(
    async () => Object.keys((await storedRecords(page)).state.meetings[0].att).length === 3,
    5000,
    "every mark stored",
  );
  await page.reload();
  await appLoaded(page);
  assert.deepEqual(await inMemory(), {
    [members[0].id]: "p",
    [members[1].id]: "a",
    [members[2].id]: "e",
  });
  // A mark made after a start from the store is stored as well.
  await page.evaluate((id) => torvane.names.route("meeting", { id }), meeting.id);
  await mark(members[0].id, "a");
  await waitFor(
    async () => (await storedRecords(page)).state.meetings[0].att[members[0].id] === "a",
    5000,
    "the mark after a reload stored",
  );
});

test("settings show the space the record takes; less than a fifth left warns once a day; persistence is asked", async (t) => {
  const { page } = await openChecked(t, env, {
    state: fx.state({ members: [fx.member()] }),
    session: fx.session("admin"),
    beforeLoad: (p) =>
      p.addInitScript(() => {
        window.persistAsked = 0;
        window.space = { usage: 2 * 1048576, quota: 10 * 1048576 };
        navigator.storage.persist = () => {
          window.persistAsked++;
          return Promise.resolve(true);
        };
        navigator.storage.estimate = () => Promise.resolve({ ...window.space });
      }),
  });
  assert.equal(await page.evaluate(() => window.persistAsked), 1);
  await page.evaluate(() => torvane.names.route("settings"));
  await waitFor(
    async () => (await page.textContent("#storageUse")).includes("2.0 م.ب من 10.0 م.ب"),
    5000,
    "the space line",
  );
  // Every text the toast shows, as the user sees it.
  const warnings = [];
  await page.exposeFunction("seenToast", (text) => warnings.push(text));
  await page.evaluate(() => {
    const toast = document.getElementById("toast");
    new MutationObserver(() => seenToast(toast.textContent)).observe(toast, {
      childList: true,
      characterData: true,
      subtree: true,
    });
    window.space = { usage: 9 * 1048576, quota: 10 * 1048576 };
  });
  // The space is looked at after a write at most once a minute.
  const saveAfterGap = async () => {
    await page.clock.fastForward(61000);
    await page.evaluate(async () => {
      torvane.record.members[0].notes = String(Math.random());
      torvane.names.save();
      await torvane.idle();
    });
    await page.clock.runFor(50);
  };
  await saveAfterGap();
  await saveAfterGap();
  assert.deepEqual(
    warnings.filter((text) => text.startsWith("مساحة التخزين")),
    ["مساحة التخزين على الجهاز قربت تخلص — اعمل نسخة احتياطية وفضّي مساحة"],
  );
});

test("three times the large service loads, draws every screen, saves a mark and keeps it across a start", async (t) => {
  const { buildTripleService } = await import("../../bench/web/large-service.mjs");
  const record = buildTripleService();
  const { page, errors } = await openChecked(t, env, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  page.setDefaultTimeout(60000);
  await page.evaluate((text) => torvane.names.restoreFromText(text), JSON.stringify(record));
  assert.equal(await storeIdle(page), true, "stored whole");
  await page.reload();
  await appLoaded(page);
  const counts = () =>
    page.evaluate(() => torvane.names.COLLS.map((c) => torvane.names.state[c].length));
  const want = COLLS.map((c) => record[c].length);
  assert.deepEqual(await counts(), want);
  const liturgy = record.meetings.at(-1);
  const screens = [
    ["home", {}],
    ["att", {}],
    ["meeting", { id: liturgy.id }],
    ["follow", {}],
    ["donations", {}],
    ["members", {}],
    ["member", { id: record.members[0].id }],
    ["servants", {}],
    ["families", {}],
    ["classes", {}],
    ["reports", {}],
    ["more", {}],
    ["settings", {}],
  ];
  for (const [name, args] of screens) {
    await page.evaluate(([n, a]) => torvane.names.route(n, a), [name, args]);
    assert.ok((await page.textContent("#view")).trim().length > 0, `${name} drawn`);
  }
  await page.evaluate((id) => torvane.names.route("meeting", { id }), liturgy.id);
  const who = record.members[5].id;
  const next = liturgy.att[who] === "e" ? "p" : "e";
  await page.click(`#attList button[data-mid="${who}"][data-v="${next}"]`);
  await waitFor(() => page.evaluate(() => !torvane.names.markSavePending), 5000, "the mark saved");
  assert.equal(await storeIdle(page), true);
  await page.reload();
  await appLoaded(page);
  assert.equal(
    await page.evaluate(([id, m]) => torvane.names.meetOf(id).att[m], [liturgy.id, who]),
    next,
    "the mark kept",
  );
  assert.deepEqual(await counts(), want);
  assert.deepEqual(errors.map(String), []);
});

// Every key of the page's store with its value, as stored.
function storeEntries(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve) => {
      const request = indexedDB.open("torvane");
      request.onsuccess = () => resolve(request.result);
    });
    const objects = db.transaction("s").objectStore("s");
    const [keys, values] = await Promise.all(
      [objects.getAllKeys(), objects.getAll()].map(
        (request) => new Promise((resolve) => (request.onsuccess = () => resolve(request.result))),
      ),
    );
    db.close();
    return keys.map((key, i) => [key, values[i]]);
  });
}

// Writes keys and values into the page's store, as an older version would have.
function putStoreEntries(page, entries) {
  return page.evaluate(async (entries) => {
    const db = await new Promise((resolve) => {
      const request = indexedDB.open("torvane");
      request.onsuccess = () => resolve(request.result);
    });
    const objects = db.transaction("s", "readwrite").objectStore("s");
    for (const [key, value] of entries) objects.put(value, key);
    await new Promise((resolve) => (objects.transaction.oncomplete = resolve));
    db.close();
  }, entries);
}

async function meetingBuckets(page) {
  return (await storeEntries(page)).filter(([key]) => key.startsWith("state/meetings/"));
}

// Meetings whose marks test the stored form: marking order, ids that cannot be joined by commas,
// marks that are not one character, and marks that are not an object at all.
const MARKED = `[
  {"id":"mt1","date":"2026-01-04","type":"مدارس أحد","groupId":"c1","att":{"m3":"p","m1":"a","m2":"e"},"notes":"","at":1},
  {"id":"mt2","date":"2026-01-11","type":"مدارس أحد","att":{"m,4":"p","":"a","__proto__":"e","m1":"p"},"groupId":"c1","at":2},
  {"id":"mt3","date":"2026-01-18","type":"مدارس أحد","groupId":"c1","att":{"m1":"late","m2":{"at":"9:10"},"m3":null,"m4":7}},
  {"id":"mt4","date":"2026-01-25","type":"مدارس أحد","groupId":"c1","att":{}},
  {"id":"mt5","date":"2026-02-01","type":"مدارس أحد","groupId":"c1"},
  {"id":"mt6","date":"2026-02-08","type":"مدارس أحد","groupId":"c1","att":null},
  {"id":"mt7","date":"2026-02-15","type":"مدارس أحد","groupId":"c1","att":"p"}
]`;

test("meetings' marks come back exactly across starts and saves, and a store written before reads the same", async (t) => {
  const base = fx.state();
  const raw = JSON.stringify({ ...base, meetings: [] }).replace(
    '"meetings":[]',
    `"meetings":${MARKED}`,
  );
  const { page } = await openChecked(t, env, { raw, session: fx.session("admin") });
  const expected = JSON.stringify(JSON.parse(MARKED));
  const meetingsText = () => page.evaluate(() => JSON.stringify(torvane.names.state.meetings));
  const restart = async () => {
    assert.equal(await storeIdle(page), true);
    await page.reload();
    await appLoaded(page);
  };
  const storedMeetings = async () => (await meetingBuckets(page)).map(([, text]) => text).join("");
  assert.equal(await meetingsText(), expected, "as seeded");

  await restart();
  const stored = await storedMeetings();
  assert.ok(stored.includes('"att":0,"notes"'), "the marks are kept apart from the record");
  // Marks never read since the start are written again as they were read.
  assert.deepEqual(
    await page.evaluate((text) => {
      const written = JSON.parse(text).map((m, i) =>
        JSON.stringify(torvane.names.storedPair(i, m)),
      );
      const again = written.map((pair, i) =>
        JSON.stringify(torvane.names.storedPair(i, torvane.names.pairRecord(JSON.parse(pair)))),
      );
      return {
        same: again.every((pair, i) => pair === written[i]),
        apart: written.filter((p) => p.includes('"att":0')).length,
      };
    }, MARKED),
    { same: true, apart: 4 },
  );
  // A save that names another meeting writes the bucket again.
  await page.evaluate(() => {
    const other = torvane.names.state.meetings[3];
    other.notes = "درس";
    torvane.names.save([other]);
  });
  await restart();
  const afterSave = JSON.parse(expected);
  afterSave[3].notes = "درس";
  assert.equal(await meetingsText(), JSON.stringify(afterSave), "after a save and a start");

  // The store as the version before wrote it: every meeting whole, as a pair of two.
  const byId = new Map(afterSave.map((m) => [m.id, m]));
  await putStoreEntries(
    page,
    (await meetingBuckets(page)).map(([key, text]) => [
      key,
      JSON.stringify(JSON.parse(text).map((pair) => [pair[0], byId.get(pair[1].id)])),
    ]),
  );
  await page.reload();
  await appLoaded(page);
  assert.equal(await meetingsText(), JSON.stringify(afterSave), "read from the older store");
  await waitFor(
    async () => (await storedMeetings()).includes('"att":0,"notes"'),
    5000,
    "the older buckets written again with the marks apart",
  );
  await restart();
  assert.equal(await meetingsText(), JSON.stringify(afterSave), "after they were written again");
});

test("the version before, run on a store this one wrote, cannot open it and changes nothing in it", async (t) => {
  const dir = siteCopy();
  const shell = await startShell({ site: dir });
  t.after(() => shell.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await newContext(t, browser, {});
  const page = await context.newPage();
  const raw = JSON.stringify({ ...fx.state(), meetings: [] }).replace(
    '"meetings":[]',
    `"meetings":${MARKED}`,
  );
  await seedStorage(
    page,
    shell.url,
    { [KEYS.reset]: "done", [KEYS.state]: raw },
    {
      [KEYS.session]: JSON.stringify(fx.session("admin")),
    },
  );
  await page.goto(shell.url);
  await appLoaded(page);
  assert.equal(await storeIdle(page), true);
  const everything = async () => JSON.stringify(await storeEntries(page));
  const stored = await everything();

  installOlderCopy(dir, BEFORE_MARKS_APART);
  await page.reload();
  await page.waitForSelector("#topbar");
  await page.evaluate(() => {
    state.members.push({ id: "mnew", name: "جديد" });
    save();
  });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => state.meetings.length), 0, "nothing read");
  assert.equal(await everything(), stored, "nothing written");

  installCurrentCopy(dir);
  await page.reload();
  await appLoaded(page);
  assert.equal(
    await page.evaluate(() => JSON.stringify(torvane.names.state.meetings)),
    JSON.stringify(JSON.parse(MARKED)),
  );
});
