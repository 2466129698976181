// The app on a servant's phone: the hosted app, served by the sync server, in a phone-sized
// Chromium (360×740, touch) with its CPU slowed six times (DevTools CPU throttling), on the large
// service (see large-service.mjs).
//
//   node bench/web/phone.mjs     (BENCH_RATE for another slowdown, BENCH_RUNS runs per figure, 7)
//
// Targets at rate 6 (median): every screen change (route() and the style and layout that follow)
// under 100 ms; the first paint of home of the installed app started with the network off under
// 1 s (the offline worker serves the page and scripts from its cache).
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, KEYS, fx, seedStorage, startServer } from "../../tests/web/harness.mjs";
import { tempFolder } from "../../tests/helpers.mjs";
import { buildLargeService } from "./large-service.mjs";
import { benchScreens, homePaint, median, timeRoute, watchHomePaint } from "./page-timing.mjs";

const RATE = Number(process.env.BENCH_RATE || 6);
const RUNS = Number(process.env.BENCH_RUNS || 7);
const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;
const verdict = (value, target) => (value < target ? "ok" : "SLOW");

const record = buildLargeService();
const server = await startServer();
// An installed app keeps a profile of its own (installation is never offered in incognito).
const context = await chromium.launchPersistentContext(tempFolder("phone-profile"), {
  executablePath: process.env.TORVANE_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: CHROMIUM_ARGS,
  viewport: { width: 360, height: 740 },
  isMobile: true,
  hasTouch: true,
  deviceScaleFactor: 2,
  locale: "ar-EG",
});
try {
  const page = context.pages()[0] || (await context.newPage());
  await watchHomePaint(page);
  await seedStorage(
    page,
    server.origin + "/",
    { [KEYS.state]: JSON.stringify(record), [KEYS.reset]: "done" },
    { [KEYS.session]: JSON.stringify(fx.session("admin")) },
  );
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });
  console.log(
    `hosted app on a phone (360×740, touch), large service: ${record.members.length} members, ` +
      `${record.meetings.length} meetings, ${record.donations.length} donations; CPU slowed ${RATE}x, median of ${RUNS}`,
  );

  await context.setOffline(true);
  const paints = [];
  for (let i = 0; i < RUNS + 1; i++) paints.push(await homePaint(page, server.origin + "/"));
  const warm = median(paints.slice(1));
  console.log(
    `first paint of home, started offline: first ${ms(paints[0])}, then ${ms(warm)}   target 1000 ms ${verdict(warm, 1000)}`,
  );

  console.log("screen change (route + style + layout):");
  for (const [screen, args] of benchScreens(record)) {
    const from = screen === "more" ? ["home", {}] : ["more", {}];
    const value = median(await page.evaluate(timeRoute, [screen, args, from, RUNS]));
    console.log(`  ${screen.padEnd(10)} ${ms(value)}   target 100 ms ${verdict(value, 100)}`);
  }
} finally {
  await context.close();
  await server.stop();
}
