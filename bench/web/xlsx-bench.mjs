// Time to make each .xlsx workbook of a large service (2,000 members, 1,000 meetings, 5,000
// donations) as the download buttons make it, without the download: the sheets' rows, their XML
// and the deflated zip; and the import preview of the members workbook read back.
//
//   node bench/web/xlsx-bench.mjs        (TORVANE_SHELL picks the shell binary)
//
// Target (median): every workbook under 1,000 ms.
import { startShell, launchBrowser, openApp, fx } from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";

const RUNS = Number(process.env.BENCH_RUNS || 9);
const TARGET_MS = 1000;

function median(list) {
  const sorted = list.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// In the page: each workbook timed from the records to its bytes, and the members one read back.
async function timeWorkbooks(runs) {
  const names = torvane.names;
  const held = new Map();
  names.state.meetings.forEach((mt) => {
    if (mt.type === names.MT_CLASS) held.set(mt.groupId, (held.get(mt.groupId) || 0) + 1);
  });
  const busiest = [...held].sort((a, b) => b[1] - a[1])[0][0];
  const books = {
    members: () => [names.sheetOf("المخدومين", names.memberRows())],
    "attendance of a class": () => names.attendanceSheets(names.MT_CLASS, busiest, "", ""),
    "donations, all dates": () => names.donationSheets("", ""),
    "follow-up cases": () => [names.sheetOf("الافتقاد", names.followRows())],
  };
  const out = {};
  let membersBook = null;
  for (const [name, make] of Object.entries(books)) {
    const times = [];
    let blob = null;
    let sheets = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      sheets = make();
      blob = await names.xlsxBlob(sheets);
      times.push(performance.now() - start);
    }
    if (name === "members") membersBook = new Uint8Array(await blob.arrayBuffer());
    out[name] = { times, rows: sheets[0].rows.length, bytes: blob.size };
  }
  const reading = [];
  let plan = null;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const read = await names.xlsxRows(membersBook);
    plan = names.importPlan(read.rows);
    reading.push(performance.now() - start);
  }
  out["import preview of members"] = {
    times: reading,
    rows: plan.add.length + plan.refused.length,
    bytes: membersBook.length,
  };
  return out;
}

const record = buildLargeService();
const shell = await startShell();
const browser = await launchBrowser();
try {
  const { page, errors } = await openApp(null, browser, shell, {
    clock: "real",
    state: record,
    session: fx.session("admin"),
  });
  await page.waitForFunction(() => typeof torvane.names.xlsxBlob === "function");
  console.log(
    `large service: ${record.members.length} members, ${record.meetings.length} meetings, ` +
      `${record.donations.length} donations, ${record.followups.length} follow-ups; median of ${RUNS} runs`,
  );
  const result = await page.evaluate(timeWorkbooks, RUNS);
  for (const [name, r] of Object.entries(result)) {
    const ms = median(r.times);
    console.log(
      `${name.padEnd(26)} ${ms.toFixed(1).padStart(8)} ms  ${String(r.rows).padStart(5)} rows ` +
        `${(r.bytes / 1024).toFixed(0).padStart(5)} KiB  target ${TARGET_MS} ms ${ms < TARGET_MS ? "ok" : "SLOW"}`,
    );
  }
  if (errors.length) console.log("page errors:", errors.map(String));
} finally {
  await browser.close();
  await shell.stop();
}
