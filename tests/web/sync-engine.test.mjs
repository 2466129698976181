// The sync engine between devices of one service, each its own browser profile, against the real
// sync server on a real SQLite file: first push, scoped pull, convergence, the conflict rule,
// receipt numbers and edits made while a round is under way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  api,
  byId,
  cfgFor,
  edit,
  fx,
  idle,
  until,
  local,
  login,
  newAccount,
  newService,
  openDevice,
  serverRecords,
  sessionFor,
  useWorld,
  syncRun,
  toastText,
  COLLS,
} from "./devices.mjs";

const world = useWorld();

function leaderState() {
  const c1 = fx.cls({ name: "أولى أ", stage: "أولى" });
  const c2 = fx.cls({ name: "تانية ب", stage: "تانية" });
  const s1 = fx.servant({ name: "مينا", classId: c1.id });
  const fam = fx.family({ name: "أسرة مار مرقس" });
  const inC1 = [
    fx.member({ name: "بيشوي", classId: c1.id }),
    fx.member({ name: "مريم", classId: c1.id }),
  ];
  const inC2 = [
    fx.member({ name: "كيرلس", classId: c2.id }),
    fx.member({ name: "دميانة", classId: c2.id }),
  ];
  const meetings = [
    fx.meeting({ type: "مدارس أحد", groupId: c1.id, att: { [inC1[0].id]: "p" } }),
    fx.meeting({ type: "مدارس أحد", groupId: c2.id, att: { [inC2[0].id]: "a" } }),
  ];
  const followups = [fx.followup({ memberId: inC1[1].id }), fx.followup({ memberId: inC2[1].id })];
  const donations = [
    fx.donation({ no: "R-001", memberId: inC1[0].id }),
    fx.donation({ no: "R-002", memberId: inC2[0].id }),
  ];
  const state = fx.state({
    classes: [c1, c2],
    servants: [s1],
    families: [fam],
    members: [...inC1, ...inC2],
    meetings,
    followups,
    donations,
    seq: { receipt: 3 },
  });
  return { state, c1, c2, s1, inC1, inC2 };
}

async function leaderDevice(t, service, state) {
  return openDevice(t, world.browser, world, {
    state,
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
}

// A second device of the same leader account, starting empty and pulling everything; it logs in
// for a session of its own, as a token serves one device.
async function secondLeader(t, service) {
  const own = await login(world.server, service.code, service.account.name, service.pin);
  const device = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, service.account, own.token),
    session: sessionFor(service.account),
  });
  const result = await syncRun(device);
  assert.equal(result.ok, true, JSON.stringify(result));
  return device;
}

test("the first run sends every record, and a servant device receives exactly its class", async (t) => {
  const service = await newService(world.server);
  const { state, c1, c2, s1 } = leaderState();
  // Its start-up run, after the first frame, sends them.
  const leader = await leaderDevice(t, service, state);
  const total = COLLS.reduce((n, c) => n + state[c].length, 0);
  assert.equal(await leader.page.evaluate(() => torvane.names.cfg.lastErr), "");
  const sent = leader.syncs.reduce((n, body) => n + (body.changes || []).length, 0);
  assert.equal(sent, total);

  // Every base entry holds its record's hash, and nothing is left to send.
  const hashes = await leader.page.evaluate(() => {
    const out = {};
    for (const c of torvane.names.COLLS)
      out[c] = torvane.record[c].map((r) => [
        r.id,
        torvane.names.hashOf(r),
        torvane.names.base[c][r.id],
      ]);
    return { out, left: torvane.names.collect().length };
  });
  assert.equal(hashes.left, 0);
  for (const c of COLLS) for (const [id, h, b] of hashes.out[c]) assert.equal(b, h, `${c} ${id}`);
  const stored = (await local(leader)).base;
  assert.deepEqual(
    stored.members,
    Object.fromEntries(hashes.out.members.map(([id, h]) => [id, h])),
  );

  // The server holds what the leader sent.
  const onServer = await serverRecords(world.server, service.token);
  for (const c of COLLS) assert.equal(onServer[c].size, state[c].length, c);

  // A servant of the first class logs in on a device of its own, through the login screen.
  await newAccount(world.server, service, {
    name: "مينا",
    role: "servant",
    classes: c1.id,
    servantId: s1.id,
    pin: "2468",
  });
  const servant = await openDevice(t, world.browser, world, {
    state: fx.state({ members: [fx.member({ name: "قديم" })] }),
  });
  const page = servant.page;
  await page.click('[data-act="ljoinMode"]');
  await page.fill("#jnCode", service.code.toLowerCase().replace(/^(....)/, "$1-"));
  await page.click('[data-act="ljoin"]');
  await page.waitForSelector('[data-act="lpick"]');
  await page.click('[data-act="lpick"]:has-text("مينا")');
  for (const k of "2468") await page.click(`[data-act="lpin"][data-k="${k}"]`);
  await page.click('[data-act="lpin"][data-k="ok"]');
  await until(
    servant,
    () => !!torvane.names.session && !!torvane.names.cfg && torvane.names.cfg.lastSync > 0,
  );
  await idle(servant);

  const got = (await local(servant)).state;
  const scoped = await serverRecords(world.server, (await local(servant)).cfg.token);
  assert.deepEqual(byId(got.members).has(state.members[0].id), true);
  for (const m of got.members) assert.equal(m.classId, c1.id, `member ${m.name} outside the class`);
  assert.deepEqual(
    got.members.map((m) => m.id).sort(),
    state.members
      .filter((m) => m.classId === c1.id)
      .map((m) => m.id)
      .sort(),
  );
  assert.ok(!got.classes.some((c) => c.id === c2.id), "the other class reached the servant");
  assert.ok(
    !got.meetings.some((m) => m.groupId === c2.id),
    "the other class's meeting reached the servant",
  );
  assert.ok(!got.donations.some((d) => d.memberId === state.members[2].id));
  // The local record holds exactly what the server lets this account see; the old record is gone.
  for (const c of COLLS)
    assert.deepEqual(got[c].map((r) => r.id).sort(), [...scoped[c].keys()].sort(), c);
  assert.deepEqual(servant.errors, []);
  assert.deepEqual(leader.errors, []);
});

test("edits on two devices converge, and the conflict rule decides between them", async (t) => {
  const service = await newService(world.server);
  const m = [1, 2, 3, 4, 5].map((i) => fx.member({ name: `مخدوم ${i}` }));
  const a = await leaderDevice(t, service, fx.state({ members: m }));
  assert.equal((await syncRun(a)).ok, true);
  const b = await secondLeader(t, service);
  assert.deepEqual(
    (await local(b)).state.members.map((r) => r.id),
    m.map((r) => r.id),
  );

  // Plain edits on both sides meet on both devices.
  await edit(a, (s) => {
    s.members[0].name = "من أ";
  });
  await edit(b, (s) => {
    s.members[1].name = "من ب";
    s.members.push({ id: "mB1", at: 1, name: "جديد ب", classId: "" });
  });
  assert.equal((await syncRun(a)).ok, true);
  assert.equal((await syncRun(b)).ok, true);
  assert.equal((await syncRun(a)).ok, true);
  const sa = (await local(a)).state.members;
  const sb = (await local(b)).state.members;
  assert.deepEqual(byId(sa), byId(sb));
  assert.equal(byId(sa).get(m[0].id).name, "من أ");
  assert.equal(byId(sa).get(m[1].id).name, "من ب");
  assert.ok(byId(sa).has("mB1"));

  // A pulled deletion wins over an edit made on B while B's round is under way.
  await edit(
    a,
    (s, id) => {
      s.members = s.members.filter((r) => r.id !== id);
    },
    m[2].id,
  );
  assert.equal((await syncRun(a)).ok, true);
  const deleted = await b.page.evaluate((id) => {
    const run = torvane.names.syncNow();
    torvane.names.state.members.find((r) => r.id === id).name = "تعديل مش مبعوت";
    torvane.names.save();
    return run.then((result) => ({
      result,
      left: torvane.names.state.members.some((r) => r.id === id),
      mark: torvane.names.base.members[id],
    }));
  }, m[2].id);
  assert.equal(deleted.result.ok, true);
  assert.equal(deleted.left, false);
  assert.equal(deleted.mark, "#");

  // A pulled version of a record that B changed and has not sent is ignored; B's goes out next.
  await edit(
    a,
    (s, id) => {
      s.members.find((r) => r.id === id).name = "نسخة أ";
    },
    m[3].id,
  );
  assert.equal((await syncRun(a)).ok, true);
  const kept = await b.page.evaluate((id) => {
    const run = torvane.names.syncNow();
    torvane.names.state.members.find((r) => r.id === id).name = "نسخة ب";
    torvane.names.save();
    return run.then(() => torvane.names.state.members.find((r) => r.id === id).name);
  }, m[3].id);
  assert.equal(kept, "نسخة ب");
  const sent = b.syncs.length;
  assert.equal((await syncRun(b)).ok, true);
  const pushed = b.syncs[sent].changes.filter((row) => row.rid === m[3].id);
  assert.equal(pushed.length, 1);
  assert.equal(pushed[0].data.name, "نسخة ب");
  assert.equal((await syncRun(a)).ok, true);
  assert.equal(byId((await local(a)).state.members).get(m[3].id).name, "نسخة ب");

  // Deleted records are never sent again, and both devices end equal.
  const before = b.syncs.length;
  assert.equal((await syncRun(b)).ok, true);
  assert.deepEqual(b.syncs[before].changes, []);
  assert.deepEqual(byId((await local(a)).state.members), byId((await local(b)).state.members));
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
});

test("an identical pulled row counts nothing: no redraw and no toast", async (t) => {
  const service = await newService(world.server);
  const m = fx.member({ name: "ثابت" });
  const a = await leaderDevice(t, service, fx.state({ members: [m] }));
  assert.equal((await syncRun(a)).ok, true);
  const b = await secondLeader(t, service);
  // The same edit made on both devices: B then pulls a row equal to its own record.
  await edit(a, (s) => {
    s.members[0].phone = "01000000000";
  });
  await edit(b, (s) => {
    s.members[0].phone = "01000000000";
  });
  assert.equal((await syncRun(a)).ok, true);
  await b.context.clock.runFor(3000); // let the toast of the first pull fade
  await idle(b);
  await b.page.evaluate(() => {
    document.getElementById("view")?.setAttribute("data-mark", "before");
  });
  const result = await syncRun(b);
  assert.equal(result.ok, true);
  assert.equal(result.got, 0);
  assert.equal(
    await b.page.evaluate(() => document.getElementById("view")?.getAttribute("data-mark")),
    "before",
  );
  const shown = await toastText(b);
  assert.ok(!shown || !shown.text.includes("تم تحديث البيانات من الخادم"), JSON.stringify(shown));
});

test("a record edited while its round is under way goes out again at the next run", async (t) => {
  const service = await newService(world.server);
  const m = fx.member({ name: "أول" });
  // The start-up run's round is held on its way while the record is edited.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const a = await openDevice(t, world.browser, world, {
    state: fx.state({ members: [m] }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
    awaitStart: false,
    prepare: (page, context) =>
      context.route("**/api/v2/sync", async (route) => {
        if (route.request().postDataJSON()?.changes?.length) await held;
        return route.continue();
      }),
  });
  await until(a, () => torvane.names.engine.busy);
  await waitFor(() => a.syncs.length === 1, 10000, "the start-up round");
  await edit(a, (s) => (s.members[0].name = "تاني"));
  release();
  await idle(a);
  assert.equal(await a.page.evaluate(() => torvane.names.cfg.lastErr), "");
  assert.equal(a.syncs[0].changes[0].data.name, "أول");
  const again = await syncRun(a);
  assert.equal(again.ok, true);
  assert.equal(again.pushed, 1);
  assert.equal(a.syncs[1].changes[0].data.name, "تاني");
  const onServer = await serverRecords(world.server, service.token);
  assert.equal(onServer.members.get(m.id).name, "تاني");
  assert.equal((await local(a)).state.members[0].name, "تاني");
});

test("a pulled receipt number R-057 raises the next number from 12 to 58 and leaves 80 alone", async (t) => {
  const service = await newService(world.server);
  const a = await leaderDevice(
    t,
    service,
    fx.state({ donations: [fx.donation({ no: "R-057", amount: 50 })], seq: { receipt: 58 } }),
  );
  assert.equal((await syncRun(a)).ok, true);
  // Two more devices of the leader, each with a session of its own.
  const onDevice = async (receipt) => {
    const own = await login(world.server, service.code, service.account.name, service.pin);
    return openDevice(t, world.browser, world, {
      state: fx.state({ seq: { receipt } }),
      cfg: cfgFor(service.code, service.account, own.token),
      session: sessionFor(service.account),
    });
  };
  const low = await onDevice(12);
  const high = await onDevice(80);
  // Each pulled the donation in its start-up run.
  for (const device of [low, high]) assert.equal((await local(device)).state.donations.length, 1);
  assert.equal((await local(low)).state.seq.receipt, 58);
  assert.equal((await local(high)).state.seq.receipt, 80);
});

test("records without an id never leave the device, and a local deletion is sent once", async (t) => {
  const service = await newService(world.server);
  const keep = fx.member({ name: "باقي" });
  const gone = fx.member({ name: "ماشي" });
  const a = await leaderDevice(
    t,
    service,
    fx.state({ members: [keep, gone, { name: "من غير رقم" }] }),
  );
  assert.equal(a.syncs[0].changes.length, 2, "the start-up run sent the two with an id");
  await edit(
    a,
    (s, id) => {
      s.members = s.members.filter((r) => r.id !== id);
    },
    gone.id,
  );
  const del = await syncRun(a);
  assert.equal(del.pushed, 1);
  assert.deepEqual(a.syncs[1].changes, [{ coll: "members", rid: gone.id, del: 1 }]);
  assert.equal((await local(a)).base.members[gone.id], "#");
  assert.equal((await syncRun(a)).pushed, 0);
  const onServer = await serverRecords(world.server, service.token);
  assert.deepEqual([...onServer.members.keys()], [keep.id]);
  const stillLocal = (await local(a)).state.members.map((r) => r.name);
  assert.deepEqual(stillLocal, ["باقي", "من غير رقم"]);
  assert.equal(
    (
      await api(world.server, "/sync", {
        token: "no-such-token",
        deviceId: "dx",
        label: "x",
        cursor: 0,
        changes: [],
      })
    ).error,
    "bad_token",
  );
});

test("status texts: elapsed time, the status badge and the connected devices", async (t) => {
  const service = await newService(world.server);
  const device = await leaderDevice(t, service, fx.state());
  const texts = await device.page.evaluate(() => {
    const now = Date.now();
    const out = {
      never: torvane.names.ago(0),
      s59: torvane.names.ago(now - 59000),
      s89: torvane.names.ago(now - 89000),
      s90: torvane.names.ago(now - 90000),
      h1: torvane.names.ago(now - 3600000),
      h23: torvane.names.ago(now - 23 * 3600000),
      d3: torvane.names.ago(now - 3 * 86400000),
      sheetClosed: torvane.names.isSheetOpen(),
    };
    torvane.names.openSheet("x", "<p>y</p>");
    out.sheetOpen = torvane.names.isSheetOpen();
    torvane.names.closeSheet();
    out.peersNone = torvane.names.peersHTML({ ok: true, devices: [] });
    out.peersTwo = torvane.names.peersHTML({
      ok: true,
      devices: [{ label: "ويندوز · ab12", last_seen: now - 120000 }, { last_seen: "x" }],
    });
    out.fine = torvane.names.statusHTML();
    torvane.names.cfg.lastErr = "Failed to fetch";
    out.failed = torvane.names.statusHTML();
    torvane.names.cfg.lastErr = "";
    const token = torvane.names.cfg.token;
    torvane.names.cfg.token = "";
    out.expired = torvane.names.statusHTML();
    const kept = torvane.names.session;
    torvane.names.session = null;
    out.unset = torvane.names.statusHTML();
    torvane.names.session = kept;
    torvane.names.cfg.token = token;
    return out;
  });
  assert.equal(texts.never, "لسه");
  assert.equal(texts.s59, "دلوقتي");
  assert.equal(texts.s89, "من 1 دقيقة");
  assert.equal(texts.s90, "من 2 دقيقة");
  assert.equal(texts.h1, "من 1 ساعة");
  assert.equal(texts.h23, "من 23 ساعة");
  assert.equal(texts.d3, "من 3 يوم");
  assert.equal(texts.sheetClosed, false);
  assert.equal(texts.sheetOpen, true);
  assert.ok(
    texts.peersNone.includes("الأجهزة المتصلة (0)") && texts.peersNone.includes("لسه مفيش أجهزة."),
  );
  assert.ok(texts.peersTwo.includes("الأجهزة المتصلة (2)"));
  assert.ok(texts.peersTwo.includes("ويندوز · ab12") && texts.peersTwo.includes("من 2 دقيقة"));
  assert.ok(texts.peersTwo.includes("جهاز") && texts.peersTwo.includes("لسه"));
  // The device's start-up run has just reached the server.
  assert.ok(texts.fine.includes("متصل") && texts.fine.includes("آخر مزامنة دلوقتي"));
  assert.ok(texts.failed.includes("مشكلة في الاتصال") && !texts.failed.includes("Failed"));
  assert.ok(texts.unset.includes("مش متصل"));
  assert.ok(texts.expired.includes("ادخل تاني وانت متصل") && texts.expired.includes("syncRelogin"));
});

test("a push whose answer is lost, then a deletion before the next run: the deletion goes out, nothing comes back", async (t) => {
  const service = await newService(world.server);
  const a = await leaderDevice(t, service, fx.state());
  assert.equal((await syncRun(a)).ok, true);
  await edit(a, (s) => {
    s.members.push({ id: "mLostAnswer", at: 1, name: "وصل ومعرفناش", classId: "" });
  });
  // The server stores the row, but the answer never reaches the device.
  await a.page.route("**/api/v2/sync", async (route) => {
    await route.fetch();
    await route.abort("connectionreset");
  });
  const lost = await syncRun(a);
  assert.equal(lost.ok, false);
  await a.page.unroute("**/api/v2/sync");
  assert.ok((await serverRecords(world.server, service.token)).members.has("mLostAnswer"));
  assert.ok((await local(a)).cfg.lastErr);

  await edit(a, (s) => {
    s.members = s.members.filter((r) => r.id !== "mLostAnswer");
  });
  const next = await syncRun(a);
  assert.equal(next.ok, true);
  assert.deepEqual(a.syncs.at(-1).changes, [{ coll: "members", rid: "mLostAnswer", del: 1 }]);
  assert.ok(!(await serverRecords(world.server, service.token)).members.has("mLostAnswer"));
  assert.ok(!(await local(a)).state.members.some((r) => r.id === "mLostAnswer"));
  assert.equal((await syncRun(a)).pushed, 0);

  // Without the deletion the record simply goes out again.
  await edit(a, (s) => {
    s.members.push({ id: "mLostAgain", at: 2, name: "تاني", classId: "" });
  });
  await a.page.route("**/api/v2/sync", async (route) => {
    await route.fetch();
    await route.abort("connectionreset");
  });
  assert.equal((await syncRun(a)).ok, false);
  await a.page.unroute("**/api/v2/sync");
  const again = await syncRun(a);
  assert.equal(again.pushed, 1);
  assert.equal(
    (await local(a)).base.members.mLostAgain,
    await a.page.evaluate(() =>
      torvane.names.hashOf(torvane.names.state.members.find((r) => r.id === "mLostAgain")),
    ),
  );
});

test("a device whose date is more than a day off the server's says so on home and the shared-data card", async (t) => {
  const service = await newService(world.server);
  // The server's own clock, whatever the test's process reads.
  const serverNow = async () =>
    (await api(world.server, "/sync", { token: service.token, cursor: 0 })).now;
  const day = 24 * 60 * 60 * 1000;
  // [the device's clock against the server's, warned]
  const cases = [
    [-3 * day, true],
    [2 * day, true],
    [-day / 2, false],
    [0, false],
  ];
  for (const [offset, warned] of cases) {
    const time = (await serverNow()) + offset;
    // A device of its own each time, with its session.
    const own = await login(world.server, service.code, service.account.name, service.pin);
    const device = await openDevice(t, world.browser, world, {
      state: fx.state(),
      cfg: cfgFor(service.code, service.account, own.token),
      session: sessionFor(service.account),
      clock: false,
      prepare: (page, context) => context.clock.install({ time }),
    });
    assert.equal((await syncRun(device)).ok, true);
    const warning = async (screen) => {
      await device.page.evaluate((name) => torvane.names.route(name), screen);
      // Its title and its sentence; innerText would depend on the card being laid out yet.
      return device.page.$$eval(".clock-warning", (els) =>
        els.map((el) => [...el.children].map((part) => part.textContent.trim()).join("\n")),
      );
    };
    if (!warned) {
      assert.deepEqual(await warning("home"), [], String(offset));
      assert.deepEqual(await warning("sync"), [], String(offset));
      continue;
    }
    const [deviceDay, serverDay] = await device.page.evaluate(
      (now) => [
        torvane.names.fmtDate(torvane.names.todayISO()),
        torvane.names.fmtDate(torvane.names.todayISO(now)),
      ],
      await serverNow(),
    );
    const expected = [
      "تاريخ الجهاز غلط\n" +
        `الجهاز بيقول ${deviceDay} والنهارده ${serverDay} — ظبط التاريخ والساعة من إعدادات الجهاز، عشان الاجتماعات والتبرعات تتسجل في يومها`,
    ];
    assert.deepEqual(await warning("home"), expected, String(offset));
    assert.deepEqual(await warning("sync"), expected, String(offset));
    // Once the date is put right, the next sync ends the warning.
    await device.context.clock.setSystemTime(await serverNow());
    assert.equal((await syncRun(device)).ok, true);
    assert.deepEqual(await warning("home"), [], String(offset));
    assert.deepEqual(device.errors, []);
  }
});
