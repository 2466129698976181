// Older and newer copies of the program on one device. An older copy beside the new one serves the
// same origin (both read the same remembered port), so it reads and writes the same browser storage:
// its record in local storage is never moved over the device's store, and what it holds that the
// store lacks is offered once. A store that a newer version wrote is only read.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appLoaded, fx } from "./harness.mjs";
import { openOn, settled, text, toast, useShellAndBrowser } from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const QUESTION = "في بيانات اتكتبت بنسخة قديمة من البرنامج — تضيفها؟";
const NEWER = "البيانات دي اتكتبت بنسخة أحدث من البرنامج — حدّث البرنامج عشان تقدر تعدّل";
const OLDER_COPY = fs.readFileSync(path.join(import.meta.dirname, "older-copy.html"), "utf8");
// The worker would answer the older copy's page from its cache, as it answers the app's.
const NO_WORKER = { contextOptions: { serviceWorkers: "block" } };

// Adds a member through the members sheet, as a user does.
async function addMember(page, name) {
  await page.click('[data-act="editMember"]');
  await page.fill("#mName", name);
  await page.click("#mSave");
  await page.waitForSelector("#sheetRoot .sheet", { state: "detached" });
}

// The older copy opened once on the same origin; `typed` are the members added in it.
async function openOlderCopy(page, typed) {
  const address = new URL("/older-copy", page.url()).href;
  await page.route(address, (route) =>
    route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: OLDER_COPY }),
  );
  await page.goto(address);
  for (const name of typed) await page.evaluate((n) => addMember(n), name);
  await page.unroute(address);
}

// Starts the current copy again: the questions it asks, answered with `answer`.
async function startAgain(page, answer) {
  const asked = [];
  const onDialog = async (dialog) => {
    asked.push(dialog.message());
    if (answer) await dialog.accept();
    else await dialog.dismiss();
  };
  page.on("dialog", onDialog);
  await page.goto(new URL("/", page.url()).href);
  await appLoaded(page);
  await page.evaluate(
    () => new Promise((resolve) => torvane.names.afterNextFrame(() => setTimeout(resolve, 0))),
  );
  await settled(page);
  page.off("dialog", onDialog);
  return asked;
}

const memberNames = (page) =>
  page.evaluate(() => torvane.names.state.members.map((m) => m.name).sort());

// Everything the device's store holds, key by key.
const storeContents = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("torvane", 3);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const objects = open.result.transaction("s").objectStore("s");
          const keys = objects.getAllKeys();
          const values = objects.getAll();
          values.onsuccess = () => {
            const all = {};
            keys.result.forEach((key, i) => (all[key] = values.result[i]));
            open.result.close();
            resolve(all);
          };
        };
      }),
  );

const FIVE = ["بيشوي", "كيرلس", "مارك", "مينا", "يوسف"];

const CASES = [
  {
    name: "a fresh device, an older copy opened once without typing: nothing asked, nothing lost",
    typed: [],
    answer: true,
    asked: [],
    after: FIVE,
  },
  {
    name: "a fresh device, a member typed in the older copy and added",
    typed: ["من النسخة القديمة"],
    answer: true,
    asked: [QUESTION],
    after: [...FIVE, "من النسخة القديمة"].sort(),
  },
  {
    name: "a fresh device, a member typed in the older copy and left",
    typed: ["من النسخة القديمة"],
    answer: false,
    asked: [QUESTION],
    after: FIVE,
  },
  {
    name: "a device whose record was moved from local storage, a member typed in the older copy",
    moved: true,
    typed: ["من النسخة القديمة"],
    answer: true,
    asked: [QUESTION],
    after: [...FIVE, "من النسخة القديمة"].sort(),
  },
];

for (const each of CASES) {
  test(each.name, async (t) => {
    const options = { ...NO_WORKER, session: admin };
    // A moved device started on the record an older copy had kept in local storage.
    if (each.moved) options.state = fx.state({ members: FIVE.map((name) => fx.member({ name })) });
    const { page } = await openOn(t, env, "members", options);
    if (!each.moved) for (const name of FIVE) await addMember(page, name);
    await settled(page);
    assert.deepEqual(await memberNames(page), FIVE);

    await openOlderCopy(page, each.typed);
    // The older copy starts on an empty record of its own (its page global `state`; it has no
    // handle): the store's records are not in local storage.
    const older = await page.evaluate(() => window.state.members.map((m) => m.name));
    assert.deepEqual(older, each.typed);

    assert.deepEqual(await startAgain(page, each.answer), each.asked);
    assert.deepEqual(await memberNames(page), each.after);
    // Asked once: the next start asks nothing and keeps what the first one left.
    assert.deepEqual(await startAgain(page, true), []);
    assert.deepEqual(await memberNames(page), each.after);
    const stored = await storeContents(page);
    assert.equal(stored["older-app-records"], undefined, "nothing left waiting");
    assert.equal(await page.evaluate(() => localStorage.getItem("ostira_state_v2")), null);
  });
}

test("a store written by a newer version is shown, nothing is written, and the user is told to update", async (t) => {
  const { page } = await openOn(t, env, "members", {
    ...NO_WORKER,
    session: admin,
    state: fx.state({ members: [fx.member({ name: "مينا" }), fx.member({ name: "مريم" })] }),
  });
  await settled(page);
  const version = await page.evaluate(() => torvane.names.APP_VERSION);
  assert.deepEqual(JSON.parse((await storeContents(page)).writer), { version });

  // A newer version starts on the device and marks the store.
  await page.evaluate(
    (mark) =>
      new Promise((resolve) => {
        const open = indexedDB.open("torvane", 3);
        open.onsuccess = () => {
          const tx = open.result.transaction("s", "readwrite");
          tx.objectStore("s").put(mark, "writer");
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
        };
      }),
    JSON.stringify({ version: version + 1 }),
  );
  const before = await storeContents(page);
  assert.deepEqual(await startAgain(page, true), []);
  assert.equal(await text(page, ".newer-app-note"), NEWER);
  await page.evaluate(() => torvane.names.route("members"));
  assert.deepEqual(await memberNames(page), ["مريم", "مينا"]);

  await page.click('[data-act="editMember"]');
  await page.fill("#mName", "يوسف");
  await page.click("#mSave");
  assert.deepEqual(await toast(page), { text: NEWER, error: true });
  await settled(page);
  assert.deepEqual(await storeContents(page), before, "the store is as the newer version left it");
});
