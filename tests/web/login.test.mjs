// Service codes, login online and offline, account switches and logout, against the real sync
// server on a real SQLite file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { waitFor } from "../helpers.mjs";
import {
  KEYS,
  api,
  appText,
  fx,
  openPage,
  shellFor,
  startServer,
  storedRecords,
  useShellAndBrowser,
} from "./harness.mjs";
import { COLLS } from "./devices.mjs";

const env = useShellAndBrowser({ syncServer: startServer });

async function newService(adminName = "أمين", pin = "1234") {
  const ans = await api(env.server.origin, "/new", { name: "خدمة", adminName, pin });
  assert.equal(ans.ok, true, JSON.stringify(ans));
  return { code: ans.code, token: ans.token, account: ans.account, pin };
}

async function addAccount(service, name, pin, role = "servant", classes = "") {
  const saved = await api(env.server.origin, "/account/save", {
    token: service.token,
    id: "",
    name,
    role,
    stage: "",
    classes,
    servantId: "",
    pin,
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const list = await api(env.server.origin, "/accounts", { code: service.code });
  return list.accounts.find((a) => a.name === name);
}

// Everything an account can pull from the server, by collection and id, on the device its token
// serves (naming none).
async function serverRows(token) {
  const out = {};
  let cursor = 0;
  for (let round = 0; round < 50; round++) {
    const ans = await api(env.server.origin, "/sync", {
      token,
      label: "checker",
      cursor,
      changes: [],
    });
    assert.equal(ans.ok, true, JSON.stringify(ans));
    for (const row of ans.changes || []) {
      out[row.coll] ??= {};
      if (row.del) delete out[row.coll][row.rid];
      else out[row.coll][row.rid] = row.data;
    }
    if (ans.rev) cursor = ans.rev;
    if (!ans.more) break;
  }
  return out;
}

function watchPosts(page) {
  const posts = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith("/api/v2/")) return;
    posts.push({
      path: url.pathname.slice("/api/v2".length),
      body: JSON.parse(request.postData() || "null"),
    });
  });
  return posts;
}

const keypad = (page, key) => page.click(`[data-act="lpin"][data-k="${key}"]`);
async function typePin(page, pin) {
  for (const digit of pin) await keypad(page, digit);
}
const sessionOf = (page) => page.evaluate(() => torvane.names.session);
const errLine = (page) =>
  page.evaluate(() => (document.querySelector(".auth-err") || { textContent: "" }).textContent);

async function pickName(page, name) {
  await page.locator('[data-act="lpick"]', { hasText: name }).click();
}

// A device that already knows the code and its names, at the name list.
async function atNameList(t, service, extra = {}) {
  const opened = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: service.code }, ...(extra.local || {}) },
    clock: extra.clock,
  });
  if (extra.clock) await opened.page.clock.runFor(400);
  await opened.page.waitForSelector('[data-act="lpick"]');
  return opened;
}

test("creating a code keeps the local data and sends it with the first sync", async (t) => {
  const member = fx.member({ name: "مينا" });
  const { page, errors } = await openPage(t, env.browser, env.shell, {
    local: { ostira_state_v2: fx.state({ members: [member] }) },
  });
  assert.match(await appText(page), /أول مرة على الجهاز ده/);
  await page.getByText("إنشاء كود خدمة جديد").click();
  assert.equal(await page.inputValue("#ncName"), "خدمة الشباب", "the local church name is offered");
  await page.getByText("إنشاء الكود").click();
  await waitFor(
    async () =>
      (await page.evaluate(() => document.getElementById("toast").textContent)) === "اكتب اسمك",
    10000,
    "name toast",
  );
  await page.fill("#ncMe", "أبونا");
  await page.fill("#ncPin", "12a3");
  assert.equal(await page.inputValue("#ncPin"), "123", "non-digits are dropped");
  await page.getByText("إنشاء الكود").click();
  await waitFor(
    async () =>
      (await page.evaluate(() => document.getElementById("toast").textContent)) ===
      "الرقم السري ٤ أرقام على الأقل",
    10000,
    "pin toast",
  );
  await page.fill("#ncPin", "2468");
  await page.getByText("إنشاء الكود").click();
  const session = await waitFor(() => sessionOf(page), 10000, "session");
  assert.equal(session.role, "admin");
  assert.equal(session.name, "أبونا");
  const local = await storedRecords(page);
  assert.deepEqual(
    local.state.members.map((m) => m.name),
    ["مينا"],
    "the local record is kept",
  );
  assert.equal(local.cfg.owner, session.accountId);
  assert.match(local.cfg.code, /^[A-Z0-9]{8}$/);
  assert.equal(local.cfg.tokens[session.accountId], local.cfg.token);
  assert.equal(local.accs.accounts[0].id, session.accountId);
  assert.equal(local.off[session.accountId].s.length, 16);
  assert.equal(local.off[session.accountId].h.length, 44);
  const rows = await waitFor(
    async () => {
      const all = await serverRows(local.cfg.token);
      return all.members && all.members[member.id] ? all : null;
    },
    10000,
    "member on the server",
  );
  assert.equal(rows.members[member.id].name, "مينا");
  assert.deepEqual(errors, []);
});

test("joining takes a typed code upper-cased without its hyphen; seven characters are refused", async (t) => {
  const service = await newService("ماري", "1111");
  const { page } = await openPage(t, env.browser, env.shell);
  const posts = watchPosts(page);
  await page.getByText("عندي كود خدمة").click();
  await page.fill("#jnCode", "abc-1234");
  await page.getByText("تأكيد").click();
  await waitFor(
    async () =>
      (await page.evaluate(() => document.getElementById("toast").textContent)) ===
      "الكود ٨ حروف وأرقام",
    10000,
    "seven characters",
  );
  assert.equal(posts.length, 0, "nothing is sent");
  const typed = service.code.slice(0, 4).toLowerCase() + "-" + service.code.slice(4).toLowerCase();
  await page.fill("#jnCode", typed);
  await page.getByText("تأكيد").click();
  await page.waitForSelector('[data-act="lpick"]');
  assert.deepEqual(posts.find((p) => p.path === "/accounts").body, { code: service.code });
  assert.match(await appText(page), /مين بيدخل؟/);
  assert.match(await appText(page), /ماري/);
  const local = await storedRecords(page);
  assert.equal(local.cfg.code, service.code);
  assert.equal(local.cfg.owner || "", "", "joining sets no owner");

  await page.getByText("تغيير كود الخدمة").click();
  await page.fill("#jnCode", "ZZZZ9999");
  await page.getByText("تأكيد").click();
  await waitFor(
    async () => (await errLine(page)) === "الكود مش صح — راجع أمين الخدمة",
    10000,
    "unknown code",
  );
});

test("login by name: keypad limits, the 900 ms submit, wrong PIN, logout keeps the code", async (t) => {
  const service = await newService("بولا", "1234");
  await addAccount(service, "جرجس", "24681357");
  const { page } = await atNameList(t, service, { clock: true });
  const posts = watchPosts(page);
  // Eight digits fill the PIN; a ninth is ignored, and "دخول" logs in with the eight.
  await pickName(page, "جرجس");
  await typePin(page, "246813579");
  assert.equal(await page.evaluate(() => torvane.names.st.pin), "24681357");
  assert.equal(await page.locator(".pin-dots .on").count(), 4);
  await keypad(page, "ok");
  const servant = await waitFor(() => sessionOf(page), 10000, "servant session");
  assert.equal(servant.name, "جرجس");
  assert.equal(servant.role, "servant");
  await page.evaluate(() => torvane.names.logout());
  const afterLogout = await storedRecords(page);
  assert.equal(afterLogout.session, null);
  assert.equal(afterLogout.cfg.code, service.code, "the code stays");
  assert.equal(afterLogout.cfg.token, "");
  assert.ok(afterLogout.cfg.tokens[servant.accountId], "the tokens map stays");
  assert.match(await appText(page), /مين بيدخل؟/);

  // Wrong PIN: the server's refusal, the PIN cleared.
  await pickName(page, "بولا");
  await typePin(page, "9999");
  await keypad(page, "ok");
  await waitFor(async () => (await errLine(page)) === "الرقم السري غلط", 10000, "wrong pin");
  assert.equal(await page.evaluate(() => torvane.names.st.pin), "");

  // Four digits wait 900 ms; a fifth digit restarts the wait.
  const logins = () => posts.filter((p) => p.path === "/login");
  const before = logins().length;
  await typePin(page, "1234");
  await page.clock.runFor(800);
  await keypad(page, "5");
  await page.clock.runFor(800);
  assert.equal(logins().length, before, "no submit 800 ms after the fifth digit");
  await page.clock.runFor(150);
  await waitFor(() => logins().length === before + 1, 10000, "automatic submit");
  assert.equal(logins().at(-1).body.pin, "12345");
  await waitFor(
    async () => (await errLine(page)) === "الرقم السري غلط",
    10000,
    "five digits refused",
  );
  await typePin(page, "1234");
  await page.clock.runFor(900);
  await waitFor(() => logins().length === before + 2, 10000, "second automatic submit");
  // The login names the device, so the leader can sign it out alone later.
  const { deviceId, ...sent } = logins().at(-1).body;
  assert.deepEqual(sent, {
    code: service.code,
    accountId: service.account.id,
    pin: "1234",
  });
  assert.equal(deviceId, await page.evaluate(() => torvane.names.cfg.deviceId));
  const leader = await waitFor(() => sessionOf(page), 10000, "leader session");
  assert.equal(leader.role, "admin");
});

test("with the server gone, a PIN that logged in here before logs in offline; a wrong one is called wrong", async (t) => {
  const own = await startServer();
  t.after(() => own.stop());
  const ownShell = await shellFor(own.origin);
  t.after(() => ownShell.stop());
  const ans = await api(own.origin, "/new", { name: "خدمة", adminName: "يوسف", pin: "4321" });
  const saved = await api(own.origin, "/account/save", {
    token: ans.token,
    id: "",
    name: "دميانة",
    role: "admin",
    stage: "",
    classes: "",
    servantId: "",
    pin: "8765",
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const { page } = await openPage(t, env.browser, ownShell, {
    local: { [KEYS.cfg]: { code: ans.code } },
  });
  const loginAs = async (name, pin) => {
    await page.waitForSelector('[data-act="lpick"]');
    await pickName(page, name);
    await typePin(page, pin);
    await keypad(page, "ok");
  };
  await loginAs("يوسف", "4321");
  const first = await waitFor(() => sessionOf(page), 10000, "online login");
  const ownToken = (await storedRecords(page)).cfg.token;
  assert.ok(ownToken);
  await page.evaluate(() => torvane.names.logout());

  // The second account logs in and the window is closed without logging out.
  await loginAs("دميانة", "8765");
  const second = await waitFor(() => sessionOf(page), 10000, "second login");
  const secondToken = (await storedRecords(page)).cfg.token;
  assert.notEqual(secondToken, ownToken);
  await page.evaluate(() => sessionStorage.clear());
  await page.reload();

  await own.stop();
  await loginAs("يوسف", "0000");
  await waitFor(
    async () =>
      !(await page.evaluate(() => torvane.names.st.busy)) &&
      (await page.evaluate(() => torvane.names.st.pin)) === "",
    10000,
    "wrong pin handled",
  );
  assert.equal(await errLine(page), "الرقم السري غلط");
  assert.equal(await sessionOf(page), null);

  await typePin(page, "4321");
  await keypad(page, "ok");
  const again = await waitFor(() => sessionOf(page), 10000, "offline login");
  assert.equal(again.accountId, first.accountId);
  assert.notEqual(again.accountId, second.accountId);
  const cfg = (await storedRecords(page)).cfg;
  assert.equal(
    cfg.token,
    ownToken,
    "this account's remembered token resumes, never the one left by the other",
  );
  assert.equal(cfg.owner, first.accountId);
});

test("an account switch empties the record; the previous owner gets his unsent changes back", async (t) => {
  const service = await newService("مارك", "1357");
  const other = await addAccount(service, "ليديا", "2468", "admin");
  const { page, errors } = await atNameList(t, service, { clock: true });
  const posts = watchPosts(page);
  await pickName(page, "مارك");
  await typePin(page, "1357");
  await keypad(page, "ok");
  await waitFor(() => sessionOf(page), 10000, "A logged in");
  await waitFor(
    () => page.evaluate(() => !torvane.names.engine.busy && !!torvane.names.cfg.lastSync),
    10000,
    "first sync of A",
  );

  // An edit that the paused clock never lets the scheduled run send.
  const member = fx.member({ name: "مخدوم مارك" });
  await page.evaluate((m) => {
    torvane.names.state.members.push(m);
    torvane.names.save();
  }, member);
  await page.evaluate(() => torvane.names.logout());

  await pickName(page, "ليديا");
  await typePin(page, "2468");
  await keypad(page, "ok");
  const b = await waitFor(() => sessionOf(page), 10000, "B logged in");
  assert.equal(b.accountId, other.id);
  let local = await storedRecords(page);
  assert.deepEqual(local.state.members, [], "B starts from an empty record");
  assert.ok(
    // The collections' entries; the service's details are B's own exchange by now.
    COLLS.every((coll) => Object.keys(local.base?.[coll] || {}).length === 0),
    "the sync base is emptied",
  );
  assert.equal(local.cfg.owner, other.id);
  assert.equal(
    local.stash[service.account.id].rows[0].rid,
    member.id,
    "A's unsent member is kept aside",
  );
  await waitFor(
    () => page.evaluate(() => !torvane.names.engine.busy && !!torvane.names.cfg.lastSync),
    10000,
    "sync of B",
  );
  for (const p of posts.filter((x) => x.path === "/sync" && x.body.token === local.cfg.token)) {
    assert.ok(!p.body.changes.some((row) => row.rid === member.id), "B never sends A's row");
  }
  await page.evaluate(() => torvane.names.logout());

  await pickName(page, "مارك");
  await typePin(page, "1357");
  await keypad(page, "ok");
  await waitFor(() => sessionOf(page), 10000, "A back");
  local = await storedRecords(page);
  assert.deepEqual(
    local.state.members.map((m) => m.id),
    [member.id],
    "the kept row is back",
  );
  assert.equal(local.stash[service.account.id], undefined, "the stash is used up");
  const rows = await waitFor(
    async () => {
      const all = await serverRows(service.token);
      return all.members && all.members[member.id] ? all : null;
    },
    10000,
    "A's member on the server",
  );
  assert.equal(rows.members[member.id].name, "مخدوم مارك");
  const sentBy = posts.filter(
    (x) => x.path === "/sync" && x.body.changes.some((row) => row.rid === member.id),
  );
  assert.ok(
    sentBy.length > 0 && sentBy.every((x) => x.body.token === local.cfg.tokens[service.account.id]),
    "sent with A's own token",
  );
  assert.deepEqual(errors, []);
});

test("unsent changes wait for their owner across a login on another code and across leaving", async (t) => {
  const service = await newService("يوسف", "4321");
  const elsewhere = await newService("مينا", "8765");
  const { page, errors } = await atNameList(t, service, { clock: true });
  const login = async (name, pin) => {
    await pickName(page, name);
    await typePin(page, pin);
    await keypad(page, "ok");
    const started = await waitFor(() => sessionOf(page), 10000, `${name} logged in`);
    await waitFor(
      () => page.evaluate(() => !torvane.names.engine.busy && !!torvane.names.cfg.lastSync),
      10000,
      `first sync of ${name}`,
    );
    return started;
  };
  const joinCode = async (code) => {
    await page.fill("#jnCode", code);
    await page.getByText("تأكيد").click();
    await waitFor(
      () =>
        page.evaluate(
          (c) => torvane.names.cfg.code === c && !!document.querySelector('[data-act="lpick"]'),
          code,
        ),
      10000,
      `joined ${code}`,
    );
  };
  // An edit that the paused clock never lets the scheduled run send.
  const unsentMember = async (name) => {
    const member = fx.member({ name });
    await page.evaluate((m) => {
      torvane.names.state.members.push(m);
      torvane.names.save();
    }, member);
    return member;
  };
  const onServer = (member) =>
    waitFor(
      async () => {
        const rows = await serverRows(service.token);
        return rows.members && rows.members[member.id] ? rows.members[member.id] : null;
      },
      10000,
      `${member.name} on the server`,
    );

  await login("يوسف", "4321");
  const first = await unsentMember("قبل تغيير الكود");
  await page.evaluate(() => torvane.names.logout());
  await page.getByText("تغيير كود الخدمة").click();
  await joinCode(elsewhere.code);
  await login("مينا", "8765");
  assert.deepEqual(
    (await storedRecords(page)).state.members,
    [],
    "the other code's leader starts empty",
  );
  await page.evaluate(() => torvane.names.logout());
  await page.getByText("تغيير كود الخدمة").click();
  await joinCode(service.code);
  await login("يوسف", "4321");
  assert.deepEqual(
    (await storedRecords(page)).state.members.map((m) => m.id),
    [first.id],
    "his row is back on his own code",
  );
  assert.equal((await onServer(first)).name, "قبل تغيير الكود");

  // Leaving forgets the owner; his unsent row still reaches his service at his next login here.
  const second = await unsentMember("قبل الفصل");
  await page.evaluate(() => torvane.names.route("settings"));
  await page.click('[data-act="syncLeave"]');
  await waitFor(
    () => page.evaluate(() => !torvane.names.session && !torvane.names.cfg.code),
    10000,
    "left",
  );
  await page.getByText("عندي كود خدمة").click();
  await joinCode(service.code);
  await login("يوسف", "4321");
  assert.ok(
    (await storedRecords(page)).state.members.some((m) => m.id === second.id),
    "the row kept at leaving is back",
  );
  assert.equal((await onServer(second)).name, "قبل الفصل");
  assert.deepEqual(
    (await storedRecords(page)).stash[service.account.id],
    undefined,
    "the stash is used up",
  );
  assert.deepEqual(errors, []);
});

test("claiming a code without active accounts makes the leader and empties the local record", async (t) => {
  const service = await newService("قديم", "7531");
  // A service whose accounts are all gone, as an older client could leave it.
  execFileSync("sqlite3", [
    env.server.dbPath,
    `PRAGMA busy_timeout=5000; UPDATE accounts SET active = 0 WHERE church = (SELECT church FROM accounts WHERE id = '${service.account.id}');`,
  ]);
  const { page } = await openPage(t, env.browser, env.shell, {
    local: {
      [KEYS.cfg]: { code: service.code },
      ostira_state_v2: fx.state({ members: [fx.member({ name: "محلي" })] }),
    },
  });
  await page.getByText("أنا أمين الخدمة — إنشاء حسابي").click();
  assert.match(await appText(page), /حساب أمين الخدمة/);
  await page.getByText("إنشاء حسابي والدخول").click();
  await waitFor(async () => (await errLine(page)) === "اكتب اسمك", 10000, "empty name");
  await page.fill("#clName", "أبونا");
  await page.fill("#clPin", "1111");
  await page.getByText("إنشاء حسابي والدخول").click();
  await waitFor(
    async () => (await errLine(page)) === "رقم أمين الخدمة غلط — مفيش حساب اتفتح",
    10000,
    "wrong recovery pin",
  );
  assert.equal(await page.inputValue("#clName"), "أبونا", "typed values survive the redraw");
  await page.fill("#clPin", "7531");
  await page.getByText("إنشاء حسابي والدخول").click();
  const session = await waitFor(() => sessionOf(page), 10000, "claimed");
  assert.equal(session.role, "admin");
  assert.equal(session.name, "أبونا");
  const local = await storedRecords(page);
  assert.deepEqual(local.state.members, [], "a device of no known owner starts empty");
  assert.equal(local.accs.accounts[0].id, session.accountId);
  assert.equal(local.cfg.owner, session.accountId);
  assert.ok(local.off[session.accountId]);
});
