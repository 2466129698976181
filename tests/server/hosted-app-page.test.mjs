// A phone opens the web app from the sync server's own origin: the page, its scripts and its
// style come from that server, the app draws its first screen, and the page's policy holds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

import { TODAY } from "../helpers.mjs";
import { startServer } from "./harness.mjs";

const PHONE = {
  viewport: { width: 360, height: 740 },
  isMobile: true,
  hasTouch: true,
  deviceScaleFactor: 3,
};

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await chromium.launch({
    executablePath: process.env.TORVANE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    timeout: 20000,
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the app loads from the server's origin and shows its first screen", async (t) => {
  for (const address of ["/", "/members"]) {
    const context = await browser.newContext({ ...PHONE, locale: "ar-EG" });
    t.after(() => context.close().catch(() => {}));
    await context.clock.install({ time: TODAY });
    await context.addInitScript(() => {
      window.__refused = [];
      document.addEventListener("securitypolicyviolation", (event) =>
        window.__refused.push(`${event.violatedDirective} ${event.blockedURI}`),
      );
    });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const served = [];
    page.on("response", (response) => {
      const url = new URL(response.url());
      if (url.origin === server.base) served.push([url.pathname, response.status()]);
    });

    await page.goto(server.base + address);
    await page.getByText("إنشاء كود خدمة جديد").waitFor({ state: "visible" });

    for (const file of ["/app.js", "/app.css"])
      assert.deepEqual(
        served.find(([name]) => name === file),
        [file, 200],
        `${address}: ${file} from the server`,
      );
    assert.deepEqual(served[0], [address, 200], address);
    // What the page reads to know it is hosted, and where its sync server is.
    const hosted = await page.evaluate(() => {
      const mark = document.querySelector('meta[name="torvane-hosted"]');
      return mark && new URL(mark.content, location.href).href;
    });
    assert.equal(hosted, `${server.base}/api/v2`, address);
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    // The page's own scripts ran under its policy, which refuses a script put in later.
    assert.deepEqual(await page.evaluate(() => window.__refused), [], address);
    const ranInjected = await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__injected = true;";
      document.head.append(script);
      return window.__injected === true;
    });
    assert.equal(ranInjected, false, `${address}: an injected inline script is refused`);
    assert.deepEqual(errors, [], address);
  }
});
