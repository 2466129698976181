// The keyboard on a laptop: the PIN keypad takes typed digits of either form, Backspace and Enter;
// Enter submits the sheet or form of a single-line field, Escape closes the open sheet, focus
// moves into a sheet and back to its opener; a second click never reaches under a closing sheet.
import { test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { useShellAndBrowser, openChecked, fx } from "./harness.mjs";
import { waitFor } from "../helpers.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

// The offline entry a device keeps for an account's PIN, as the accounts layer derives it.
function offlineEntry(pin) {
  const salt = crypto.randomBytes(12).toString("base64");
  const hash = crypto
    .pbkdf2Sync(`${salt}:${pin}`, `ostira:${salt}`, 60000, 32, "sha256")
    .toString("base64");
  return { s: salt, h: hash };
}

for (const width of [360, 1280]) {
  test(`${width} px: the keypad takes the keyboard's digits of both forms, Backspace and Enter`, async (t) => {
    const account = { id: "acc1", name: "يوسف", role: "admin", stage: "", classes: [] };
    const { page, context } = await openChecked(t, env, {
      viewport: { width, height: 800 },
      local: {
        ostira_cfg_v3: JSON.stringify({ code: "ABCD2345" }),
        ostira_accs_v1: JSON.stringify({
          church: { code: "ABCD2345", name: "خدمة" },
          accounts: [account],
        }),
        ostira_off_v1: JSON.stringify({ acc1: offlineEntry("1234") }),
      },
    });
    await context.setOffline(true);
    await page.click('[data-act="lpick"]');
    const dots = () => page.$$eval(".pin-dots .on", (list) => list.length);
    // Playwright's keyboard knows only the US layout; an Arabic layout's digit keys send their
    // own characters as the key, as dispatched here.
    const press = (key) =>
      /^[0-9]$|^(Enter|Backspace)$/.test(key)
        ? page.keyboard.press(key)
        : page.evaluate(
            (k) =>
              (document.activeElement || document.body).dispatchEvent(
                new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }),
              ),
            key,
          );
    const errLine = () =>
      page.evaluate(() => (document.querySelector(".auth-err") || { textContent: "" }).textContent);

    // A wrong PIN offline, on a device that knows the account, is called wrong.
    for (const key of ["٠", "۰", "0", "0"]) await press(key);
    assert.equal(await dots(), 4);
    await page.keyboard.press("Enter");
    await waitFor(async () => (await errLine()) === "الرقم السري غلط", 8000, "wrong PIN line");
    assert.equal(await page.evaluate(() => torvane.names.session), null);

    for (const key of ["١", "۲", "9"]) await press(key);
    assert.equal(await dots(), 3);
    await page.keyboard.press("Backspace");
    assert.equal(await page.evaluate(() => torvane.names.st.pin), "12");
    for (const key of ["٣", "4"]) await press(key);
    await page.keyboard.press("Enter");
    const logged = await waitFor(
      () => page.evaluate(() => torvane.names.session),
      8000,
      "offline login",
    );
    assert.equal(logged.accountId, "acc1");
  });
}

async function openAt(t, width, state) {
  const { page } = await openChecked(t, env, {
    state,
    session: admin,
    viewport: { width, height: 800 },
  });
  await page.waitForSelector("#view");
  return page;
}

const sheetOpen = (page) => page.evaluate(() => !!document.querySelector("#sheetRoot .sheet"));
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.id || el.getAttribute("data-act") || el.tagName : "";
  });

for (const width of [360, 1280]) {
  test(`${width} px: Enter submits from a single-line field, Escape closes, focus goes in and back`, async (t) => {
    const page = await openAt(t, width, fx.state());
    await page.evaluate(() => torvane.names.route("members"));

    // Focus moves to the first field; Enter in it saves; focus returns to the add button.
    await page.click('#view [data-act="editMember"]');
    assert.equal(await focused(page), "mName");
    await page.keyboard.type("مينا");
    await page.keyboard.press("Enter");
    assert.equal(await sheetOpen(page), false);
    assert.deepEqual(
      (await page.evaluate(() => torvane.names.state.members)).map((m) => m.name),
      ["مينا"],
    );
    await waitFor(
      async () => (await focused(page)) === "editMember",
      8000,
      "focus back on the opener",
    );

    // Enter in a text area is a new line, not a save.
    await page.click('#view [data-act="editMember"]');
    await page.fill("#mName", "بيشوي");
    await page.click("#mNotes");
    await page.keyboard.press("Enter");
    assert.equal(await sheetOpen(page), true, "the sheet stays open");
    assert.equal(await page.inputValue("#mNotes"), "\n");

    // Escape with typed values asks first: declining keeps the sheet and its values.
    const asked = [];
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      dialog.dismiss();
    });
    await page.keyboard.press("Escape");
    assert.equal(asked.length, 1);
    assert.equal(await sheetOpen(page), true);
    assert.equal(await page.inputValue("#mName"), "بيشوي");
    page.once("dialog", (dialog) => dialog.accept());
    await page.keyboard.press("Escape");
    assert.equal(await sheetOpen(page), false);
    assert.equal(
      (await page.evaluate(() => torvane.names.state.members)).length,
      1,
      "nothing was saved",
    );

    // An untouched sheet closes on Escape without a question; focus returns to the opener.
    await page.click('#view [data-act="editMember"]');
    await page.keyboard.press("Escape");
    assert.equal(await sheetOpen(page), false);
    await waitFor(
      async () => (await focused(page)) === "editMember",
      8000,
      "focus back after Escape",
    );
  });
}

test("Enter in a login form's field presses its main button", async (t) => {
  const { page } = await openChecked(t, env, { viewport: { width: 360, height: 800 } });
  await page.click('[data-act="ljoinMode"]');
  await page.fill("#jnCode", "ABC");
  await page.press("#jnCode", "Enter");
  assert.equal(await page.textContent("#toast"), "الكود ٨ حروف وأرقام");
});

for (const width of [360, 1280]) {
  test(`${width} px: a double click on save saves once and its second click reaches nothing under the sheet`, async (t) => {
    const page = await openAt(t, width, fx.state());
    await page.evaluate(() => torvane.names.route("members"));
    await page.click('#view [data-act="editMember"]');
    await page.fill("#mName", "مينا");
    const under = await page.evaluate(() => {
      const box = document.getElementById("mSave").getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      document.getElementById("sheetRoot").style.visibility = "hidden";
      const el = document.elementFromPoint(x, y);
      document.getElementById("sheetRoot").style.visibility = "";
      const control = el && el.closest("[data-act]");
      return control
        ? control.getAttribute("data-act") + ":" + control.getAttribute("data-screen")
        : "";
    });
    await page.dblclick("#mSave");
    await page.waitForTimeout(100);
    assert.equal((await page.evaluate(() => torvane.names.state.members)).length, 1, "saved once");
    assert.equal(
      await page.evaluate(() => torvane.names.RN),
      "members",
      `nothing under the sheet ran (${under})`,
    );
    assert.equal(await sheetOpen(page), false);
  });
}
