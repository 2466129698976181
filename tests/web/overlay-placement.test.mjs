// The shell's tools overlay on the app's pages: its button never covers a control of the app
// (home screen, tab bar, an open sheet) at phone, tablet and laptop widths, scrolled to the top
// and to the bottom; its panel closes on a tap outside and on Escape; it never shows in print;
// and while a page is open it asks the shell for something small every few minutes.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  useShellAndBrowser,
  openChecked,
  openApp,
  startShell,
  fx,
  isoDaysFromToday,
} from "./harness.mjs";
import { tempFolder, sleep } from "../helpers.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");
const BUTTON = '[data-velto-tools="button"]';
const PANEL = '[data-velto-tools="panel"]';

// A home screen with every card: stats, quick actions, alerts and the latest meetings.
function busyService() {
  const members = Array.from({ length: 8 }, (_, i) =>
    fx.member({ name: `مخدوم ${i}`, birth: `2010-${isoDaysFromToday(0).slice(5, 7)}-0${i + 1}` }),
  );
  const absent = Object.fromEntries(members.map((m) => [m.id, "a"]));
  const meetings = [1, 2, 3, 4].map((d) => fx.meeting({ date: isoDaysFromToday(-d), att: absent }));
  const followups = [fx.followup({ memberId: members[0].id, nextAt: isoDaysFromToday(-3) })];
  return fx.state({ members, meetings, followups });
}

// Rectangles of the controls a user can reach: inside the open sheet, or else on the page.
function overlaps() {
  const button = document.querySelector('[data-velto-tools="button"]');
  const b = button.getBoundingClientRect();
  const sheet = document.querySelector("#sheetRoot .sheet");
  const scope = sheet || document;
  const hits = [];
  for (const el of scope.querySelectorAll("button, a[href], input, select, textarea, [data-act]")) {
    if (el.closest("[data-velto-tools]")) continue;
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    if (r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top)
      hits.push(`${el.tagName}.${el.className} ${el.textContent.trim().slice(0, 20)}`);
  }
  return { hits, box: [Math.round(b.left), Math.round(b.top), Math.round(b.width)] };
}

// Once the page is still (a sheet has slid in) and the overlay has had its moment to move.
async function placed(page) {
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await page.waitForTimeout(250);
  return page.evaluate(overlaps);
}

for (const width of [340, 360, 768, 1280]) {
  test(`${width} px: the overlay button covers no control of the home screen, the tab bar or an open sheet`, async (t) => {
    const { page } = await openChecked(t, env, {
      state: busyService(),
      session: admin,
      viewport: { width, height: 700 },
    });
    await page.waitForSelector(BUTTON);
    await page.waitForSelector("#view .quick");
    for (const [what, step] of [
      ["home, top", () => window.scrollTo(0, 0)],
      ["home, bottom", () => window.scrollTo(0, document.body.scrollHeight)],
    ]) {
      await page.evaluate(step);
      const found = await placed(page);
      assert.deepEqual(found.hits, [], `${what} at ${found.box}`);
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.click('#view .quick [data-act="newDonation"]');
    for (const [what, step] of [
      ["sheet, top", () => (document.querySelector(".sheet").scrollTop = 0)],
      ["sheet, bottom", () => (document.querySelector(".sheet").scrollTop = 1e6)],
    ]) {
      await page.evaluate(step);
      const found = await placed(page);
      assert.deepEqual(found.hits, [], `${what} at ${found.box}`);
    }
  });
}

test("the overlay's panel closes on a tap outside it and on Escape; the overlay never prints", async (t) => {
  const { page } = await openChecked(t, env, {
    state: busyService(),
    session: admin,
    viewport: { width: 360, height: 700 },
  });
  await page.waitForSelector(BUTTON);
  await placed(page);
  const shown = () => page.locator(PANEL).isVisible();
  await page.click(BUTTON);
  assert.equal(await shown(), true);
  await page.click(PANEL); // a tap inside keeps it
  assert.equal(await shown(), true);
  const outside = await page.evaluate(() => {
    const r = document.querySelector('[data-velto-tools="panel"]').getBoundingClientRect();
    return { x: Math.min(window.innerWidth - 10, r.right + 40), y: r.top + 20 };
  });
  await page.mouse.click(outside.x, outside.y);
  assert.equal(await shown(), false, "a tap outside closes the panel");
  await page.click(BUTTON);
  await page.keyboard.press("Escape");
  assert.equal(await shown(), false, "Escape closes the panel");

  await page.click(BUTTON);
  await page.emulateMedia({ media: "print" });
  const printed = await page.evaluate(() =>
    [...document.querySelectorAll("[data-velto-tools]")]
      .filter((el) => el.tagName !== "STYLE")
      .map((el) => getComputedStyle(el).display),
  );
  assert.deepEqual(printed, ["none", "none"]);
});

test("while the page is open the overlay asks the shell for its script every few minutes", async (t) => {
  const { page } = await openChecked(t, env, {
    state: fx.state(),
    session: admin,
  });
  await page.waitForSelector(BUTTON);
  const asked = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/__bar.js") asked.push(request.url());
  });
  await page.clock.runFor(3 * 60 * 1000);
  assert.equal(asked.length, 0, "nothing within three minutes");
  await page.clock.runFor(2 * 60 * 1000);
  await page.waitForTimeout(100);
  assert.equal(asked.length, 1, "one request within five minutes");
  await page.clock.runFor(20 * 60 * 1000);
  await page.waitForTimeout(100);
  assert.equal(asked.length, 6, "one every four minutes");
});

test("a window left open keeps the shell alive past its twenty idle minutes", async (t) => {
  // The shell adds this file's seconds to its clock and checks for idleness ten times a second.
  const clockFile = path.join(tempFolder("clock"), "offset");
  fs.writeFileSync(clockFile, "0");
  const shell = await startShell({ env: { TORVANE_TEST_CLOCK_FILE: clockFile } });
  t.after(() => shell.stop());
  const alive = () => shell.process.exitCode === null && shell.process.signalCode === null;
  const { page } = await openApp(t, env.browser, shell, {
    state: fx.state(),
    session: admin,
  });
  await page.waitForSelector(BUTTON);
  let offset = 0;
  for (let step = 1; step <= 4; step++) {
    // 1,000 s pass for the shell while four minutes pass for the page.
    offset += 1000;
    fs.writeFileSync(clockFile, String(offset));
    await page.clock.runFor(4 * 60 * 1000);
    await sleep(400);
    assert.ok(alive(), `alive ${offset} s after the page loaded`);
  }
  // With the page's clock stopped, no request comes and the shell ends as before.
  fs.writeFileSync(clockFile, String(offset + 1300));
  const deadline = Date.now() + 3000;
  while (alive() && Date.now() < deadline) await sleep(50);
  assert.equal(alive(), false, "ends once its window asks for nothing");
});
