// The browser's Back and Forward move between the app's screens, a reload keeps the screen and
// its record, an open sheet closes on Back first, and typed values in a sheet are asked about
// before a reload or Back throws them away.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openChecked, fx } from "./harness.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

function service() {
  const member = fx.member({ id: "m1", name: "مينا" });
  const meeting = fx.meeting({ id: "mt1", date: "2024-03-01" });
  return fx.state({ members: [member], meetings: [meeting] });
}

async function openAt(t, width, path = "/") {
  const { page } = await openChecked(t, env, {
    state: service(),
    session: admin,
    viewport: { width, height: 800 },
    path,
  });
  await page.waitForSelector("#view");
  await page.waitForFunction(() => torvane.names.APP.ver === "2.0.0");
  return page;
}

const where = (page) =>
  page.evaluate(() => ({
    screen: torvane.names.RN,
    id: torvane.names.RA.id || "",
    address: location.pathname + location.search,
  }));
const sheetOpen = (page) => page.evaluate(() => !!document.querySelector("#sheetRoot .sheet"));
const settle = (page) => page.waitForFunction(() => document.querySelector("#view"));

for (const width of [360, 1280]) {
  test(`${width} px: Back and Forward walk the screens; a reload keeps the screen and its record`, async (t) => {
    const page = await openAt(t, width);
    assert.deepEqual(await where(page), { screen: "home", id: "", address: "/" });
    await page.click('#tabbar [data-screen="more"]');
    await page.click('#view [data-screen="members"]');
    await page.click('#mList [data-act="openMember"]');
    assert.deepEqual(await where(page), { screen: "member", id: "m1", address: "/member?id=m1" });

    await page.reload();
    await settle(page);
    assert.deepEqual(await where(page), { screen: "member", id: "m1", address: "/member?id=m1" });
    assert.match(await page.textContent("#view .page-title"), /مينا/);

    const steps = [
      ["back", { screen: "members", id: "", address: "/members" }],
      ["back", { screen: "more", id: "", address: "/more" }],
      ["back", { screen: "home", id: "", address: "/" }],
      ["forward", { screen: "more", id: "", address: "/more" }],
    ];
    for (const [way, want] of steps) {
      await (way === "back" ? page.goBack() : page.goForward());
      await settle(page);
      assert.deepEqual(await where(page), want, way);
    }
  });
}

test("an address of either form opens its screen, also after a reload", async (t) => {
  const cases = [
    ["/members", { screen: "members", id: "" }],
    ["/member?id=m1", { screen: "member", id: "m1" }],
    ["/?s=member&id=m1", { screen: "member", id: "m1" }],
    ["/?s=meeting&id=mt1", { screen: "meeting", id: "mt1" }],
    ["/meeting?id=mt1", { screen: "meeting", id: "mt1" }],
    ["/sync", { screen: "sync", id: "" }],
  ];
  for (const [path, want] of cases) {
    const page = await openAt(t, 360, path);
    const { screen, id } = await where(page);
    assert.deepEqual({ screen, id }, want, path);
    await page.reload();
    await settle(page);
    const again = await where(page);
    assert.deepEqual({ screen: again.screen, id: again.id }, want, `${path} after a reload`);
    assert.equal(await page.locator("#view").count(), 1, `${path} draws the screen`);
    await page.context().close();
  }
});

test("Back with a sheet open closes the sheet and stays on the screen; typed values ask first", async (t) => {
  const page = await openAt(t, 360);
  await page.click('#tabbar [data-screen="more"]');
  await page.click('#view [data-screen="members"]');
  await page.click('#view [data-act="editMember"]');
  await page.goBack();
  assert.equal(await sheetOpen(page), false);
  assert.equal((await where(page)).screen, "members");

  await page.click('#view [data-act="editMember"]');
  await page.keyboard.type("بيشوي");
  const asked = [];
  page.once("dialog", (dialog) => {
    asked.push(dialog.type());
    dialog.dismiss();
  });
  await page.goBack();
  await page.waitForTimeout(100);
  assert.deepEqual(asked, ["confirm"]);
  assert.equal(await sheetOpen(page), true, "declining keeps the sheet");
  assert.equal(await page.inputValue("#mName"), "بيشوي");
  assert.equal((await where(page)).screen, "members");
  // Back still works afterwards: accepting throws the values away and closes.
  page.once("dialog", (dialog) => dialog.accept());
  await page.goBack();
  await page.waitForTimeout(100);
  assert.equal(await sheetOpen(page), false);
  assert.equal((await where(page)).screen, "members");
});

test("a reload with typed values in a sheet asks before throwing them away", async (t) => {
  const page = await openAt(t, 1280);
  await page.evaluate(() => torvane.names.route("members"));
  await page.click('#view [data-act="editMember"]');
  await page.keyboard.type("مينا");
  const asked = [];
  page.once("dialog", (dialog) => {
    asked.push(dialog.type());
    dialog.dismiss();
  });
  await page.reload({ timeout: 1500 }).catch(() => {});
  assert.deepEqual(asked, ["beforeunload"]);
  assert.equal(await page.inputValue("#mName"), "مينا", "staying keeps the typed name");

  // An untouched sheet reloads without a question.
  await page.click(".sheet-x");
  await page.click('#view [data-act="editMember"]');
  await page.reload();
  await settle(page);
  assert.deepEqual(asked, ["beforeunload"]);
  assert.equal((await where(page)).screen, "members");
});
