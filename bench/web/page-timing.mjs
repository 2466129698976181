// Timing helpers of the page benchmarks: the median of a list, and the first paint of the home
// screen after a page load, as benchmarks measure it: the frame in which the home screen's figures
// first stand on the page (the browser's first-contentful-paint may come earlier, for whatever the
// page shows while it reads its record).

export function median(list) {
  const sorted = list.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// In the page, before its scripts: notes the time of the first frame that shows home's figures.
function watchHome() {
  const seen = () => {
    if (!document.querySelector("#view .stats")) return false;
    requestAnimationFrame(() => {
      window.homePaintedAt = performance.now();
    });
    return true;
  };
  const observer = new MutationObserver(() => {
    if (seen()) observer.disconnect();
  });
  observer.observe(document, { subtree: true, childList: true });
}

export async function watchHomePaint(page) {
  await page.addInitScript(watchHome);
}

// Loads the page at `url` and gives the milliseconds from the start of the load to the first
// frame of home (watchHomePaint must have been installed on the page).
export async function homePaint(page, url) {
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => typeof window.homePaintedAt === "number");
  return page.evaluate(() => window.homePaintedAt);
}

// In the page: one screen change, from another screen, with the layout it causes.
export function timeRoute([screen, args, from, runs]) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    torvane.names.route(from[0], from[1]);
    void document.body.offsetHeight;
    const start = performance.now();
    torvane.names.route(screen, args);
    void document.body.offsetHeight;
    times.push(performance.now() - start);
  }
  return times;
}

// The screens the benchmarks change to, with their arguments in `record`.
export function benchScreens(record) {
  const classMeeting = record.meetings.find((m) => m.type === "مدارس أحد");
  const member = record.members[0];
  return [
    ["home", {}],
    ["att", {}],
    ["meeting", { id: classMeeting.id }],
    ["follow", {}],
    ["donations", {}],
    ["members", {}],
    ["member", { id: member.id }],
    ["servants", {}],
    ["families", {}],
    ["classes", {}],
    ["reports", {}],
    ["lists", {}],
    ["more", {}],
    ["settings", {}],
  ];
}

// In the page: the device holds at least `n` records and its sync engine is at rest.
export function holdsAll(n) {
  let held = 0;
  for (const coll of torvane.names.COLLS) held += torvane.names.state[coll].length;
  return held >= n && !torvane.names.engine.busy;
}
