// Where a screen change spends its time: Chromium's sampling profiler around route(), self time
// by function, on the large service with the CPU slowed four times.
//
//   node bench/web/profile-screen.mjs SCREEN [ARGS-JSON]     (e.g. servants, or meeting '{"id":"…"}')
import { startShell, launchBrowser, openApp, fx } from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";

const [screen = "home", argsText = "{}"] = process.argv.slice(2);
const record = buildLargeService();
const shell = await startShell();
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
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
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
  await cdp.send("Profiler.start");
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
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const node = byId.get(id);
    const f = node.callFrame;
    const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000);
  });
  const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`${screen}: ${total.toFixed(1)} ms per change (mean of 5); self time over all 5:`);
  for (const [key, t] of rows) console.log(`  ${t.toFixed(1).padStart(8)} ms  ${key}`);
  await context.close();
} finally {
  await browser.close();
  await shell.stop();
}
