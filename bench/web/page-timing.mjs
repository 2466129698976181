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
