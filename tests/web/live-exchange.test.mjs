// Changes reach the other open devices of a service at once: each device keeps one request open
// that the server answers when another device's change commits. With the server on SQLite, and
// with two server processes on one PostgreSQL database (each device talking to its own). Every
// device's clock is paused, so no timer of the receiving device plays a part: the change arrives
// and is drawn without its 45 s interval. Against a server that does not wait, the device keeps
// to its timers. Pulled changes wait for a field being typed in to be left before they are drawn.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { sleep } from "../helpers.mjs";
import { postgresSides } from "./live-support.mjs";
import {
  advance,
  cfgFor,
  edit,
  fx,
  newService,
  openDevice,
  putRecords,
  sessionFor,
  settle,
  sinceLoad,
  stepClock,
  until,
  useWorld,
} from "./devices.mjs";
import { launchBrowser } from "./harness.mjs";

const world = useWorld();
const older = useWorld({ serverArgs: ["--wait-seconds", "0"] });

// Two server processes on one PostgreSQL database, each with a shell whose site talks to it.
const shared = { browser: null, sides: [], stop: null };
before(async () => {
  shared.browser = await launchBrowser();
  Object.assign(shared, await postgresSides(2, shared.browser));
});
after(async () => {
  await shared.stop?.();
  await shared.browser?.close();
});

// A leader's device of the service holding the member, past its first run.
async function deviceOf(t, side, service) {
  const device = await openDevice(t, side.browser, side, {
    state: fx.state(),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  await advance(device, 1300);
  await device.page.evaluate(() => torvane.names.route("members"));
  return device;
}

const shown = (device, name) =>
  device.page.evaluate((text) => document.getElementById("app").textContent.includes(text), name);

function rename(device, name) {
  return edit(device, (s, to) => (s.members[0].name = to), name);
}

async function seeEachOther(t, sideA, sideB) {
  const service = await newService(sideA.server);
  await putRecords(sideA.server, service.token, "members", [fx.member({ name: "الأول" })]);
  const a = await deviceOf(t, sideA, service);
  const b = await deviceOf(t, sideB, service);
  assert.ok(await shown(b, "الأول"));
  for (const device of [a, b]) await until(device, () => !!torvane.names.engine.listening);

  // A's save goes out 0.8 s later; B's clock does not move.
  await rename(a, "من الجهاز الأول");
  await advance(a, 800);
  await until(b, () => document.getElementById("app").textContent.includes("من الجهاز الأول"));
  assert.equal(b.syncs.length, 1, "B made no run of its own: the waiting request brought it");

  // And back; then B keeps waiting.
  await until(b, () => !!torvane.names.engine.listening);
  await rename(b, "من الجهاز التاني");
  await advance(b, 800);
  await until(a, () => document.getElementById("app").textContent.includes("من الجهاز التاني"));
  await until(b, () => !!torvane.names.engine.listening);
  assert.deepEqual([...a.errors, ...b.errors], []);
}

test("two devices see each other's change at once, the server on SQLite", async (t) => {
  await seeEachOther(t, world, world);
});

test("two devices see each other's change at once, each on its own server process of one PostgreSQL database", async (t) => {
  await seeEachOther(t, shared.sides[0], shared.sides[1]);
});

test("a waiting request is not cut by the 15 s limit of other calls", async (t) => {
  const service = await newService(world.server);
  await putRecords(world.server, service.token, "members", [fx.member({ name: "الأول" })]);
  const a = await deviceOf(t, world, service);
  const b = await deviceOf(t, world, service);
  await until(b, () => !!torvane.names.engine.listening);
  const open = await b.page.evaluateHandle(() => torvane.names.engine.listening);
  await b.context.clock.runFor(20000);
  assert.equal(
    await b.page.evaluate(
      (was) => torvane.names.engine.listening === was && !torvane.names.cfg.lastErr,
      open,
    ),
    true,
  );
  await rename(a, "بعد عشرين ثانية");
  await advance(a, 800);
  await until(b, () => document.getElementById("app").textContent.includes("بعد عشرين ثانية"));
});

// The page's visibility as the browser reports it when the window is hidden or shown again.
function showPage(device, visible) {
  return device.page.evaluate(
    (state) => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    },
    visible ? "visible" : "hidden",
  );
}

test("a hidden page keeps no request waiting; shown again, it syncs and waits again", async (t) => {
  const service = await newService(world.server);
  await putRecords(world.server, service.token, "members", [fx.member({ name: "الأول" })]);
  const a = await deviceOf(t, world, service);
  const b = await deviceOf(t, world, service);
  await until(b, () => !!torvane.names.engine.listening);
  await showPage(b, false);
  await until(b, () => !torvane.names.engine.listening);
  await rename(a, "والصفحة مستخبية");
  await advance(a, 800);
  await sleep(500);
  assert.equal(await b.page.evaluate(() => torvane.names.state.members[0].name), "الأول");
  await showPage(b, true);
  await until(b, () => document.getElementById("app").textContent.includes("والصفحة مستخبية"));
  await until(b, () => !!torvane.names.engine.listening);
});

test("a change that arrives while a field is typed in is stored at once and drawn when the field is left", async (t) => {
  const service = await newService(world.server);
  await putRecords(world.server, service.token, "members", [fx.member({ name: "الأول" })]);
  const a = await deviceOf(t, world, service);
  const b = await deviceOf(t, world, service);
  await until(b, () => !!torvane.names.engine.listening);
  await b.page.focus("#mSearch");
  await rename(a, "وانت بتكتب");
  await advance(a, 800);
  await until(b, () => torvane.names.state.members[0].name === "وانت بتكتب");
  assert.equal(await shown(b, "وانت بتكتب"), false, "the screen was drawn under the typing");
  await b.page.evaluate(() => document.activeElement.blur());
  await b.context.clock.runFor(10);
  await until(b, () => document.getElementById("app").textContent.includes("وانت بتكتب"));
});

test("against a server that does not wait, the device opens no waiting request and gets changes on its 45 s timer", async (t) => {
  const service = await newService(older.server);
  await putRecords(older.server, service.token, "members", [fx.member({ name: "الأول" })]);
  const a = await deviceOf(t, older, service);
  const b = await deviceOf(t, older, service);
  // B's start-up run stored the member it pulled, and against such a server every save sends a run
  // 2.5 s later, counted from whenever the start-up answer came: that run is over before A's change.
  await settle(b);
  const runs = b.syncs.length;
  await rename(a, "بالمؤقت");
  await advance(a, 2400);
  assert.equal(a.syncs.length, 1, "the save goes out 2.5 s after it, as before");
  await advance(a, 200);
  assert.equal(a.syncs.length, 2);
  // Up to just before B's 45 s timer, in steps that let any run's answer come back and be drawn.
  await stepClock(b, 45000 - 500 - (await sinceLoad(b)));
  assert.equal(b.syncs.length, runs, "no run before the timer");
  assert.equal(await shown(b, "بالمؤقت"), false);
  await stepClock(b, 1000);
  await until(b, () => document.getElementById("app").textContent.includes("بالمؤقت"));
  assert.equal(b.syncs.length, runs + 1, "the timer's run brought it");
  assert.deepEqual([...a.waits, ...b.waits], []);
});
