// How much the screens jump while they draw: the cumulative layout shift of the large service's
// pages, at start and within one second after each screen change, on a phone (360 px, CPU six
// times slower) and on a laptop (1280 px, four times slower), through the real shell. It counts the
// performance timeline's layout-shift entries that had no recent input; screens change through
// the router, with no input at all, so no shift is excused. Prints the figures and the target.
//
//   TORVANE_SHELL=build/release/shell/torvane node bench/web/layout-shift.mjs
import { startShell, launchBrowser, openApp, fx, TODAY } from "../../tests/web/harness.mjs";
import { buildLargeService, addLiturgy } from "./large-service.mjs";

const TARGET = 0.05;
const WINDOW_MS = 1000;

const record = buildLargeService({ today: new Date(TODAY) });
const liturgy = addLiturgy(record, { today: new Date(TODAY) });
const member = record.members.find((m) => m.phone);
const raw = JSON.stringify(record);

const SCREENS = [
  ["att"],
  ["meeting", { id: liturgy.id }],
  ["follow"],
  ["donations"],
  ["members"],
  ["member", { id: member.id }],
  ["servants"],
  ["families"],
  ["classes"],
  ["reports"],
  ["lists"],
  ["more"],
  ["settings"],
  ["sync"],
  ["home"],
];

const DEVICES = [
  {
    name: "phone, 360 px",
    viewport: { width: 360, height: 740 },
    contextOptions: { isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
    cpu: 6,
  },
  { name: "laptop, 1280 px", viewport: { width: 1280, height: 860 }, contextOptions: {}, cpu: 4 },
];

// Gathers every layout shift of the page from its first moment.
function watchShifts() {
  window.__shifts = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.__shifts.push({
        at: entry.startTime,
        value: entry.value,
        input: entry.hadRecentInput,
        sources: (entry.sources || []).map((s) =>
          s.node && s.node.nodeType === 1
            ? s.node.tagName.toLowerCase() +
              (s.node.id ? "#" + s.node.id : "") +
              (s.node.className && typeof s.node.className === "string"
                ? "." + s.node.className.trim().split(/\s+/).join(".")
                : "")
            : "",
        ),
      });
  }).observe({ type: "layout-shift", buffered: true });
}

// The shift counted between two instants of the page's timeline, and its largest sources.
function shiftBetween(page, from, to) {
  return page.evaluate(
    ([a, b]) => {
      const counted = window.__shifts.filter((s) => !s.input && s.at >= a && s.at <= b);
      const sources = new Map();
      for (const s of counted)
        for (const name of s.sources)
          if (name) sources.set(name, (sources.get(name) || 0) + s.value);
      return {
        value: counted.reduce((sum, s) => sum + s.value, 0),
        sources: [...sources].sort((x, y) => y[1] - x[1]).slice(0, 3),
      };
    },
    [from, to],
  );
}

const shown = (shift) =>
  shift.value.toFixed(3) +
  (shift.value > 0 && shift.sources.length
    ? "  (" + shift.sources.map(([n, v]) => `${n} ${v.toFixed(3)}`).join(", ") + ")"
    : "");

const shell = await startShell();
const browser = await launchBrowser();
let worst = 0;
try {
  console.log(`cumulative layout shift, target under ${TARGET}, counted within ${WINDOW_MS} ms:`);
  for (const device of DEVICES) {
    const { page, context, errors } = await openApp(null, browser, shell, {
      clock: "real",
      raw,
      session: fx.session("admin"),
      viewport: device.viewport,
      contextOptions: device.contextOptions,
      waitFor: null,
      beforeLoad: async (p) => {
        await p.addInitScript(watchShifts);
        const cdp = await p.context().newCDPSession(p);
        await cdp.send("Emulation.setCPUThrottlingRate", { rate: device.cpu });
      },
    });
    await page.waitForSelector("#view");
    await page.waitForTimeout(WINDOW_MS);
    const start = await shiftBetween(page, 0, Number.MAX_SAFE_INTEGER);
    console.log(`\n${device.name}, CPU ${device.cpu}× slower`);
    console.log(`  start (home)        ${shown(start)}`);
    worst = Math.max(worst, start.value);
    for (const [name, args] of SCREENS) {
      const from = await page.evaluate(
        ([n, a]) => {
          const at = performance.now();
          torvane.names.route(n, a || {});
          return at;
        },
        [name, args],
      );
      await page.waitForTimeout(WINDOW_MS);
      const shift = await shiftBetween(page, from, from + WINDOW_MS);
      worst = Math.max(worst, shift.value);
      console.log(`  → ${name.padEnd(17)} ${shown(shift)}`);
    }
    if (errors.length) console.log(`  page errors: ${errors.map(String).join("; ")}`);
    await context.close();
  }
  console.log(
    `\nlargest: ${worst.toFixed(3)} (target under ${TARGET}: ${worst < TARGET ? "met" : "NOT met"})`,
  );
} finally {
  await browser.close();
  await shell.stop();
}
