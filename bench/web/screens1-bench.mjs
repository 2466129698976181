// Drawing, marking and saving times of the home, follow-up and attendance screens on a large
// service, in headless Chromium through the real shell. Prints its figures; no pass or fail.
//
//   TORVANE_SHELL=build/release/shell/torvane node bench/web/screens1-bench.mjs [draws]
import { startShell, launchBrowser, openApp, fx } from "../../tests/web/harness.mjs";
import { buildLargeService, addLiturgy } from "./large-service.mjs";

const DRAWS = Number(process.argv[2] || 21);

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
const ms = (v) => `${v.toFixed(2)} ms`;

const record = buildLargeService();
const liturgy = addLiturgy(record);
const text = JSON.stringify(record);

const shell = await startShell();
const browser = await launchBrowser();
try {
  const { page, errors } = await openApp(null, browser, shell, {
    clock: "real",
    raw: text,
    session: fx.session("admin"),
    viewport: { width: 1280, height: 860 },
  });
  await page.waitForSelector("#view");
  const fits = await page.evaluate((key) => {
    const stored = localStorage.getItem(key);
    return {
      stored: stored ? stored.length : 0,
      members: torvane.names.state.members.length,
      meetings: torvane.names.state.meetings.length,
    };
  }, "ostira_state_v2");
  console.log(
    `record: ${text.length} characters; stored in local storage: ${fits.stored === text.length ? "yes" : "NO"} ` +
      `(${fits.members} members, ${fits.meetings} meetings, ${record.followups.length} cases, ${record.donations.length} donations)`,
  );

  // Median of render() over repeated draws of one screen, the first draw left out. Long lists
  // draw their first rows at once and the rest in slices after; the layout figures are the
  // forced style and layout right after render() and again once every row is on the page.
  const screens = [
    ["home", {}],
    ["follow", {}],
    ["att", {}],
    ["meeting", { id: liturgy.id }],
  ];
  console.log(
    `\nrender() median of ${DRAWS - 1} draws (first left out); forced layout after the draw and with every row in place:`,
  );
  for (const [name, args] of screens) {
    const times = await page.evaluate(
      async ([n, a, draws]) => {
        const settled = () =>
          new Promise((resolve) => {
            const poll = () =>
              document.querySelector(".rows-more") ? setTimeout(poll, 0) : resolve();
            poll();
          });
        torvane.names.route(n, a);
        await settled();
        const draw = [],
          layout = [],
          complete = [],
          fullLayout = [];
        for (let i = 0; i < draws; i++) {
          const t0 = performance.now();
          torvane.names.render();
          const t1 = performance.now();
          void document.body.offsetHeight;
          const t2 = performance.now();
          await settled();
          const t3 = performance.now();
          document.body.style.minHeight = i % 2 ? "1px" : "2px"; // invalidate, then lay out everything
          void document.body.offsetHeight;
          const t4 = performance.now();
          draw.push(t1 - t0);
          layout.push(t2 - t1);
          complete.push(t3 - t0);
          fullLayout.push(t4 - t3);
        }
        return {
          draw: draw.slice(1),
          layout: layout.slice(1),
          complete: complete.slice(1),
          fullLayout: fullLayout.slice(1),
          rows: document.querySelectorAll("#view .att, #view .item").length,
        };
      },
      [name, args, DRAWS],
    );
    console.log(
      `  ${name.padEnd(8)} render ${ms(median(times.draw)).padStart(9)}  layout ${ms(median(times.layout)).padStart(9)}` +
        `  all rows in ${ms(median(times.complete)).padStart(9)}  layout of all ${ms(median(times.fullLayout)).padStart(9)}  (${times.rows} rows)`,
    );
  }

  // Marking: from the click to the end of its handler (row and summary changed, seen by a
  // mutation observer), to the first frame after it, and when the save's store write ran; the
  // browser's own event timing reports every click whose next paint came 16 ms or more after it
  // (in steps of 8 ms, from the input's own time stamp).
  await page.evaluate((id) => torvane.names.route("meeting", { id }), liturgy.id);
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const poll = () => (document.querySelector(".rows-more") ? setTimeout(poll, 0) : resolve());
        poll();
      }),
  );
  await page.evaluate(() => {
    const bench = { saves: [], slow: [], last: null };
    window.__bench = bench;
    // The save's writes: the store puts the changed buckets at the end of the task.
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      const t0 = performance.now();
      const result = put.apply(this, args);
      bench.saves.push([t0, performance.now()]);
      return result;
    };
    window.addEventListener(
      "click",
      (e) => {
        if (e.target.closest('[data-act="attSet"]'))
          bench.last = { stamp: e.timeStamp, dispatch: performance.now() };
      },
      true,
    );
    new MutationObserver(() => {
      const last = bench.last;
      if (!last || last.handled) return;
      last.handled = performance.now();
      requestAnimationFrame(() => {
        last.frame = performance.now();
      });
    }).observe(document.getElementById("view"), {
      subtree: true,
      attributes: true,
      childList: true,
      characterData: true,
    });
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (entry.name === "click") bench.slow.push(entry.duration);
    }).observe({ type: "event", durationThreshold: 16 });
  });
  const marks = [];
  const rowsToMark = 15;
  for (let i = 0; i < rowsToMark; i++) {
    // Rows from the first slice and from later ones, far down the sheet.
    const button = page
      .locator("#attList .att")
      .nth(i * 131)
      .locator('button[data-v="a"]');
    await button.click();
    await page.waitForTimeout(200);
    marks.push(
      await page.evaluate(() => {
        const b = window.__bench;
        const puts = b.saves.filter(([start]) => start > b.last.dispatch);
        b.saves = [];
        const save = puts.length
          ? [puts[0][0], puts[0][0] + puts.reduce((sum, [start, end]) => sum + end - start, 0)]
          : null;
        return { ...b.last, save };
      }),
    );
  }
  const slow = await page.evaluate(() => window.__bench.slow);
  const handled = marks.map((m) => m.handled - m.dispatch);
  const frame = marks.map((m) => m.frame - m.dispatch);
  const saveStart = marks.filter((m) => m.save).map((m) => m.save[0] - m.dispatch);
  const saveTook = marks.filter((m) => m.save).map((m) => m.save[1] - m.save[0]);
  console.log(
    `\nmarking one member on the ${fits.members}-member sheet (${rowsToMark} clicks down the sheet, medians, from the click's dispatch):`,
  );
  console.log(
    `  row and summary changed           ${ms(median(handled))} (worst ${ms(Math.max(...handled))})`,
  );
  console.log(
    `  next frame begins                 ${ms(median(frame))} (worst ${ms(Math.max(...frame))})`,
  );
  console.log(
    `  clicks whose next paint came 16 ms or more after the click (event timing): ${slow.length}` +
      (slow.length ? ` (${slow.map((d) => d.toFixed(0)).join(", ")} ms)` : ""),
  );
  console.log(
    `  the save's store write begins     ${ms(median(saveStart))}; its puts ${ms(median(saveTook))}` +
      `; ${saveStart.length} of ${rowsToMark} saved before the next click`,
  );

  // The same clicks on a service of 40 members, as a reference for what this headless browser's
  // synthetic input and frame timing add on their own.
  const small = buildLargeService({
    members: 40,
    classes: 2,
    families: 2,
    classMeetings: 20,
    familyMeetings: 4,
    followups: 5,
    donations: 10,
  });
  const smallLiturgy = addLiturgy(small);
  const reference = await openApp(null, browser, shell, {
    clock: "real",
    raw: JSON.stringify(small),
    session: fx.session("admin"),
  });
  await reference.page.evaluate((id) => {
    torvane.names.route("meeting", { id });
    window.__slow = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (entry.name === "click") window.__slow.push(entry.duration);
    }).observe({ type: "event", durationThreshold: 16 });
  }, smallLiturgy.id);
  for (let i = 0; i < rowsToMark; i++) {
    await reference.page
      .locator("#attList .att")
      .nth(i * 2)
      .locator('button[data-v="a"]')
      .click();
    await reference.page.waitForTimeout(200);
  }
  const smallSlow = await reference.page.evaluate(() => window.__slow);
  console.log(
    `  the same on a 40-member service: ${smallSlow.length} of ${rowsToMark} clicks at 16 ms or more` +
      (smallSlow.length ? ` (${smallSlow.map((d) => d.toFixed(0)).join(", ")} ms)` : ""),
  );
  await reference.context.close();

  // The whole-record save (naming nothing, so every bucket is compared; the store takes the change
  // at the end of the task) against the floor of writing the record whole, JSON.stringify plus
  // setItem, taken in turns.
  const saves = await page.evaluate(async (rounds) => {
    const app = [],
      floor = [];
    for (let i = 0; i < rounds; i++) {
      await torvane.names.storeIdle();
      let t0 = performance.now();
      torvane.names.save();
      await Promise.resolve();
      app.push(performance.now() - t0);
      t0 = performance.now();
      localStorage.setItem("ostira_state_v2", JSON.stringify(torvane.names.state));
      floor.push(performance.now() - t0);
    }
    return { app, floor, length: JSON.stringify(torvane.names.state).length };
  }, 11);
  const ratio = median(saves.app) / median(saves.floor);
  console.log(
    `\nsave() of ${saves.length} characters: ${ms(median(saves.app))}; floor JSON.stringify + setItem ${ms(median(saves.floor))}; ratio ${ratio.toFixed(2)}`,
  );
  if (errors.length) console.log(`page errors: ${errors.map(String).join("; ")}`);
} finally {
  await browser.close();
  await shell.stop();
}
