// Time to make each spreadsheet file of a large service (2,000 members, 1,000 meetings, 5,000
// donations) as the download buttons make it, without the download: the CSV files (their rows and
// text) and the .xlsx workbooks (the sheets' rows, their XML and the deflated zip); and the import
// preview of the members file and of the members workbook read back.
//
//   node bench/web/spreadsheets-bench.mjs        (TORVANE_SHELL picks the shell binary)
//
// Target (median): every file under 1,000 ms.
import { startShell, launchBrowser, openApp, fx } from "../../tests/web/harness.mjs";
import { buildLargeService } from "./large-service.mjs";
import { median } from "./page-timing.mjs";

const RUNS = Number(process.env.BENCH_RUNS || 9);
const TARGET_MS = 1000;

// In the page: each file's rows and text, timed together, with the size of the file.
function timeFiles(runs) {
  // The class with the most meetings, over every date it met.
  const held = new Map();
  torvane.names.state.meetings.forEach((mt) => {
    if (mt.type === torvane.names.MT_CLASS) held.set(mt.groupId, (held.get(mt.groupId) || 0) + 1);
  });
  const busiest = [...held].sort((a, b) => b[1] - a[1])[0][0];
  const files = {
    members: () => torvane.names.memberRows(),
    "attendance of a class": () =>
      torvane.names.attendanceRows(torvane.names.MT_CLASS, busiest, "", ""),
    "donations, all dates": () => torvane.names.donationRows("", ""),
    "follow-up cases": () => torvane.names.followRows(),
  };
  // Reading the members file back: every row is refused as already in the service.
  const membersFile = torvane.names.csvTable(torvane.names.memberRows());
  const reading = [];
  let plan = null;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    plan = torvane.names.importPlan(torvane.names.csvRows(membersFile));
    reading.push(performance.now() - start);
  }
  const out = {};
  for (const [name, make] of Object.entries(files)) {
    const times = [];
    let text = "";
    let rows = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      rows = make();
      text = torvane.names.csvTable(rows);
      times.push(performance.now() - start);
    }
    out[name] = { times, rows: rows.length, columns: rows[0].length, bytes: new Blob([text]).size };
  }
  out["import preview of members"] = {
    times: reading,
    rows: plan.add.length + plan.refused.length,
    columns: torvane.names.MEMBER_COLUMNS.length,
    bytes: new Blob([membersFile]).size,
  };
  return out;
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
  await page.waitForFunction(() => typeof torvane.names.memberRows === "function");
  console.log(
    `large service: ${record.members.length} members, ${record.meetings.length} meetings, ` +
      `${record.donations.length} donations, ${record.followups.length} follow-ups; median of ${RUNS} runs`,
  );
  console.log("CSV files:");
  const result = await page.evaluate(timeFiles, RUNS);
  for (const [name, r] of Object.entries(result)) {
    const ms = median(r.times);
    console.log(
      `${name.padEnd(22)} ${ms.toFixed(1).padStart(8)} ms  ${String(r.rows).padStart(5)} rows x ${r.columns} columns ` +
        `${(r.bytes / 1024).toFixed(0).padStart(5)} KiB  target ${TARGET_MS} ms ${ms < TARGET_MS ? "ok" : "SLOW"}`,
    );
  }
  console.log(".xlsx workbooks:");
  const books = await page.evaluate(timeWorkbooks, RUNS);
  for (const [name, r] of Object.entries(books)) {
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
