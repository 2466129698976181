// What several devices of one service share beyond whole records: a meeting's marks merged member
// by member, receipt numbers handed out in blocks, the service's details and settings, and a
// creation repeated by a double press.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync, pullAll, uniqueId } from "./harness.mjs";

describe("a meeting's marks", () => {
  let server;
  let svc;
  const members = {};

  after(() => server.stop());
  before(async () => {
    server = await startServer();
    svc = await serviceWithRoles(server);
    for (const [name, cls] of [
      ["a1", "a"],
      ["a2", "a"],
      ["b1", "b"],
    ]) {
      members[name] = { id: uniqueId("m"), name, classId: svc.classes[cls].id };
    }
    await sync(
      server,
      svc.admin.token,
      "d-lead",
      Object.values(members).map((data) => ({ coll: "members", rid: data.id, data })),
    );
  });

  async function meetingOnServer(rid) {
    const { state } = await pullAll(server, svc.admin.token, "d-view");
    return state.get(`meetings/${rid}`);
  }

  function meeting(att, extra = {}) {
    return { type: "قداس", groupId: "", date: "2026-12-27", att, ...extra };
  }

  test("two devices marking different members keep both marks, a touched member's removal goes", async () => {
    const rid = uniqueId("mt");
    const { a1, a2, b1 } = members;
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [b1.id]: "a" }) }, marks: [b1.id] },
    ]);
    // Both pushed from copies that held only the first mark.
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [b1.id]: "p" }) }, marks: [b1.id] },
    ]);
    await sync(server, svc.servant.token, "d-servant", [
      {
        coll: "meetings",
        rid,
        data: { id: rid, ...meeting({ [a1.id]: "p", [a2.id]: "e" }) },
        marks: [a1.id, a2.id],
      },
    ]);
    assert.deepEqual((await meetingOnServer(rid)).data.att, {
      [b1.id]: "p",
      [a1.id]: "p",
      [a2.id]: "e",
    });
    // The leader removes a2's mark from a copy that never saw a1's.
    await sync(server, svc.admin.token, "d-lead", [
      {
        coll: "meetings",
        rid,
        data: { id: rid, ...meeting({ [b1.id]: "p" }, { notes: "درس" }) },
        marks: [a2.id],
      },
    ]);
    const stored = (await meetingOnServer(rid)).data;
    assert.deepEqual(stored.att, { [b1.id]: "p", [a1.id]: "p" });
    assert.equal(stored.notes, "درس", "the other fields follow the record rule");
  });

  test("the same member marked on two devices: the later push wins", async () => {
    const rid = uniqueId("mt");
    const { a1 } = members;
    await sync(server, svc.servant.token, "d-servant", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [a1.id]: "a" }) }, marks: [a1.id] },
    ]);
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [a1.id]: "p" }) }, marks: [a1.id] },
    ]);
    assert.deepEqual((await meetingOnServer(rid)).data.att, { [a1.id]: "p" });
  });

  test("a row without marks (an older client) sets what it carries and drops none", async () => {
    const rid = uniqueId("mt");
    const { a1, b1 } = members;
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [b1.id]: "p" }) }, marks: [b1.id] },
    ]);
    await sync(server, svc.admin.token, "d-old", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [a1.id]: "e" }) } },
    ]);
    assert.deepEqual((await meetingOnServer(rid)).data.att, { [b1.id]: "p", [a1.id]: "e" });
  });

  test("marks pushed for a meeting deleted on the server make it again with those marks", async () => {
    const rid = uniqueId("mt");
    const { a1, b1 } = members;
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [b1.id]: "p" }) }, marks: [b1.id] },
    ]);
    await sync(server, svc.admin.token, "d-lead", [{ coll: "meetings", rid, del: 1 }]);
    await sync(server, svc.admin.token, "d-offline", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [a1.id]: "p" }) }, marks: [a1.id] },
    ]);
    assert.deepEqual((await meetingOnServer(rid)).data.att, { [a1.id]: "p" });
  });

  test("a servant's marks outside his classes are not taken", async () => {
    const rid = uniqueId("mt");
    const { a1, b1 } = members;
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [b1.id]: "p" }) }, marks: [b1.id] },
    ]);
    await sync(server, svc.servant.token, "d-servant", [
      {
        coll: "meetings",
        rid,
        data: { id: rid, ...meeting({ [a1.id]: "p" }) },
        marks: [a1.id, b1.id],
      },
    ]);
    assert.deepEqual((await meetingOnServer(rid)).data.att, { [b1.id]: "p", [a1.id]: "p" });
  });

  test("marks that are not a list of ids are refused as a bad request", async () => {
    const rid = uniqueId("mt");
    for (const extra of [
      { marks: "m1" },
      { marks: [1] },
      { marks: { m1: 1 } },
      { marks: [], defaults: "m1" },
      { marks: [], defaults: [1] },
    ]) {
      await refused(
        server,
        "/sync",
        {
          token: svc.admin.token,
          deviceId: "d-lead",
          changes: [{ coll: "meetings", rid, data: { id: rid }, ...extra }],
        },
        "bad_request",
      );
    }
    await refused(
      server,
      "/sync",
      {
        token: svc.admin.token,
        deviceId: "d-lead",
        changes: [{ coll: "meetings", rid, del: 1, mergedInto: 7 }],
      },
      "bad_request",
    );
  });

  test("defaults of one-tap marking are taken only for members without a mark, and the device hears which stayed", async () => {
    const rid = uniqueId("mt");
    const { a1, a2, b1 } = members;
    const first = await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid, data: { id: rid, ...meeting({ [a1.id]: "a" }) }, marks: [a1.id] },
    ]);
    const everyone = { [a1.id]: "p", [a2.id]: "p", [b1.id]: "p" };
    const pressed = await sync(
      server,
      svc.admin.token,
      "d-phone",
      [
        {
          coll: "meetings",
          rid,
          data: { id: rid, ...meeting(everyone) },
          marks: [a1.id, a2.id, b1.id],
          defaults: [a1.id, a2.id, b1.id],
        },
      ],
      first.rev,
    );
    const stored = { [a1.id]: "a", [a2.id]: "p", [b1.id]: "p" };
    assert.deepEqual((await meetingOnServer(rid)).data.att, stored);
    assert.deepEqual(pressed.marksKept, [{ rid, members: [a1.id] }]);
    assert.deepEqual(pressed.changes.find((row) => row.rid === rid).data.att, stored);

    // Nothing left to take: the meeting stays as stored and still comes back to the device.
    const again = await sync(
      server,
      svc.admin.token,
      "d-phone",
      [
        {
          coll: "meetings",
          rid,
          data: { id: rid, ...meeting(everyone) },
          marks: [a1.id],
          defaults: [a1.id],
        },
      ],
      pressed.rev,
    );
    assert.deepEqual(again.marksKept, [{ rid, members: [a1.id] }]);
    assert.deepEqual(again.changes.find((row) => row.rid === rid).data.att, stored);

    // A servant's defaults on a meeting of the whole church: his own members only, by the same rule.
    await sync(server, svc.servant.token, "d-servant", [
      {
        coll: "meetings",
        rid,
        data: { id: rid, ...meeting({ [a1.id]: "p", [a2.id]: "e" }) },
        marks: [a1.id, a2.id],
        defaults: [a1.id],
      },
    ]);
    assert.deepEqual((await meetingOnServer(rid)).data.att, { ...stored, [a2.id]: "e" });

    // A tap is an explicit mark: the later push wins.
    await sync(server, svc.admin.token, "d-phone", [
      { coll: "meetings", rid, data: { id: rid, ...meeting(everyone) }, marks: [a1.id] },
    ]);
    assert.equal((await meetingOnServer(rid)).data.att[a1.id], "p");
  });

  test("marks pushed later for a twin merged into another meeting land on that meeting, through later merges too", async () => {
    const [kept, twin, third, unknown] = ["mtk", "mtt", "mt3", "mtu"].map(uniqueId);
    const { a1, a2, b1 } = members;
    const put = (rid, att, marks = Object.keys(att)) => ({
      coll: "meetings",
      rid,
      data: { id: rid, ...meeting(att) },
      marks,
    });
    const start = await sync(server, svc.admin.token, "d-lead", [
      put(kept, { [b1.id]: "p" }),
      put(twin, { [a1.id]: "p" }),
    ]);
    // A mark the servant sends for the twin before the merge, which the merging device never saw.
    await sync(
      server,
      svc.servant.token,
      "d-servant",
      [put(twin, { [a1.id]: "p", [a2.id]: "e" }, [a2.id])],
      start.rev,
    );
    // The leader's merge: the kept meeting takes the twin's mark, the twin goes with a pointer.
    await sync(server, svc.admin.token, "d-lead", [
      put(kept, { [b1.id]: "p", [a1.id]: "p" }, [a1.id]),
      { coll: "meetings", rid: twin, del: 1, mergedInto: kept },
    ]);
    const merged = { [b1.id]: "p", [a1.id]: "p", [a2.id]: "e" };
    assert.deepEqual((await meetingOnServer(kept)).data.att, merged, "nothing of the twin is lost");

    // The servant's phone still has the twin, and changes a mark of his in it.
    const late = await sync(
      server,
      svc.servant.token,
      "d-servant",
      [put(twin, { [a1.id]: "p", [a2.id]: "a" }, [a2.id])],
      start.rev,
    );
    assert.equal(late.rejected, 0);
    assert.deepEqual(
      late.changes.filter((row) => row.rid === twin),
      [{ coll: "meetings", rid: twin, del: 1 }],
      "the twin stays deleted on the phone",
    );
    const onServer = { ...merged, [a2.id]: "a" };
    assert.deepEqual((await meetingOnServer(kept)).data.att, onServer);
    assert.equal((await meetingOnServer(twin)).del, 1, "the twin stays deleted");

    // The kept meeting is merged into a third: marks for the first twin follow both pointers.
    await sync(server, svc.admin.token, "d-lead", [
      put(third, onServer),
      { coll: "meetings", rid: kept, del: 1, mergedInto: third },
    ]);
    await sync(server, svc.servant.token, "d-servant", [
      put(twin, { [a1.id]: "p", [a2.id]: "e" }, [a2.id]),
    ]);
    assert.deepEqual((await meetingOnServer(third)).data.att, { ...onServer, [a2.id]: "e" });
    assert.equal((await meetingOnServer(kept)).del, 1);
    assert.equal((await meetingOnServer(twin)).del, 1, "the twin stays deleted");

    // A pointer to a meeting the server does not hold is no pointer: the deletion is plain, and
    // marks pushed later make the meeting again.
    await sync(server, svc.admin.token, "d-lead", [put(unknown, { [b1.id]: "p" })]);
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "meetings", rid: unknown, del: 1, mergedInto: uniqueId("mt-none") },
    ]);
    await sync(server, svc.admin.token, "d-offline", [put(unknown, { [a1.id]: "p" })]);
    assert.deepEqual((await meetingOnServer(unknown)).data.att, { [a1.id]: "p" });
  });
});

describe("receipt numbers in blocks", () => {
  test("blocks never overlap, start above stored numbers and above the device's own", async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const svc = await serviceWithRoles(server);
    await sync(server, svc.admin.token, "d-lead", [
      { coll: "donations", rid: "d-old", data: { id: "d-old", no: "R-041", amount: 5 } },
    ]);
    const ask = (token, device, above, count = 20) =>
      ok(server, "/sync", {
        token,
        deviceId: device,
        cursor: 0,
        changes: [],
        receipts: { above, count },
      });
    const answers = await Promise.all([
      ask(svc.admin.token, "d1", 1),
      ask(svc.servant.token, "d2", 1),
      ask(svc.stage.token, "d3", 1),
    ]);
    const given = answers.flatMap(({ receipts }) =>
      Array.from({ length: receipts.count }, (_, i) => receipts.from + i),
    );
    assert.equal(given.length, 60);
    assert.equal(new Set(given).size, 60, "no number given twice");
    assert.ok(Math.min(...given) >= 42, "above the stored R-041");
    const high = await ask(svc.admin.token, "d1", 500);
    assert.equal(high.receipts.from, 500, "above the device's own next number");
    const next = await ask(svc.admin.token, "d1", 1, 1000);
    assert.equal(next.receipts.from, 520);
    assert.equal(next.receipts.count, 100, "a block holds at most 100");
  });

  test("a number stored after the first block moves later blocks above it", async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const svc = await serviceWithRoles(server);
    const ask = () =>
      ok(server, "/sync", {
        token: svc.admin.token,
        deviceId: "d1",
        changes: [],
        receipts: { above: 1, count: 20 },
      });
    assert.equal((await ask()).receipts.from, 1);
    // A device of an older version numbers from its own counter.
    await sync(server, svc.admin.token, "d-older", [
      { coll: "donations", rid: "d-own", data: { id: "d-own", no: "R-500", amount: 5 } },
    ]);
    assert.equal((await ask()).receipts.from, 501);
  });

  test("numbers beyond any the service handed out leave the next block where it was", async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const svc = await serviceWithRoles(server);
    const memberId = uniqueId("m");
    await sync(server, svc.admin.token, "d-lead", [
      {
        coll: "members",
        rid: memberId,
        data: { id: memberId, name: "م", classId: svc.classes.a.id },
      },
    ]);
    // Each account on a device of its own, the one its token serves (the leader's synced first).
    const deviceOf = (who) => (who === svc.admin ? "dadmin" : `d-${who.account.id}`);
    // The number goes into the body as written: past 2^53 a JavaScript number would round it.
    const ask = (who, above) =>
      ok(
        server,
        "/sync",
        `{"token": ${JSON.stringify(who.token)}, "deviceId": "${deviceOf(who)}", "changes": [],` +
          ` "receipts": {"above": ${above}, "count": 20}}`,
      );
    const push = (who, no) => {
      const id = uniqueId("dn");
      const data = { id, no, memberId, amount: 5, date: "2026-12-27" };
      return ok(server, "/sync", {
        token: who.token,
        deviceId: deviceOf(who),
        changes: [{ coll: "donations", rid: id, data }],
      });
    };
    // In order, on one service; the first comes before any block was handed out.
    const cases = [
      {
        name: "a servant's donation numbered past 2^53",
        send: () => push(svc.servant, "R-9007199254740993"),
      },
      {
        name: "a servant's donation with 15 digits",
        send: () => push(svc.servant, "R-999999999999999"),
      },
      {
        name: "a servant's above just below 2^53",
        send: () => ask(svc.servant, "9007199254740990"),
      },
      {
        name: "a servant's above that overflows",
        send: () => ask(svc.servant, "9223372036854775700"),
      },
      {
        name: "a leader's donation numbered past 2^53",
        send: () => push(svc.admin, "R-9007199254740993"),
      },
      { name: "a stage leader's above far past the bound", send: () => ask(svc.stage, 5_000_000) },
    ];
    let next = 1;
    const heldByServant = [];
    for (const c of cases) {
      const answer = await c.send();
      if (answer.receipts) {
        assert.equal(answer.receipts.from, next, `${c.name}: its own block starts at the counter`);
        next += answer.receipts.count;
      }
      if (answer.refused) heldByServant.push(...answer.refused.map((row) => row.rid));
      const after = await ask(svc.admin, 1);
      assert.equal(after.receipts.from, next, `${c.name}: the next block starts where it was`);
      next += after.receipts.count;
    }
    // The servant's donations wait for the leader; the leader's own is kept.
    assert.equal(heldByServant.length, 2);
    const lists = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "d-lead",
      changes: [],
      listsSince: 0,
    });
    assert.deepEqual(
      lists.held.map((entry) => entry.rid).sort(),
      [...heldByServant].sort(),
      "the leader's held list shows them",
    );
    const { state } = await pullAll(server, svc.admin.token, "d-view");
    const kept = [...state.values()].filter((row) => row.coll === "donations");
    assert.deepEqual(
      kept.map((row) => row.data.no),
      ["R-9007199254740993"],
    );
  });
});

describe("the service's details and settings", () => {
  test("the leader's first copy stays, servants receive it and may not change it", async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const svc = await serviceWithRoles(server);
    const details = {
      church: { name: "كنيسة مار جرجس", priest: "أبونا يوسف" },
      settings: { currency: "ج.م" },
    };
    const first = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "d-lead",
      changes: [],
      service: { data: details, first: true },
    });
    assert.deepEqual(first.service.data, details);
    // A second leader device that never exchanged them gets the stored copy back.
    const second = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "d-lead2",
      changes: [],
      service: { data: { church: { name: "افتراضي" }, settings: {} }, first: true },
    });
    assert.deepEqual(second.service.data, details);
    const servant = await ok(server, "/sync", {
      token: svc.servant.token,
      deviceId: "d-servant",
      changes: [],
      service: { data: { church: { name: "اسم تاني" } } },
    });
    assert.equal(servant.rejected, 1, "a servant's copy is refused");
    assert.deepEqual(servant.service.data, details);
    const later = await sync(server, svc.servant.token, "d-servant", [], servant.rev);
    assert.equal(later.service, undefined, "sent again only when it changed");
    const changed = { ...details, settings: { currency: "$" } };
    await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "d-lead",
      changes: [],
      service: { data: changed },
    });
    assert.deepEqual(
      (await sync(server, svc.servant.token, "d-servant", [], servant.rev)).service.data,
      changed,
    );
    const names = await ok(server, "/accounts", { code: svc.code });
    assert.equal(names.church.name, "كنيسة مار جرجس", "the login screen shows the service's name");
  });
});

describe("a repeated creation", () => {
  test("the same request key answers with the same service; another request makes another", async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const body = { name: "خدمة", adminName: "الأمين", pin: "1234", requestKey: uniqueId("k") };
    const [one, two] = await Promise.all([ok(server, "/new", body), ok(server, "/new", body)]);
    assert.equal(one.code, two.code);
    assert.equal(one.account.id, two.account.id);
    await sync(server, two.token, "d2");
    const other = await ok(server, "/new", { ...body, pin: "9999" });
    assert.notEqual(other.code, one.code, "the key alone gives nothing");
    const unkeyed = await ok(server, "/new", { name: "خدمة", adminName: "الأمين", pin: "1234" });
    assert.notEqual(unkeyed.code, one.code);
  });
});
