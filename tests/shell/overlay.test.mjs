// The tools overlay in real headless Chromium, on pages served by the real shell. A counting proxy
// sits in front of the shell so the test sees exactly which requests reach it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { sleep, tempFolder } from "../helpers.mjs";
import { launchBrowser, startShell } from "../web/harness.mjs";

const BUTTON_TEXT = "\u2913";
const APK_LABEL = "نسخة الأندرويد (APK)";
const EXE_LABEL = "نسخة ويندوز (exe)";
const QR_LABEL = "رمز QR لصفحة التحميل";
const QR_CLOSE = "اقفل الرمز";
const NOTE = "البرنامج شغال أوفلاين";

// Pages of a small installed site: the overlay tag is added before each page's last "</body>".
const PAGES = {
  "index.html":
    '<!doctype html><html><head><meta charset="utf-8"></head><body><p id="app">app</p></body></html>',
  // The page loads the overlay itself as well, so the script runs twice.
  "twice.html":
    '<!doctype html><html><head><meta charset="utf-8"></head><body><p>twice</p>' +
    '<script src="/__bar.js"></script></body></html>',
  // A script after the overlay rebuilds the body while an image still holds up the load event.
  "rebuild.html":
    '<!doctype html><html><head><meta charset="utf-8"></head><body><p>before</p>' +
    '<img src="/slow.png"></body><script>document.body.innerHTML = "<p id=rebuilt>after</p>";</script></html>',
  "landing.html": '<!doctype html><html><body><p id="landing">landing</p></body></html>',
};

let shell;
let proxy;
let browser;
let openLog;
const hits = [];

// Forwards every request to the shell, counting paths (with their queries); "/slow.png" is held back
// for a while so that the page's load event comes late. The shell serves only requests addressed to
// itself, so the proxy names the shell's own host and origin.
function startProxy(target) {
  const server = http.createServer((request, response) => {
    hits.push(request.url);
    const forward = () => {
      const upstream = http.request(
        {
          host: "127.0.0.1",
          port: target,
          path: request.url,
          method: request.method,
          headers: {
            ...request.headers,
            host: `127.0.0.1:${target}`,
            ...(request.headers.origin && { origin: `http://127.0.0.1:${target}` }),
          },
        },
        (answer) => {
          response.writeHead(answer.statusCode, answer.headers);
          answer.pipe(response);
        },
      );
      upstream.on("error", () => response.destroy());
      request.pipe(upstream);
    };
    if (request.url === "/slow.png") setTimeout(forward, 700);
    else forward();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const count = (prefix) =>
  hits.filter((url) => url === prefix || url.startsWith(prefix + "?")).length;
const origin = () => `http://127.0.0.1:${proxy.address().port}`;

before(async () => {
  const site = path.join(tempFolder("overlay"), "site");
  fs.mkdirSync(site, { recursive: true });
  for (const [name, text] of Object.entries(PAGES)) fs.writeFileSync(path.join(site, name), text);
  // The shell hands "/__open" addresses to xdg-open; this one writes them down.
  const bin = path.join(tempFolder("overlay-bin"), "bin");
  fs.mkdirSync(bin, { recursive: true });
  openLog = path.join(bin, "opened.txt");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openLog}'\n`, {
    mode: 0o755,
  });
  shell = await startShell({ site, env: { PATH: bin } });
  proxy = await startProxy(shell.port);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  proxy?.closeAllConnections?.();
  await new Promise((resolve) => (proxy ? proxy.close(resolve) : resolve()));
  await shell?.stop();
});

async function openPage(t, pathname = "/", { config, initScript } = {}) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  if (initScript) await page.addInitScript(initScript);
  if (config) {
    // Swap the configuration record at the head of the shell's own "/__bar.js" answer.
    await page.route("**/__bar.js", async (route) => {
      const answer = await route.fetch();
      const text = await answer.text();
      const rest = text.slice(text.indexOf(";\n"));
      await route.fulfill({ response: answer, body: "window.__VELTO_CFG=" + config + rest });
    });
  }
  await page.goto(origin() + pathname, { waitUntil: "load" });
  t.after(() => assert.deepEqual(errors, []));
  return page;
}

// The overlay's two elements: the round button (its one character) and the panel (holds the note).
function overlayCounts(page) {
  return page.evaluate(
    ([buttonText, note]) => {
      const divs = [...document.body.querySelectorAll("div")];
      const buttons = [...document.body.querySelectorAll("button")];
      return {
        buttons: buttons.filter((node) => node.textContent === buttonText).length,
        panels: divs.filter(
          (node) => node.children.length === 5 && node.lastChild.textContent === note,
        ).length,
      };
    },
    [BUTTON_TEXT, NOTE],
  );
}

const button = (page) => page.locator("body > button", { hasText: BUTTON_TEXT });
const panel = (page) => page.locator("body > div", { hasText: NOTE });

describe("tools overlay", () => {
  test("adds one button and one hidden panel with the five parts", async (t) => {
    const page = await openPage(t);
    assert.deepEqual(await overlayCounts(page), { buttons: 1, panels: 1 });
    assert.equal(await panel(page).isVisible(), false);
    const parts = await panel(page).evaluate((node) =>
      [...node.children].map((child) => child.textContent),
    );
    assert.deepEqual(parts, ["نوريفا", APK_LABEL, QR_LABEL, "", NOTE]);
    const looks = await button(page).evaluate((node) => {
      const style = getComputedStyle(node);
      return [
        style.position,
        style.left,
        style.bottom,
        style.width,
        style.zIndex,
        style.borderRadius,
      ];
    });
    assert.deepEqual(looks, ["fixed", "14px", "16px", "46px", "2147483645", "50%"]);
    assert.equal(await panel(page).evaluate((node) => getComputedStyle(node).direction), "rtl");
  });

  test("a page that loads the script twice still gets one button and one panel", async (t) => {
    const page = await openPage(t, "/twice.html");
    assert.ok(count("/__bar.js") >= 2);
    assert.deepEqual(await overlayCounts(page), { buttons: 1, panels: 1 });
    assert.equal(await page.evaluate(() => window.__veltoTools), 1);
  });

  test("elements removed before the page has loaded are put back on load", async (t) => {
    const page = await openPage(t, "/rebuild.html");
    assert.equal(await page.locator("#rebuilt").count(), 1);
    assert.deepEqual(await overlayCounts(page), { buttons: 1, panels: 1 });
  });

  test("the first click shows the panel, the second hides it", async (t) => {
    const page = await openPage(t);
    await button(page).click();
    assert.equal(await panel(page).isVisible(), true);
    await button(page).click();
    assert.equal(await panel(page).isVisible(), false);
    await button(page).click();
    assert.equal(await panel(page).isVisible(), true);
  });

  test("the keyboard reaches the button and the panel's controls, and the edition link has its address", async (t) => {
    const page = await openPage(t);
    const apkUrl = await page.evaluate(() => window.__VELTO_CFG.apkUrl);
    assert.equal(await button(page).getAttribute("aria-label"), "أدوات البرنامج");
    assert.equal(await button(page).getAttribute("aria-expanded"), "false");
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el.getAttribute("aria-label") || el.textContent;
      });
    let guard = 0;
    while ((await focused()) !== "أدوات البرنامج" && guard++ < 20) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    assert.equal(await panel(page).isVisible(), true);
    assert.equal(await button(page).getAttribute("aria-expanded"), "true");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), APK_LABEL);
    assert.equal(await page.getByText(APK_LABEL).getAttribute("href"), apkUrl);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), QR_LABEL);
    await page.keyboard.press("Space");
    assert.equal(await page.locator('img[alt="QR"]').isVisible(), true);
    assert.equal(await focused(), QR_CLOSE);
    await page.keyboard.press("Escape");
    assert.equal(await panel(page).isVisible(), false);
  });

  test("the QR image is requested only when its box first opens", async (t) => {
    const page = await openPage(t);
    const qrButton = page.getByText(QR_LABEL);
    const image = page.locator('img[alt="QR"]');
    const before = count("/__qr.png");
    await button(page).click();
    assert.equal(count("/__qr.png"), before, "opening the panel fetches nothing");
    assert.equal(await image.getAttribute("src"), null);

    await qrButton.click();
    await page.waitForFunction(() => document.querySelector('img[alt="QR"]').complete);
    assert.equal(count("/__qr.png"), before + 1);
    assert.equal(await image.isVisible(), true);
    assert.deepEqual(
      await image.evaluate((node) => [node.naturalWidth, node.naturalHeight]),
      [296, 296],
    );
    assert.equal(await page.getByText(QR_CLOSE).count(), 1);

    await page.getByText(QR_CLOSE).click();
    assert.equal(await image.isVisible(), false);
    await page.getByText(QR_LABEL).click();
    assert.equal(await image.isVisible(), true);
    await page.waitForTimeout(300);
    assert.equal(count("/__qr.png"), before + 1, "reopening fetches nothing again");
  });

  test("on Windows the edition button asks the shell to open the APK address while the page stays", async (t) => {
    const page = await openPage(t);
    const apkUrl = await page.evaluate(() => window.__VELTO_CFG.apkUrl);
    // No package exists: the address is the download page, which says how a phone gets the app.
    assert.match(apkUrl, /\/torvane\/$/);
    await page.evaluate(() => {
      window.stillHere = true;
    });
    const before = count("/__open");
    await button(page).click();
    await page.getByText(APK_LABEL).click();
    await waitUntil(() => count("/__open") === before + 1, 5000, "/__open request");
    assert.ok(hits.includes("/__open?u=" + encodeURIComponent(apkUrl)));
    await waitUntil(
      () => fs.existsSync(openLog) && fs.readFileSync(openLog, "utf8").includes(apkUrl),
      5000,
      "xdg-open call",
    );
    assert.equal(page.url(), origin() + "/");
    assert.equal(await page.evaluate(() => window.stillHere), true);
  });

  test("inside the Android edition the bridge opens the address and the shell is not asked", async (t) => {
    const page = await openPage(t, "/", {
      initScript: () => {
        window.opened = [];
        window.VorinAndroid = { openExternal: (address) => window.opened.push(address) };
      },
    });
    const before = count("/__open");
    await button(page).click();
    await page.getByText(APK_LABEL).click();
    assert.deepEqual(await page.evaluate(() => window.opened), [
      await page.evaluate(() => window.__VELTO_CFG.apkUrl),
    ]);
    await page.waitForTimeout(300);
    assert.equal(count("/__open"), before);
  });

  test("off Windows the edition button reads exe and navigates to the Windows address", async (t) => {
    const config = JSON.stringify({
      platform: "android",
      title: "x",
      winUrl: origin() + "/landing.html",
      qrUrl: "/__qr.png",
    });
    const page = await openPage(t, "/", { config });
    await button(page).click();
    await page.getByText(EXE_LABEL).click();
    await page.waitForURL(origin() + "/landing.html", { timeout: 5000 });
    assert.equal(await page.locator("#landing").count(), 1);
  });

  test('a title with "<" and "&" is shown as plain text', async (t) => {
    // The shell writes these characters as \u sequences; the page must get them back as text.
    const title = '<b>نوريفا</b> & <img src=x onerror="window.injected=1">';
    const escaped = JSON.stringify({ platform: "windows", title, qrUrl: "/__qr.png" })
      .replace(/</g, "\\u003c")
      .replace(/>/g, "\\u003e")
      .replace(/&/g, "\\u0026");
    const page = await openPage(t, "/", { config: escaped });
    await button(page).click();
    const head = panel(page).locator("div").first();
    assert.equal(await head.textContent(), title);
    assert.equal(await panel(page).locator('b, img:not([alt="QR"])').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });

  test("without a configuration the head is empty and the buttons open nothing", async (t) => {
    const page = await openPage(t, "/", { config: "undefined" });
    const before = count("/__open");
    await button(page).click();
    const parts = await panel(page).evaluate((node) =>
      [...node.children].map((child) => child.textContent),
    );
    assert.deepEqual(parts, ["", EXE_LABEL, QR_LABEL, "", NOTE]);
    await page.getByText(EXE_LABEL).click();
    await page.waitForTimeout(300);
    assert.equal(page.url(), origin() + "/");
    assert.equal(count("/__open"), before);
  });
});

async function waitUntil(check, ms, what) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await sleep(50);
  }
}

test("the QR image is a 296 x 296 1-bit greyscale PNG of the download page address", async (t) => {
  const answer = await fetch(origin() + "/__qr.png");
  assert.equal(answer.status, 200);
  assert.equal(answer.headers.get("content-type"), "image/png");
  const png = Buffer.from(await answer.arrayBuffer());
  assert.deepEqual(
    png.subarray(0, 8),
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  );
  // IHDR: width, height, bit depth, colour type (0 is greyscale).
  assert.deepEqual(
    [png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]],
    [296, 296, 1, 0],
  );

  const script = await (await fetch(origin() + "/__bar.js")).text();
  const config = JSON.parse(script.slice("window.__VELTO_CFG=".length, script.indexOf(";\n")));
  const file = path.join(tempFolder("qr"), "qr.png");
  fs.writeFileSync(file, png);
  let decoded;
  try {
    decoded = execFileSync("zbarimg", ["-q", "--raw", file], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
  } catch (error) {
    if (error.code === "ENOENT") return t.skip("zbarimg (Debian zbar-tools) is not installed");
    throw error;
  }
  assert.equal(decoded.trim(), config.pageUrl);
});
