// The app on a volunteer's laptop: the page's CPU slowed four times (DevTools CPU throttling), on
// the large service (2,000 members, 40 classes, 25 families, 60 servants, 1,000 meetings, 600
// cases, 5,000 donations of which 500 in the current month).
//
//   node bench/web/slow-laptop.mjs            (BENCH_RATE=1 for the unslowed figures,
//                                              BENCH_RUNS for the runs per figure, default 7)
//
// Targets at rate 4 (median): every screen change (route() and the style and layout that follow)
// under 50 ms; first paint of home under 500 ms after the page starts loading (warm: second start
// with a stored session); each keystroke of a search under 50 ms to the refreshed list; a mark
// under 16 ms to the changed row; no task over 100 ms while a screen is open and idle; a sync
// round's client work for 500 rows under 100 ms.
import {
  startShell,
  launchBrowser,
  newContext,
  seedStorage,
  fx,
  KEYS,
} from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";
import { benchScreens, homePaint, median, timeRoute, watchHomePaint } from "./page-timing.mjs";

const RATE = Number(process.env.BENCH_RATE || 4);
const RUNS = Number(process.env.BENCH_RUNS || 7);

const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;
const verdict = (value, target) => (value < target ? "ok" : "SLOW");

// In the page: a screen change until the charts drawn after it are on the page and laid out, and
// the longest of the tasks that draw them.
async function timeCharts([screen, args, done, runs]) {
  const times = [];
  const longest = [];
  for (let i = 0; i < runs; i++) {
    torvane.names.route("more", {});
    void document.body.offsetHeight;
    await new Promise((resolve) => setTimeout(resolve, 20));
    const tasks = [];
    const start = performance.now();
    // The tasks after the one of the screen change, which began before `start`.
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (entry.startTime >= start) tasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
    torvane.names.route(screen, args);
    void document.body.offsetHeight;
    await new Promise((resolve) => {
      const poll = () => (document.querySelector(done) ? resolve() : setTimeout(poll, 0));
      poll();
    });
    void document.body.offsetHeight;
    times.push(performance.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer.disconnect();
    longest.push(tasks.length ? Math.max(...tasks) : 0);
  }
  return { times, longest };
}

// In the page: type a query into a search field, one character at a time.
function timeTyping([screen, args, fieldId, query, runs]) {
  torvane.names.route(screen, args);
  const field = document.getElementById(fieldId);
  const times = [];
  for (let r = 0; r < runs; r++) {
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    void document.body.offsetHeight;
    for (let n = 1; n <= query.length; n++) {
      field.value = query.slice(0, n);
      const start = performance.now();
      field.dispatchEvent(new Event("input", { bubbles: true }));
      void document.body.offsetHeight;
      times.push(performance.now() - start);
    }
  }
  field.value = "";
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return times;
}

// In the page: press mark buttons of a meeting's rows, timing the click to the changed row. Each
// press waits until the previous mark's save is done, as a person's next tap would.
async function timeMarking([meetingId, runs]) {
  torvane.names.route("meeting", { id: meetingId });
  void document.body.offsetHeight;
  const frames = (n) =>
    new Promise((resolve) => {
      const step = () => (n-- > 0 ? requestAnimationFrame(step) : setTimeout(resolve, 50));
      step();
    });
  const times = [];
  const buttons = Array.from(document.querySelectorAll('[data-act="attSet"]')).slice(0, runs * 3);
  for (let i = 0; i < runs; i++) {
    await frames(3);
    const button = buttons[i * 3 + (i % 3)];
    const start = performance.now();
    button.click();
    void document.body.offsetHeight;
    times.push(performance.now() - start);
  }
  return times;
}

// In the page: the longest task while the screen stays open and nothing happens.
function idleLongestTask([screen, args, waitMs, busyMs]) {
  return new Promise((resolve) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(entry.duration);
    });
    torvane.names.route(screen, args);
    // Only what follows the drawing counts as idle time.
    setTimeout(() => {
      observer.observe({ type: "longtask" });
      // A calibration run makes one task of its own, which the observer must see.
      const until = performance.now() + busyMs;
      while (performance.now() < until);
      setTimeout(() => {
        observer.disconnect();
        resolve(tasks.length ? Math.max(...tasks) : 0);
      }, waitMs);
    }, 0);
  });
}

const record = buildLargeService();
const session = fx.session("admin");
const shell = await startShell();
const browser = await launchBrowser();

// First paint of home after the page starts loading: the first frame that shows its figures.
function firstPaint(page) {
  return homePaint(page, shell.url);
}

try {
  const context = await newContext(null, browser, { clock: "real" });
  const page = await context.newPage();
  await watchHomePaint(page);
  // Session storage belongs to the tab: the same page is seeded and then loaded again and again.
  await seedStorage(
    page,
    shell.url,
    { [KEYS.state]: JSON.stringify(record), [KEYS.reset]: "done" },
    { [KEYS.session]: JSON.stringify(session) },
  );
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: RATE });

  console.log(
    `large service: ${record.members.length} members, ${record.classes.length} classes, ` +
      `${record.families.length} families, ${record.servants.length} servants, ${record.meetings.length} meetings, ` +
      `${record.followups.length} cases, ${record.donations.length} donations; CPU slowed ${RATE}x, median of ${RUNS}`,
  );

  // Cold: the first load of a new page, so nothing of the scripts is cached yet for it; warm: the
  // loads after it, with the code cache and the stored session in place.
  const paints = [];
  for (let i = 0; i < RUNS + 1; i++) paints.push(await firstPaint(page));
  const warm = median(paints.slice(1));
  console.log(
    `first paint of home: cold ${ms(paints[0])}, warm ${ms(warm)}   target 500 ms ${verdict(warm, 500)}`,
  );

  const classMeeting = record.meetings.find((m) => m.type === "مدارس أحد");
  const member = record.members[0];
  const screens = benchScreens(record);
  console.log("screen change (route + style + layout):");
  for (const [screen, args] of screens) {
    const from = screen === "more" ? ["home", {}] : ["more", {}];
    const times = await page.evaluate(timeRoute, [screen, args, from, RUNS]);
    const value = median(times);
    console.log(`  ${screen.padEnd(10)} ${ms(value)}   target 50 ms ${verdict(value, 50)}`);
  }

  console.log("charts, drawn in the tasks after the screen change (until drawn and laid out):");
  const charted = [
    ["reports", {}, "#trendBody[data-done]"],
    ["member", { id: member.id }, "#memberChart .later[data-done]"],
  ];
  for (const [screen, args, done] of charted) {
    const { times, longest } = await page.evaluate(timeCharts, [screen, args, done, RUNS]);
    const task = median(longest);
    console.log(
      `  ${screen.padEnd(10)} ${ms(median(times))}, longest task ${ms(task)}   target 100 ms a task ${verdict(task, 100)}`,
    );
  }

  console.log("search keystroke (input event, refill, layout):");
  const searches = [
    ["members", {}, "mSearch", member.name],
    ["meeting", { id: classMeeting.id }, "attSearch", member.name.split(" ")[0]],
  ];
  for (const [screen, args, fieldId, query] of searches) {
    const times = await page.evaluate(timeTyping, [screen, args, fieldId, query, RUNS]);
    const value = median(times);
    const worst = Math.max(...times);
    console.log(
      `  ${screen.padEnd(10)} "${query}" median ${ms(value)}, worst ${ms(worst)}   target 50 ms ${verdict(value, 50)}`,
    );
  }

  const marks = await page.evaluate(timeMarking, [classMeeting.id, RUNS]);
  console.log(
    `mark to changed row: median ${ms(median(marks))}   target 16 ms ${verdict(median(marks), 16)}`,
  );

  const seen = await page.evaluate(idleLongestTask, ["home", {}, 500, 150]);
  console.log(
    `longest task while a screen is open and idle (3 s; a 150 ms task is seen as ${ms(seen)}):`,
  );
  for (const [screen, args] of screens) {
    const longest = await page.evaluate(idleLongestTask, [screen, args, 3000, 0]);
    console.log(`  ${screen.padEnd(10)} ${ms(longest)}   target 100 ms ${verdict(longest, 100)}`);
  }
  await context.close();
} finally {
  await browser.close();
  await shell.stop();
}
