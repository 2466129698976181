// The app on a servant's phone: served by the sync server, installed, started without a network,
// taking a new version only at its next start, and joined by scanning the leader's code. Chromium
// emulates a phone (360×740, touch) against the real server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import {
  CHROMIUM_ARGS,
  ROOT,
  TODAY,
  fx,
  isoDaysFromToday,
  launchBrowser,
  openApp,
  startServer,
  startShell,
} from "./harness.mjs";
import { loggedIn, login, newService, serverRecords, startWorld, stopWorld } from "./devices.mjs";
import { shippedSite } from "../../scripts/ship-site.mjs";
import { tempFolder, waitFor } from "../helpers.mjs";

const PHONE = {
  viewport: { width: 360, height: 740 },
  isMobile: true,
  hasTouch: true,
  deviceScaleFactor: 2,
  locale: "ar-EG",
};
const LEADER = { name: "أمين الخدمة", pin: "1357" };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

async function phone(t, address) {
  const context = await browser.newContext(PHONE);
  t.after(() => context.close().catch(() => {}));
  await context.clock.install({ time: TODAY });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(address);
  return { context, page, errors };
}

async function startApp(page) {
  await page.waitForFunction(() => window.torvane !== undefined);
}

async function controlled(page) {
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, {
    timeout: 15000,
  });
}

async function createService(page) {
  await page.click('[data-act="lcreateMode"]');
  await page.fill("#ncName", "خدمة مار مرقس");
  await page.fill("#ncMe", LEADER.name);
  await page.fill("#ncPin", LEADER.pin);
  await page.click('[data-act="lcreate"]');
  await page.locator("#topbar").waitFor();
  return page.evaluate(() => torvane.names.cfg.code);
}

// A site folder as the build ships it, at `version`, for --site-folder.
function writeSite(dir, version, edits = {}) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, data] of shippedSite(undefined, undefined, version))
    fs.writeFileSync(path.join(dir, name), edits[name] ?? data);
}

const unsent = (page) => page.evaluate(() => torvane.names.rowsToSend().length);

test("a service made on the phone starts offline with its records, and a mark taken offline reaches the server", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { context, page, errors } = await phone(t, server.origin + "/");
  const code = await createService(page);
  await controlled(page);
  const member = fx.member({ name: "مينا عادل" });
  const meeting = fx.meeting({ date: isoDaysFromToday(0), type: "قداس" });
  await page.evaluate(
    ([m, mt]) => {
      torvane.record.members.push(m);
      torvane.record.meetings.push(mt);
      torvane.names.save();
      return torvane.sync();
    },
    [member, meeting],
  );
  await waitFor(async () => (await unsent(page)) === 0, 10000, "the records sent");

  await context.setOffline(true);
  await page.reload();
  await startApp(page);
  await page.evaluate(() => torvane.router.go("members"));
  await page.getByText("مينا عادل").first().waitFor();
  await page.evaluate((id) => torvane.router.go("meeting", { id }), meeting.id);
  await page.locator("#attList .st3 button").first().click();
  await waitFor(async () => (await unsent(page)) > 0, 5000, "the mark kept to send");

  await context.setOffline(false);
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  await waitFor(async () => (await unsent(page)) === 0, 15000, "the mark sent after reconnecting");
  const { token } = await login(server, code, LEADER.name, LEADER.pin);
  const held = (await serverRecords(server, token)).meetings.get(meeting.id);
  assert.equal(held.att[member.id], "p");
  assert.deepEqual(errors, []);
});

test("a new version on the server: the open app keeps the old one, the next start runs the new one whole", async (t) => {
  const dir = path.join(tempFolder("hosted-site"), "site");
  writeSite(dir, 101);
  const server = await startServer({ args: ["--site-folder", dir] });
  t.after(() => server.stop());
  const { context, page } = await phone(t, server.origin + "/");
  await startApp(page);
  await controlled(page);
  assert.equal(await page.evaluate(() => torvane.names.APP_VERSION), 101);

  writeSite(dir, 102);
  const waiting = await page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration.update();
    const worker = registration.installing || registration.waiting;
    if (worker && worker.state !== "installed")
      await new Promise((resolve) => {
        worker.addEventListener("statechange", () => worker.state !== "installing" && resolve());
      });
    return { waiting: !!registration.waiting, names: await caches.keys() };
  });
  assert.deepEqual(waiting, { waiting: true, names: ["torvane-site-101", "torvane-site-102"] });
  // Still the old version, whole: a file asked now comes from its cache.
  await page.evaluate(() => torvane.router.render());
  assert.equal(await page.evaluate(() => torvane.names.APP_VERSION), 101);
  const script = await page.evaluate(async () => (await fetch("app.js")).text());
  assert.ok(
    script === shippedSite(undefined, undefined, 101).get("app.js").toString(),
    "the old app.js",
  );

  await page.close();
  const next = await context.newPage();
  await next.goto(server.origin + "/");
  await startApp(next);
  assert.equal(await next.evaluate(() => torvane.names.APP_VERSION), 102);
  await waitFor(
    async () => JSON.stringify(await next.evaluate(() => caches.keys())) === '["torvane-site-102"]',
    5000,
    "the old version's cache removed",
  );
});

test("the way out of a bad release: a worker that unregisters itself leaves no worker and no cache", async (t) => {
  const dir = path.join(tempFolder("hosted-site"), "site");
  writeSite(dir, 201);
  const server = await startServer({ args: ["--site-folder", dir] });
  t.after(() => server.stop());
  const { page } = await phone(t, server.origin + "/");
  await startApp(page);
  await controlled(page);
  fs.copyFileSync(path.join(ROOT, "deploy/sw-unregister.js"), path.join(dir, "sw.js"));
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
  await waitFor(
    async () =>
      page
        .evaluate(async () => {
          const left = await navigator.serviceWorker.getRegistrations();
          return left.length === 0 && (await caches.keys()).length === 0;
        })
        .catch(() => false),
    10000,
    "the worker and its caches gone",
  );
});

test("installable: Chromium finds nothing that keeps it from offering installation", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  // A profile of its own: Chromium never offers installation in an incognito window.
  const context = await chromium.launchPersistentContext(tempFolder("profile"), {
    ...PHONE,
    executablePath: process.env.TORVANE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
  t.after(() => context.close().catch(() => {}));
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(server.origin + "/");
  await startApp(page);
  await controlled(page);
  const cdp = await context.newCDPSession(page);
  const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
  assert.deepEqual(installabilityErrors, []);
  const { errors } = await cdp.send("Page.getAppManifest");
  assert.deepEqual(errors, []);
});

test("the leader's code, scanned, opens registration on another phone with the code filled in", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const leader = await phone(t, server.origin + "/");
  const code = await createService(leader.page);
  await leader.page.evaluate(() => torvane.router.go("sync"));
  const image = leader.page.locator("img.join-qr");
  await image.waitFor();
  // The picture as drawn, decoded the way a phone's camera app reads it.
  const drawn = await image.getAttribute("src");
  const shot = path.join(tempFolder("qr"), "code.gif");
  fs.writeFileSync(shot, Buffer.from(drawn.replace(/^data:image\/gif;base64,/, ""), "base64"));
  const address = execFileSync("zbarimg", ["--raw", "-q", shot], { encoding: "utf8" }).trim();
  assert.equal(address, `${server.origin}/join#code=${encodeURIComponent(code)}`);
  const share = await leader.page.locator(".join-code a").getAttribute("href");
  assert.ok(share.startsWith("https://wa.me/?text="), share);
  assert.ok(decodeURIComponent(share).includes(address), share);

  const servant = await phone(t, address);
  await servant.page.locator("#rgCode").waitFor();
  const typed = (text) => text.toUpperCase().replace(/[^A-Z0-9]/g, "");
  assert.equal(typed(await servant.page.inputValue("#rgCode")), typed(code));
  // The fragment is not kept: a reload does not ask again.
  assert.equal(await servant.page.evaluate(() => location.hash), "");
});

test("on a phone, every mark and icon button takes a finger: at least 44 px square", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { page } = await phone(t, server.origin + "/");
  await createService(page);
  const meeting = fx.meeting({ date: isoDaysFromToday(0) });
  await page.evaluate((mt) => {
    torvane.record.members.push({ id: "m1", name: "مينا", gender: "مخدوم" });
    torvane.record.meetings.push(mt);
    torvane.names.save();
    torvane.router.go("meeting", { id: mt.id });
  }, meeting);
  await page.locator("#attList .st3 button").first().waitFor();
  const sizes = await page.evaluate(() =>
    Array.from(document.querySelectorAll("#view .st3 button, #view .btn-ic")).map((el) => {
      const box = el.getBoundingClientRect();
      return [el.className, Math.round(box.width), Math.round(box.height)];
    }),
  );
  assert.ok(sizes.length >= 4, JSON.stringify(sizes));
  for (const [name, width, height] of sizes)
    assert.ok(width >= 44 && height >= 44, `${name}: ${width}×${height}`);
});

test("More offers installing the hosted app when the browser does, says how otherwise, and the shell's window never", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const { page } = await phone(t, server.origin + "/");
  await createService(page);
  await page.evaluate(() => torvane.router.go("more"));
  const card = page.locator(".install-card");
  await card.waitFor();
  assert.match(await card.innerText(), /إضافة إلى الشاشة الرئيسية/);
  await page.evaluate(() => {
    const offer = new Event("beforeinstallprompt", { cancelable: true });
    offer.prompt = () => {
      window.__prompted = true;
    };
    offer.userChoice = Promise.resolve({ outcome: "accepted" });
    window.dispatchEvent(offer);
  });
  await page.locator('.install-card [data-act="installApp"]').click();
  assert.equal(await page.evaluate(() => window.__prompted), true);

  const shell = await startShell();
  t.after(() => shell.stop());
  const { page: laptop } = await openApp(t, browser, shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  await laptop.evaluate(() => torvane.router.go("more"));
  await laptop.locator("#view .setrow").first().waitFor();
  assert.equal(await laptop.locator(".install-card").count(), 0);
});

test("on the laptop the leader's card shows no join code while its sync server is on this machine", async (t) => {
  const world = { ...(await startWorld()), browser };
  t.after(() => stopWorld(world));
  const service = await newService(world.server);
  const leader = await loggedIn(t, world, service, service, fx.state());
  await leader.page.evaluate(() => torvane.router.go("sync"));
  await leader.page.locator("#syncCard").waitFor();
  assert.equal(await leader.page.locator("img.join-qr").count(), 0);
});

test("while the browser refuses to keep the phone's storage and changes wait to be sent, home says so", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const context = await browser.newContext(PHONE);
  t.after(() => context.close().catch(() => {}));
  await context.clock.install({ time: TODAY });
  await context.addInitScript(() => {
    navigator.storage.persisted = () => Promise.resolve(false);
    navigator.storage.persist = () => Promise.resolve(false);
  });
  const page = await context.newPage();
  await page.goto(server.origin + "/");
  await createService(page);
  await page.evaluate(() => torvane.sync());
  await waitFor(async () => (await unsent(page)) === 0, 10000, "everything sent");
  const warning = page.locator("#view .storage-warning");
  await page.evaluate(() => torvane.router.go("home"));
  assert.equal(await warning.count(), 0, "nothing waits: no warning");

  await context.setOffline(true);
  await page.evaluate(() => window.dispatchEvent(new Event("offline")));
  await page.evaluate(() => {
    torvane.record.members.push({ id: "m-wait", name: "مرقس", gender: "مخدوم" });
    torvane.names.save();
    torvane.router.go("home");
  });
  await warning.waitFor();
  assert.match(await warning.innerText(), /المتصفح مش مضمن يحتفظ ببيانات الجهاز/);
});
