// Drawing times of the donations, members, lists, reports, More and settings screens on a large
// service (2,000 members, 1,000 meetings, 5,000 donations), and the member search per keystroke.
//
//   node bench/web/screens2-bench.mjs        (TORVANE_SHELL picks the shell binary)
//
// Targets (median): render() of donations, member profile, servants, families, classes, reports,
// More and settings under 16 ms; the member list of all 2,000 members under 50 ms (its first rows;
// the rest follow in slices, timed apart until every row is in); one keystroke
// in the member search refills the list in under 50 ms, and in under 16 ms once the query has
// narrowed it to a few dozen members.
import { startShell, launchBrowser, openApp, fx } from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";

const RUNS = Number(process.env.BENCH_RUNS || 25);

function median(list) {
  const sorted = list.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// In the page: route once, then time render() alone and render() with the layout it causes.
function timeScreen([screen, args, runs]) {
  torvane.names.route(screen, args);
  const drawOnly = [];
  const withLayout = [];
  for (let i = 0; i < runs; i++) {
    let start = performance.now();
    torvane.names.render();
    drawOnly.push(performance.now() - start);
    start = performance.now();
    torvane.names.render();
    void document.body.offsetHeight;
    withLayout.push(performance.now() - start);
  }
  return { drawOnly, withLayout, size: document.getElementById("view").innerHTML.length };
}

// In the page: type the query one character at a time into the member search, timing each input
// event (the list box is refilled inside it) and the layout that follows.
function timeTyping([query, runs]) {
  torvane.names.route("members", {});
  const field = document.getElementById("mSearch");
  const steps = [];
  for (let n = 1; n <= query.length; n++)
    steps.push({ text: query.slice(0, n), times: [], listed: 0 });
  for (let r = 0; r < runs; r++) {
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    for (const step of steps) {
      field.value = step.text;
      const start = performance.now();
      field.dispatchEvent(new Event("input", { bubbles: true }));
      void document.body.offsetHeight;
      step.times.push(performance.now() - start);
      // Long results draw their first rows at once and the rest in slices after the keystroke.
      // As the list finds them: Arabic letter forms folded, phones by their digits.
      step.listed = torvane.names.membersMatching(step.text).length;
      step.drawn = document.querySelectorAll("#mList .item").length;
    }
  }
  field.value = "";
  field.dispatchEvent(new Event("input", { bubbles: true }));
  return steps;
}

const record = buildLargeService();
const month = new Date().toISOString().slice(0, 7);
const shell = await startShell();
const browser = await launchBrowser();
try {
  const { page, context, errors } = await openApp(null, browser, shell, {
    clock: "real",
    state: record,
    session: fx.session("admin"),
  });
  await page.waitForFunction(
    () => typeof torvane.names.SCREENS === "object" && document.getElementById("view"),
  );
  // A member with a full history: the first of the first class.
  const memberId = record.members[0].id;
  const screens = [
    ["donations", {}, 16],
    ["member", { id: memberId }, 16],
    ["members", {}, 50],
    ["servants", {}, 16],
    ["families", {}, 16],
    ["classes", {}, 16],
    ["reports", {}, 16],
    ["lists", {}, 16],
    ["more", {}, 16],
    ["settings", {}, 16],
  ];
  console.log(
    `large service: ${record.members.length} members, ${record.meetings.length} meetings, ` +
      `${record.donations.length} donations (${record.donations.filter((d) => d.date.startsWith(month)).length} this month), ` +
      `${record.followups.length} follow-ups; median of ${RUNS} runs`,
  );
  // The target applies to render(); the time with the layout it causes is shown beside it.
  console.log("screen      render()   render()+layout   target   markup");
  for (const [screen, args, target] of screens) {
    const result = await page.evaluate(timeScreen, [screen, args, RUNS]);
    const draw = median(result.drawOnly);
    const full = median(result.withLayout);
    console.log(
      `${screen.padEnd(10)} ${draw.toFixed(2).padStart(8)} ms ${full.toFixed(2).padStart(10)} ms ` +
        `${String(target).padStart(8)} ms  ${(result.size / 1024).toFixed(0).padStart(5)} KiB ${draw < target ? "ok" : "SLOW"}`,
    );
  }

  // The member list draws its first rows in render() and appends the rest in slices; this is the
  // time until every row is on the page, and the layout of them all.
  const full = await page.evaluate(async (runs) => {
    const settled = () =>
      new Promise((resolve) => {
        const poll = () => (document.querySelector(".rows-more") ? setTimeout(poll, 0) : resolve());
        poll();
      });
    torvane.names.route("members", {});
    await settled();
    const complete = [];
    const fullLayout = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      torvane.names.render();
      await settled();
      const t1 = performance.now();
      document.body.style.minHeight = i % 2 ? "1px" : "2px"; // invalidate, then lay out everything
      void document.body.offsetHeight;
      complete.push(t1 - t0);
      fullLayout.push(performance.now() - t1);
    }
    return { complete, fullLayout, rows: document.querySelectorAll("#mList .item").length };
  }, RUNS);
  console.log(
    `  of members: all ${full.rows} rows in ${median(full.complete).toFixed(2)} ms, layout of all ${median(full.fullLayout).toFixed(2)} ms`,
  );

  // The reports screen carries the accounts layer's per-class card; its own share is shown apart.
  const card = await page.evaluate((runs) => {
    if (typeof torvane.names.classAttendanceCard !== "function") return null;
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      torvane.names.classAttendanceCard();
      times.push(performance.now() - start);
    }
    return times;
  }, RUNS);
  if (card)
    console.log(
      `  of reports: the accounts layer's per-class card alone ${median(card).toFixed(2)} ms`,
    );

  // The charts on their own: the member's twelve months and the classes' weeks with the fallers.
  const charts = await page.evaluate(
    ([id, runs]) => {
      const time = (draw) => {
        const times = [];
        for (let i = 0; i < runs; i++) {
          const start = performance.now();
          draw();
          times.push(performance.now() - start);
        }
        return times;
      };
      return {
        member: time(() => torvane.names.memberChartCardHTML(torvane.names.mem(id))),
        // Drawn after the screen, a few classes a task; here all at once.
        classes: time(() => {
          const period = torvane.names.trendPeriod();
          torvane.names
            .classSeries(period.from, period.to)
            .map(torvane.names.trendClassHTML)
            .join("");
        }),
      };
    },
    [memberId, RUNS],
  );
  console.log(
    `  charts alone: the member's months ${median(charts.member).toFixed(2)} ms, ` +
      `the classes' weeks and fallers ${median(charts.classes).toFixed(2)} ms`,
  );

  // A common first name narrows to a few hundred, then the full name to a few dozen or fewer.
  const name = record.members[0].name;
  console.log(`member search, typing "${name}" (input event with refill and layout):`);
  const steps = await page.evaluate(timeTyping, [name, RUNS]);
  for (const step of steps) {
    const ms = median(step.times);
    const target = step.listed <= 60 ? 16 : 50;
    console.log(
      `  "${step.text}"`.padEnd(28) +
        ` ${String(step.listed).padStart(5)} listed ${String(step.drawn).padStart(4)} drawn ${ms.toFixed(2).padStart(8)} ms` +
        `   target ${target} ms ${ms < target ? "ok" : "SLOW"}`,
    );
  }
  if (errors.length) console.log(`page errors: ${errors.map(String).join("; ")}`);
  await context.close();
} finally {
  await browser.close();
  await shell.stop();
}
