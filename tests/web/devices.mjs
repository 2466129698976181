// Several devices against one real sync server: each device is its own browser context (its own
// storage) on a copy of the site whose sync origin points at the test server. Every device's clock
// is Playwright's fake clock at the harness's TODAY, paused, so timers fire only when a test moves
// time on; the server's clock starts at TODAY too.
import { sleep, waitFor, withTimeout } from "../helpers.mjs";
import {
  KEYS,
  TODAY,
  appLoaded,
  api as callServer,
  fx,
  newContext,
  seedStorage,
  shellFor,
  startServer,
  storedRecords,
  useShellAndBrowser,
} from "./harness.mjs";

export { fx };

export const COLLS = [
  "members",
  "servants",
  "families",
  "classes",
  "meetings",
  "followups",
  "donations",
];

// One server and one shell serving a site that talks to it.
export async function startWorld({ serverArgs = [] } = {}) {
  const server = await startServer({ args: serverArgs });
  const shell = await shellFor(server.origin);
  return { server, shell, serverArgs };
}

// The world and a browser shared by the tests of a file, as { server, shell, browser }, started
// before its first test and stopped after its last.
export function useWorld({ serverArgs = [] } = {}) {
  return useShellAndBrowser({ syncServer: () => startServer({ args: serverArgs }) });
}

export async function stopWorld(world) {
  await world?.shell?.stop();
  await world?.server?.stop();
}

// Calls the server directly, as a device would, for set-up and for checking what it holds.
export function api(server, path, body = {}) {
  return callServer(server.origin, path, body);
}

export async function newService(
  server,
  { name = "خدمة الشباب", adminName = "أمين", pin = "1234" } = {},
) {
  const ans = await api(server, "/new", { name, adminName, pin });
  if (!ans.ok) throw new Error(`/new refused: ${JSON.stringify(ans)}`);
  starts.set(ans.token, { code: ans.code, accountId: ans.account.id, pin });
  return { code: ans.code, token: ans.token, account: ans.account, pin };
}

// Creates an account through the leader's administration call and logs it in.
export async function newAccount(
  server,
  service,
  { name, role = "servant", stage = "", classes = "", servantId = "", pin = "5678" },
) {
  const saved = await api(server, "/account/save", {
    token: service.token,
    id: "",
    name,
    role,
    stage,
    classes,
    servantId,
    pin,
  });
  if (!saved.ok) throw new Error(`/account/save refused: ${JSON.stringify(saved)}`);
  return login(server, service.code, name, pin);
}

// A token serves one device, so set-up and checks sync on devices of their own: the helpers that
// start sessions remember how, and a helper device logs the account in again for its own token.
// A token they did not start syncs naming no device, on the device it serves.
const starts = new Map();
const helperTokens = new Map();

async function helperSession(server, token, deviceId) {
  const start = starts.get(token);
  if (!start) return { token };
  const key = `${token}\n${deviceId}`;
  if (!helperTokens.has(key)) {
    const ans = await api(server, "/login", { ...start, deviceId });
    if (!ans.ok) throw new Error(`/login refused: ${JSON.stringify(ans)}`);
    helperTokens.set(key, ans.token);
  }
  return { token: helperTokens.get(key), deviceId };
}

// A device opened with a token that an earlier device got already logs the account in for a
// session of its own, as a second device does (a token serves one device).
const givenTokens = new Set();

async function sessionOfItsOwn(server, cfg) {
  if (!cfg || !cfg.token || !server) return cfg;
  if (!givenTokens.has(cfg.token) || !starts.has(cfg.token)) {
    givenTokens.add(cfg.token);
    return cfg;
  }
  const start = starts.get(cfg.token);
  const ans = await api(server, "/login", start);
  if (!ans.ok) throw new Error(`/login refused: ${JSON.stringify(ans)}`);
  starts.set(ans.token, start);
  givenTokens.add(ans.token);
  const tokens = Object.fromEntries(
    Object.entries(cfg.tokens || {}).map(([id, token]) => [
      id,
      token === cfg.token ? ans.token : token,
    ]),
  );
  return { ...cfg, token: ans.token, tokens };
}

// Writes records to the server as a leader's device would, for set-up.
export async function putRecords(server, token, coll, records) {
  const ans = await api(server, "/sync", {
    ...(await helperSession(server, token, "dsetup")),
    cursor: 0,
    changes: records.map((data) => ({ coll, rid: data.id, data })),
  });
  if (!ans.ok || ans.rejected) throw new Error(`/sync refused: ${JSON.stringify(ans)}`);
}

export async function login(server, code, name, pin) {
  const list = await api(server, "/accounts", { code });
  const account = (list.accounts || []).find((a) => a.name === name);
  if (!account) throw new Error(`no account named ${name}: ${JSON.stringify(list)}`);
  const ans = await api(server, "/login", { code, accountId: account.id, pin });
  if (!ans.ok) throw new Error(`/login refused: ${JSON.stringify(ans)}`);
  starts.set(ans.token, { code, accountId: account.id, pin });
  return { account: ans.account, token: ans.token, pin };
}

// Everything the server lets an account see, pulled from cursor 0 on a device of its own.
export async function serverRecords(server, token) {
  const out = Object.fromEntries(COLLS.map((c) => [c, new Map()]));
  const session = await helperSession(server, token, "dchecker");
  let cursor = 0;
  for (let page = 0; page < 1000; page++) {
    const ans = await api(server, "/sync", {
      ...session,
      label: "checker",
      cursor,
      changes: [],
    });
    if (!ans.ok) throw new Error(`/sync refused: ${JSON.stringify(ans)}`);
    for (const row of ans.changes || []) {
      if (!out[row.coll]) continue;
      if (row.del) out[row.coll].delete(row.rid);
      else out[row.coll].set(row.rid, row.data);
    }
    if (ans.rev) cursor = ans.rev;
    if (!ans.more) break;
  }
  return out;
}

export function sessionFor(account) {
  return {
    accountId: account.id,
    name: account.name,
    role: account.role,
    stage: account.stage || "",
    classes: Array.isArray(account.classes) ? account.classes : [],
    at: TODAY,
  };
}

export function cfgFor(code, account, token, extra = {}) {
  return {
    code,
    token,
    tokens: { [account.id]: token },
    cursor: 0,
    deviceId: "",
    owner: account.id,
    lastSync: 0,
    lastErr: "",
    ...extra,
  };
}

export function waitsForNews(request) {
  if (!request.url().endsWith("/api/v2/sync")) return false;
  try {
    return !!JSON.parse(request.postData() || "null")?.wait;
  } catch {
    return false;
  }
}

// A device: a fresh context with a paused fake clock, storage seeded before the app runs.
// With `clock: false` its clock runs on from TODAY by itself, with "real" it is the machine's
// (benchmarks); see newContext.
export async function openDevice(
  t,
  browser,
  world,
  {
    state,
    session,
    cfg,
    base,
    local = {},
    online = true,
    clock = true,
    prepare = null,
    contextOptions = {},
    awaitStart = true,
  } = {},
) {
  cfg = await sessionOfItsOwn(world.server, cfg);
  const context = await newContext(t, browser, { clock, contextOptions });
  const page = await context.newPage();
  // Whatever a caller needs in place before the app's first load (scripts, a DevTools session).
  if (prepare) await prepare(page, context);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    const answer = device.answerDialogs.shift();
    if (answer === false) dialog.dismiss().catch(() => {});
    else dialog.accept(typeof answer === "string" ? answer : undefined).catch(() => {});
  });
  // The rounds of sync runs, and apart from them the requests that wait for news.
  const syncs = [];
  const waits = [];
  const inflight = new Set();
  // A request that waits for news is always under way; it is no call to wait for.
  context.on("request", (request) => {
    if (request.url().includes("/api/v2/") && !waitsForNews(request)) inflight.add(request);
  });
  context.on("requestfinished", (request) => inflight.delete(request));
  context.on("requestfailed", (request) => inflight.delete(request));
  context.on("request", (request) => {
    if (request.url().endsWith("/api/v2/sync")) {
      let body = null;
      try {
        body = JSON.parse(request.postData() || "null");
      } catch {
        body = null;
      }
      (body && body.wait ? waits : syncs).push(body);
    }
  });
  const localItems = { [KEYS.reset]: "done", ...local };
  if (state) localItems[KEYS.state] = JSON.stringify(state);
  if (cfg) localItems[KEYS.cfg] = JSON.stringify(cfg);
  if (base) localItems[KEYS.base] = JSON.stringify(base);
  const sessionItems = {};
  if (session) sessionItems[KEYS.session] = JSON.stringify(session);
  await seedStorage(page, world.shell.url, localItems, sessionItems);
  if (!online) await context.setOffline(true);
  await page.goto(world.shell.url);
  await page.waitForSelector("#app", { state: "attached" });
  await appLoaded(page);
  // The page's time when the app started, from which its intervals count.
  const loadedAt = await page.evaluate(() => Date.now());
  // Let the zero-delay redraw of start-up happen, but not the 350 ms name refresh; the first
  // sync, which follows the first frame, is let finish.
  if (clock === true) await startUp(page, context, awaitStart);
  const device = {
    page,
    context,
    errors,
    dialogs,
    syncs,
    waits,
    inflight,
    answerDialogs: [],
    paused: clock === true,
    loadedAt,
  };
  return device;
}

// A device of the service on which `login` (an account's login, or the service as /new gave it) is
// logged in and has its token, holding `state`.
export function loggedIn(t, world, service, login, state) {
  return openDevice(t, world.browser, world, {
    state: state || fx.state(),
    cfg: cfgFor(service.code, login.account, login.token),
    session: sessionFor(login.account),
  });
}

// The browser's online event starts a run of its own; a test's run comes after it. The event
// reaches the page a little after setOffline, so its coming is waited for (a listener added after
// the app's runs after it), then the run it started.
export async function backOnline(device) {
  await device.page.evaluate(() => {
    window.__cameOnline = new Promise((resolve) =>
      window.addEventListener("online", () => resolve(), { once: true }),
    );
  });
  await device.context.setOffline(false);
  await withTimeout(
    device.page.evaluate(() => window.__cameOnline),
    10000,
    "the page's online event",
  );
  await idle(device);
}

// Moves a device's clock on and waits (in real time) until its sync engine is idle again.
export async function advance(device, ms) {
  await device.context.clock.runFor(ms);
  await idle(device);
}

// Moves the page clock forward in steps, letting each step's server calls come back, so that a long
// jump does not run a call's 15 s time-out while its answer is still on the way.
export async function stepClock(device, ms, step = 5000) {
  for (let left = ms; left > 0; left -= step) {
    await device.context.clock.runFor(Math.min(step, left));
    await quiet(device);
  }
}

// Moves a paused device's clock on in small steps until no sync run is under way or scheduled, so
// that the runs set going before (such as the one a save schedules) are over when a test goes on.
export function settle(device, limitMs = 10000) {
  const calm = async () => {
    if (await device.page.evaluate(() => !torvane.names.engine.timer && !torvane.names.engine.busy))
      return true;
    await advance(device, 100);
    return false;
  };
  return waitFor(calm, limitMs, "no sync run under way or scheduled", 0);
}

// How long the device's page has run by its own clock, in milliseconds.
export async function sinceLoad(device) {
  return (await device.page.evaluate(() => Date.now())) - device.loadedAt;
}

// Polls a page expression from outside, in real time, so the paused page clock plays no part.
export function until(device, fn, arg, limitMs = 10000) {
  return waitFor(() => device.page.evaluate(fn, arg), limitMs, `page condition ${fn}`);
}

// Moves the device's paused clock on in small steps until the page condition holds, so that the
// timers a step sets (a session's end, a run after a login) fire in between.
export async function untilClocked(device, fn, arg, steps = 500) {
  for (let step = 0; step < steps; step += 1) {
    if (await device.page.evaluate(fn, arg)) return;
    await device.context.clock.runFor(20);
    await sleep(20);
  }
  throw new Error(`page condition ${fn} never held`);
}

// An online login on the login screen, as its keypad makes one, then the runs it starts.
export async function logInOnline(device, accountId, pin) {
  await device.page.evaluate(
    ([id, digits]) => {
      torvane.names.st.accId = id;
      torvane.names.st.pin = digits;
      torvane.names.doLogin();
    },
    [accountId, pin],
  );
  await untilClocked(
    device,
    (id) => !!torvane.names.session && torvane.names.session.accountId === id,
    accountId,
  );
  await quiet(device);
}

// Waits until the device has no server call under way, letting due timers fire in between, so
// that the loads a drawing starts have come back and been drawn.
export async function quiet(device, limitMs = 10000) {
  const deadline = Date.now() + limitMs;
  let calm = 0;
  while (calm < 3) {
    if (Date.now() > deadline) throw new Error("server calls still under way");
    await device.context.clock.runFor(10);
    await sleep(40);
    calm = device.inflight.size === 0 ? calm + 1 : 0;
  }
  await idle(device);
}

export function idle(device, limitMs = 10000) {
  // A sync run or a leader's list load still under way (the page knows before the network does).
  const done = async () =>
    !(await device.page.evaluate(() => torvane.names.engine.busy || torvane.names.reqLoading));
  return waitFor(done, limitMs, "end of the sync run or list load", 20);
}

// Runs one sync run in the page and gives its result.
export function syncRun(device, opts) {
  return device.page.evaluate((o) => torvane.names.syncNow(o), opts || undefined);
}

// The same for a device whose clock runs: a run its own timers started is let finish first, and
// the test's run starts in the same task that sees the engine free, so none comes between.
export function syncRunWhenFree(device, opts) {
  return device.page.evaluate(async (o) => {
    while (torvane.names.engine.busy) await new Promise((resolve) => setTimeout(resolve, 20));
    return torvane.names.syncNow(o);
  }, opts || undefined);
}

export async function reload(device) {
  await device.page.reload();
  await device.page.waitForSelector("#app", { state: "attached" });
  await appLoaded(device.page);
  device.loadedAt = await device.page.evaluate(() => Date.now());
  if (device.paused) await startUp(device.page, device.context);
}

// The first moments of a start on a paused clock: its first frame, and the sync that follows it.
async function startUp(page, context, awaitStart = true) {
  await context.clock.runFor(20);
  if (!awaitStart) return;
  await waitFor(
    () => page.evaluate(() => !torvane.names.engine?.busy),
    60000,
    "the start-up sync's end",
    20,
  );
}

// The records in the device's storage (storedRecords).
export const local = (device) => storedRecords(device.page);

// The page's live record, changed and saved as a screen would.
export function edit(device, fn, arg) {
  return device.page.evaluate(
    ([source, a]) => {
      // eslint-disable-next-line no-eval
      (0, eval)(`(${source})`)(torvane.names.state, a);
      return torvane.names.save();
    },
    [fn.toString(), arg],
  );
}

export function byId(list) {
  return new Map((list || []).map((r) => [r.id, r]));
}

export function toastText(device) {
  return device.page.evaluate(() => {
    const el = document.getElementById("toast");
    return el ? { text: el.textContent, cls: el.className } : null;
  });
}

// A leader's device holding one class with its members (three unless `names` says otherwise) and a
// meeting of `meeting`'s fields (the class's Sunday-school meeting when it names no type), and the
// class servant's device that has pulled them.
export async function leaderAndServantOf(
  t,
  world,
  meeting = {},
  { names = ["مينا", "مريم", "بيشوي"] } = {},
) {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "أولى" });
  const servant = fx.servant({ name: "يوسف", classId: cls.id });
  const members = names.map((name) => fx.member({ name, classId: cls.id }));
  const [one, two, three] = members;
  const held = fx.meeting({ type: "مدارس أحد", groupId: cls.id, date: "2026-12-27", ...meeting });
  const leader = await loggedIn(
    t,
    world,
    service,
    service,
    fx.state({
      classes: [cls],
      servants: [servant],
      members,
      meetings: [held],
    }),
  );
  if (!(await syncRun(leader)).ok) throw new Error("the leader's first sync failed");
  const servantLogin = await newAccount(world.server, service, {
    name: "يوسف",
    classes: cls.id,
    servantId: servant.id,
    pin: "1357",
  });
  const phone = await loggedIn(t, world, service, servantLogin);
  if (!(await syncRun(phone)).ok) throw new Error("the servant's first sync failed");
  const pulled = (await local(phone)).state.meetings.some((m) => m.id === held.id);
  if (!pulled) throw new Error("the servant's device did not pull the meeting");
  return { service, leader, phone, one, two, three, members, meeting: held };
}
