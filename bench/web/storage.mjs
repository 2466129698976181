// The device's store at the large service and at three times its size: what one save costs on
// the page's thread, what collect() costs with nothing changed, the first paint of home, and a
// capacity run (load, every screen, a save, a reload, a sync run).
//
//   node bench/web/storage.mjs        (BENCH_RUNS for the runs per figure, default 15;
//                                      BENCH_TRIPLE=0 leaves out three times the large service)
//
// Targets (median): save() of one mark, one member edit, one donation under 5 ms at the large
// service; collect() with nothing changed under 1 ms; first paint of home within today's
// (about 260 ms at 1x) at the large service and under 600 ms at three times it, under 500 ms at
// 4x at the large service (warm: second start, stored session).
import {
  startShell,
  launchBrowser,
  newContext,
  seedStorage,
  appLoaded,
  startServer,
  shellFor,
  fx,
  KEYS,
} from "../../tests/web/harness.mjs";
import { buildLargeService, buildTripleService } from "./large-service.mjs";
import { homePaint, median, watchHomePaint } from "./page-timing.mjs";
import { COLLS, newService, cfgFor, sessionFor } from "../../tests/web/devices.mjs";

const RUNS = Number(process.env.BENCH_RUNS || 15);
const TRIPLE = process.env.BENCH_TRIPLE !== "0";

const ms = (value) => `${value.toFixed(2).padStart(8)} ms`;
const verdict = (value, target) => (value < target ? "ok" : "SLOW");

// In the page: the main-thread time of one change and its save, up to the end of the task's
// write (the store's work runs at the end of the task, before the awaiting code goes on).
async function timeSaves(runs) {
  const out = { mark: [], member: [], donation: [], whole: [], written: [] };
  const meeting = torvane.names.state.meetings.find((m) => m.type === "مدارس أحد");
  const roster = torvane.names.groupMembers(meeting.type, meeting.groupId);
  const timed = async (list, change) => {
    await torvane.names.storeIdle();
    const start = performance.now();
    change();
    await Promise.resolve();
    list.push(performance.now() - start);
  };
  for (let i = 0; i < runs; i++) {
    await timed(out.mark, () => {
      const who = roster[i % roster.length].id;
      meeting.att[who] = meeting.att[who] === "p" ? "a" : "p";
      torvane.names.save([meeting]);
    });
    await timed(out.member, () => {
      const member = torvane.names.state.members[i % torvane.names.state.members.length];
      member.notes = "ملاحظة " + i;
      torvane.names.save([member]);
    });
    await timed(out.donation, () => {
      torvane.names.state.donations.push({
        id: torvane.names.uid("d"),
        no: "R-" + torvane.names.state.seq.receipt++,
        memberId: "",
        donor: "متبرع",
        type: "عطاء",
        amount: 10,
        method: "نقدي",
        date: torvane.names.todayISO(),
        note: "",
      });
      torvane.names.save([]);
    });
    await timed(out.whole, () => {
      torvane.names.state.members[0].notes = "كله " + i;
      torvane.names.save();
    });
  }
  return out;
}

// In the page: collect() against a base that matches the record, with nothing changed, and
// after one mark.
async function timeCollect(runs) {
  torvane.names.base = {};
  for (const coll of torvane.names.COLLS) {
    const known = torvane.names.syncBase(coll);
    for (const rec of torvane.names.state[coll])
      if (rec && rec.id) known[rec.id] = torvane.names.hashOf(rec);
  }
  let start = performance.now();
  const firstRows = torvane.names.collect().length;
  const first = performance.now() - start;
  const idle = [];
  const afterMark = [];
  const meeting = torvane.names.state.meetings[0];
  const who = Object.keys(meeting.att)[0];
  for (let i = 0; i < runs; i++) {
    // The base entry written below is stored first, as after a round.
    await torvane.names.storeIdle();
    start = performance.now();
    torvane.names.collect();
    idle.push(performance.now() - start);
    meeting.att[who] = meeting.att[who] === "p" ? "a" : "p";
    torvane.names.save([meeting]);
    start = performance.now();
    const rows = torvane.names.collect();
    afterMark.push(performance.now() - start);
    if (rows.length !== 1) throw new Error(`one mark gave ${rows.length} rows`);
    // As an answered round marks it: the hash kept with the row.
    torvane.names.syncBase("meetings")[meeting.id] = rows[0][torvane.names.ROW_HASH];
  }
  return { first, firstRows, idle, afterMark };
}

// Opens a page of the shell holding `record`: the large service through local storage as the
// version before the store wrote it (moved in at the first start), larger ones through the
// backup restore (local storage cannot hold them).
async function seeded(browser, shell, record, session) {
  const context = await newContext(null, browser, { clock: "real" });
  const page = await context.newPage();
  await watchHomePaint(page);
  const text = JSON.stringify(record);
  const viaLocal = text.length < 4500000;
  await seedStorage(
    page,
    shell.url,
    viaLocal ? { [KEYS.state]: text, [KEYS.reset]: "done" } : { [KEYS.reset]: "done" },
    { [KEYS.session]: JSON.stringify(session) },
  );
  await page.goto(shell.url);
  await appLoaded(page);
  if (!viaLocal) await page.evaluate((t) => torvane.names.restoreFromText(t), text);
  await page.evaluate(() => torvane.names.storeIdle());
  return { context, page };
}

async function paints(page, url, cdp, rate) {
  await cdp.send("Emulation.setCPUThrottlingRate", { rate });
  const list = [];
  for (let i = 0; i < Math.min(RUNS, 7) + 1; i++) list.push(await homePaint(page, url));
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
  return { cold: list[0], warm: median(list.slice(1)) };
}

const SCREENS = [
  ["home", {}],
  ["att", {}],
  ["follow", {}],
  ["donations", {}],
  ["members", {}],
  ["servants", {}],
  ["families", {}],
  ["classes", {}],
  ["reports", {}],
  ["more", {}],
  ["settings", {}],
];

function timeScreens(screens) {
  const out = {};
  const meeting = torvane.names.state.meetings.find((m) => m.type === "مدارس أحد");
  const all = screens.concat([
    ["meeting", { id: meeting.id }],
    ["member", { id: torvane.names.state.members[0].id }],
  ]);
  for (const [name, args] of all) {
    torvane.names.route("more");
    void document.body.offsetHeight;
    const start = performance.now();
    torvane.names.route(name, args);
    void document.body.offsetHeight;
    out[name] = performance.now() - start;
  }
  return out;
}

const shell = await startShell();
const browser = await launchBrowser();
const session = fx.session("admin");
try {
  const sizes = [["1x", buildLargeService()]];
  if (TRIPLE) sizes.push(["3x", buildTripleService()]);
  for (const [label, record] of sizes) {
    const count = COLLS.map((c) => record[c].length).reduce((a, b) => a + b, 0);
    console.log(
      `${label}: ${count} records, ${(JSON.stringify(record).length / 1e6).toFixed(1)} million characters as JSON`,
    );
    const { context, page } = await seeded(browser, shell, record, session);
    const cdp = await context.newCDPSession(page);
    for (const rate of [1, 4]) {
      const p = await paints(page, shell.url, cdp, rate);
      const target = rate === 4 ? 500 : label === "1x" ? 260 : 600;
      console.log(
        `  first paint of home at ${rate}x: cold ${ms(p.cold)}, warm ${ms(p.warm)}   target ${target} ms ${verdict(p.warm, target)}`,
      );
    }
    const saves = await page.evaluate(timeSaves, RUNS);
    for (const [name, list] of Object.entries(saves)) {
      if (!list.length) continue;
      const target = name === "whole" ? null : 5;
      console.log(
        `  save, ${name.padEnd(8)} median ${ms(median(list))}, worst ${ms(Math.max(...list))}` +
          (target
            ? `   target ${target} ms ${verdict(median(list), target)}`
            : "   (a save naming nothing: every bucket compared)"),
      );
    }
    const c = await page.evaluate(timeCollect, RUNS);
    console.log(
      `  collect(): first call ${ms(c.first)} (${c.firstRows} rows), nothing changed median ${ms(median(c.idle))}` +
        `   target 1 ms ${verdict(median(c.idle), 1)}, after one mark ${ms(median(c.afterMark))}`,
    );
    const screens = await page.evaluate(timeScreens, SCREENS);
    console.log(
      "  screens (route + layout): " +
        Object.entries(screens)
          .map(([name, value]) => `${name} ${value.toFixed(0)}`)
          .join(", ") +
        " ms",
    );
    await context.close();
  }
  if (TRIPLE) await capacity();
} finally {
  await browser.close();
  await shell.stop();
}

// Three times the large service on a device of a shared service: the first sync run sends every
// record (in batches, within the server's default body limit), the device reloads with the sync
// base it stored, and a mark goes out alone.
async function capacity() {
  const server = await startServer();
  const syncShell = await shellFor(server.origin);
  try {
    const service = await newService(server);
    const record = buildTripleService();
    const context = await newContext(null, browser, { clock: "real" });
    const page = await context.newPage();
    await seedStorage(page, syncShell.url, { [KEYS.reset]: "done" }, {});
    await page.goto(syncShell.url);
    await appLoaded(page);
    // The record first, then the device joins the service (a restore on a shared device waits
    // for the server's copy instead).
    await page.evaluate(
      ([text, c, s]) => {
        torvane.names.restoreFromText(text);
        torvane.names.cfg = c;
        torvane.names.saveCfg();
        torvane.names.session = s;
        torvane.names.saveSession();
      },
      [
        JSON.stringify(record),
        cfgFor(service.code, service.account, service.token),
        sessionFor(service.account),
      ],
    );
    let start = Date.now();
    const first = await page.evaluate(() => torvane.names.syncNow());
    const firstMs = Date.now() - start;
    await page.evaluate(() => torvane.names.storeIdle());
    const synced = await page.evaluate(() => torvane.names.cfg.lastSync);
    await page.reload();
    await appLoaded(page);
    // The start-up run (after the first frame) finds the hashes prepared in slices meanwhile.
    await page.waitForFunction(
      (at) => !torvane.names.engine.busy && torvane.names.cfg.lastSync > at,
      synced,
      {
        timeout: 60000,
      },
    );
    const counts = await page.evaluate(() =>
      torvane.names.COLLS.map((c) => torvane.names.state[c].length).join("/"),
    );
    const collectMs = await page.evaluate(() => {
      const t0 = performance.now();
      const rows = torvane.names.collect();
      return [performance.now() - t0, rows.length];
    });
    const mark = await page.evaluate(async () => {
      const meeting = torvane.names.state.meetings[torvane.names.state.meetings.length - 1];
      const who = Object.keys(meeting.att)[0];
      meeting.att[who] = meeting.att[who] === "p" ? "a" : "p";
      const t0 = performance.now();
      torvane.names.save([meeting]);
      await Promise.resolve();
      const saveMs = performance.now() - t0;
      const run = await torvane.names.syncNow();
      return { saveMs, run };
    });
    start = Date.now();
    console.log(
      `capacity (3x, shared): first sync ${first.ok ? "ok" : first.error}, ${first.pushed} rows pushed in ${firstMs} ms; ` +
        `after reload ${counts} records, collect() ${collectMs[0].toFixed(1)} ms (${collectMs[1]} rows); ` +
        `a mark saved in ${mark.saveMs.toFixed(2)} ms and synced: ${mark.run.ok ? "ok" : mark.run.error}, ${mark.run.pushed} row`,
    );
    await context.close();
  } finally {
    await syncShell.stop();
    await server.stop();
  }
}
