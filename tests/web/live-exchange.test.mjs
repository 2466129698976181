// Changes reach the other open devices of a service at once: each device keeps one request open
// that the server answers when another device's change commits, and sends its own saves at once,
// with at most one request in flight (saves made while one is go out together when its answer
// arrives). With the server on SQLite, and with two server processes on one PostgreSQL database
// (each device talking to its own). Every device's clock is paused, so no timer plays a part: the
// sending device's clock moves one millisecond (the task after the save), and the change arrives
// and is drawn without the receiving device's clock moving. Against a server that does not wait,
// the device keeps to its timers. Pulled changes wait for a field being typed in to be left
// before they are drawn. The first sync after a start follows the first frame.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { sleep, waitFor } from "../helpers.mjs";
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
async function deviceOf(t, side, service, prepare = null) {
  const device = await openDevice(t, side.browser, side, {
    state: fx.state(),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
    prepare,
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

  // A's save goes out in the task after it; B's clock does not move.
  await rename(a, "من الجهاز الأول");
  await a.context.clock.runFor(1);
  await until(b, () => document.getElementById("app").textContent.includes("من الجهاز الأول"));
  assert.equal(b.syncs.length, 1, "B made no run of its own: the waiting request brought it");

  // And back; then B keeps waiting.
  await until(b, () => !!torvane.names.engine.listening);
  await rename(b, "من الجهاز التاني");
  await b.context.clock.runFor(1);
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
  // A burst of saves goes out as one, 2.5 s after its last, as before.
  await rename(a, "أول الدفعة");
  await advance(a, 1500);
  await rename(a, "بالمؤقت");
  await advance(a, 2400);
  assert.equal(a.syncs.length, 1, "nothing before 2.5 s after the last save");
  await advance(a, 200);
  assert.equal(a.syncs.length, 2);
  assert.deepEqual(
    a.syncs[1].changes.map((row) => row.data.name),
    ["بالمؤقت"],
  );
  // Up to just before B's 45 s timer, in steps that let any run's answer come back and be drawn.
  await stepClock(b, 45000 - 500 - (await sinceLoad(b)));
  assert.equal(b.syncs.length, runs, "no run before the timer");
  assert.equal(await shown(b, "بالمؤقت"), false);
  await stepClock(b, 1000);
  await until(b, () => document.getElementById("app").textContent.includes("بالمؤقت"));
  assert.equal(b.syncs.length, runs + 1, "the timer's run brought it");
  assert.deepEqual([...a.waits, ...b.waits], []);
});

// The page's own count of its sync requests: how many are in flight now and at most, and what
// each carried (whether it waits for news, the names of the records it sends).
function countSyncRequests(page) {
  return page.addInitScript(() => {
    const seen = { open: 0, most: 0, sent: [] };
    window.__syncRequests = seen;
    const fetchOf = window.fetch.bind(window);
    window.fetch = (url, init) => {
      if (!String(url).endsWith("/api/v2/sync")) return fetchOf(url, init);
      let body = null;
      try {
        body = JSON.parse(init.body);
      } catch {
        body = null;
      }
      seen.sent.push({
        wait: !!body?.wait,
        names: (body?.changes || []).map((row) => row.data?.name).sort(),
      });
      seen.open++;
      seen.most = Math.max(seen.most, seen.open);
      const answer = fetchOf(url, init);
      answer.finally(() => seen.open--).catch(() => {});
      return answer;
    };
  });
}

// Holds every sync request of the device that does not wait for news until the test lets it go
// on to the server: the round trip lasts as long as the test wants.
async function holdSends(device) {
  const held = [];
  await device.context.route("**/api/v2/sync", async (route) => {
    const body = route.request().postDataJSON();
    if (body?.wait) return route.continue();
    await new Promise((release) => held.push({ body, release }));
    await route.continue();
  });
  return held;
}

const namesIn = (body) => body.changes.map((row) => row.data.name).sort();

test("one request in flight at a time: a save goes out at once, and the saves made while a request is under way go out as one when its answer arrives", async (t) => {
  const service = await newService(world.server);
  const members = ["الأول", "التاني", "التالت"].map((name) => fx.member({ name }));
  await putRecords(world.server, service.token, "members", members);
  const a = await deviceOf(t, world, service, countSyncRequests);
  const b = await deviceOf(t, world, service);
  for (const device of [a, b]) await until(device, () => !!torvane.names.engine.listening);
  const held = await holdSends(a);
  const counted = () => a.page.evaluate(() => window.__syncRequests);
  const rename = (index, name) =>
    edit(a, (s, [i, to]) => (s.members.find((m) => m.id === i).name = to), [
      members[index].id,
      name,
    ]);
  const sentBefore = (await counted()).sent.length;

  // Each step: the saves made (each in a task of its own) while the previous request is held,
  // and what the next request carries. The first step's two saves come from one task.
  const steps = [
    {
      saves: [],
      together: [
        [0, "أول دفعة ١"],
        [1, "أول دفعة ٢"],
      ],
    },
    {
      saves: [
        [2, "تانية ١"],
        [0, "تانية ٢"],
        [1, "تانية ٣"],
      ],
    },
    { saves: [[2, "تالتة ١"]] },
  ];
  for (const [index, step] of steps.entries()) {
    if (step.together)
      await a.page.evaluate(
        ([ids, pairs]) => {
          for (const [i, to] of pairs) {
            torvane.names.state.members.find((m) => m.id === ids[i]).name = to;
            torvane.names.save();
          }
        },
        [members.map((m) => m.id), step.together],
      );
    const expected = (step.together || step.saves).map(([, name]) => name).sort();
    // The first request goes out in place of the waiting one in the task after the saves; the
    // later ones in the task after the answer before them arrives.
    if (index > 0) {
      held[index - 1].release();
      await until(a, () => !torvane.names.engine.busy && !!torvane.names.engine.timer);
    }
    await a.context.clock.runFor(1);
    await waitFor(() => held.length === index + 1, 10000, `request ${index + 1}`);
    assert.deepEqual(namesIn(held[index].body), expected);
    // Saves while this request is held, and time enough for any timer: none goes out yet.
    for (const [i, name] of steps[index + 1]?.saves || []) await rename(i, name);
    await a.context.clock.runFor(5000);
    const now = await counted();
    assert.equal(now.open, 1, "one request in flight");
    assert.equal(held.length, index + 1, "no second request while one is under way");
  }
  held.at(-1).release();
  await until(a, () => !!torvane.names.engine.listening);
  const all = await counted();
  assert.equal(all.most, 1, "never two requests in flight");
  assert.deepEqual(
    all.sent.slice(sentBefore).filter((sent) => !sent.wait).length,
    steps.length,
    "one request per round trip for the whole burst",
  );
  await until(b, () =>
    ["تانية ٢", "تانية ٣", "تالتة ١"].every((name) =>
      document.getElementById("app").textContent.includes(name),
    ),
  );
  assert.deepEqual([...a.errors, ...b.errors], []);
});

test("the first sync after a start follows the first frame, with or without a server that waits", async (t) => {
  for (const side of [world, older]) {
    const service = await newService(side.server);
    await putRecords(side.server, service.token, "members", [fx.member({ name: "من الأول" })]);
    const device = await openDevice(t, side.browser, side, {
      state: fx.state(),
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
    });
    // The harness moved the paused clock 20 ms on from the start: a frame, and no more.
    assert.ok((await sinceLoad(device)) <= 20);
    assert.equal(device.syncs.length, 1, "the start's sync has gone");
    assert.equal(
      await device.page.evaluate(() => torvane.names.state.members[0]?.name),
      "من الأول",
    );
  }
});
