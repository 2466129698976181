// Where a screen change spends its time: Chromium's sampling profiler around route(), self time
// by function, on the large service with the CPU slowed four times, on the app built readable.
//
//   node bench/web/profile-screen.mjs SCREEN [ARGS-JSON]     (e.g. servants, or meeting '{"id":"…"}')
import { startShell, launchBrowser, openApp, fx } from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";
import {
  frameNamer,
  printSelf,
  readableSite,
  selfTimes,
  startProfiler,
  stopProfiler,
} from "./profiled.mjs";

const [screen = "home", argsText = "{}"] = process.argv.slice(2);
const record = buildLargeService();
const { site, bundle } = readableSite();
const shell = await startShell({ site });
const browser = await launchBrowser();
try {
  const { page, context } = await openApp(null, browser, shell, {
    clock: "real",
    state: record,
    session: fx.session("admin"),
  });
  await page.waitForFunction(
    () => typeof torvane.names.SCREENS === "object" && document.getElementById("view"),
  );
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
  let args = JSON.parse(argsText);
  if (screen === "meeting" && !args.id)
    args = { id: record.meetings.find((m) => m.type === "مدارس أحد").id };
  if (screen === "member" && !args.id) args = { id: record.members[0].id };
  await page.evaluate(
    ([s, a]) => {
      torvane.names.route(s, a);
      torvane.names.route("more", {});
    },
    [screen, args],
  );
  await startProfiler(cdp);
  const total = await page.evaluate(
    ([s, a]) => {
      let sum = 0;
      for (let i = 0; i < 5; i++) {
        torvane.names.route("more", {});
        void document.body.offsetHeight;
        const t = performance.now();
        torvane.names.route(s, a);
        void document.body.offsetHeight;
        sum += performance.now() - t;
      }
      return sum / 5;
    },
    [screen, args],
  );
  const profile = await stopProfiler(cdp);
  printSelf(
    `${screen}: ${total.toFixed(1)} ms per change (mean of 5); self time over all 5:`,
    selfTimes(profile, frameNamer(bundle)),
  );
  await context.close();
} finally {
  await browser.close();
  await shell.stop();
}
