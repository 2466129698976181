// /sync: revisions, paging, deletions, refused tokens and malformed pushes.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, sync, pullAll, uniqueId, serviceWithRoles } from "./harness.mjs";

const members = (count, classId = "") =>
  Array.from({ length: count }, (_, i) => {
    const data = { id: uniqueId(`m${i}-`), name: `عضو ${i}`, classId };
    return { coll: "members", rid: data.id, data };
  });

describe("sync", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "4", "--page-size", "7"] });
  });
  after(async () => {
    await server.stop();
  });

  test("pushed rows come back to other devices in pages of the page size, in revision order", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const rows = members(30);
    const pushed = await sync(server, created.token, "d-push", rows);
    assert.equal(pushed.rejected, 0);
    assert.equal(pushed.changes.length, 7, "the echo is paged too");
    assert.equal(pushed.more, true);

    let cursor = 0;
    const seen = [];
    let pages = 0;
    for (;;) {
      const page = await sync(server, created.token, "d-pull", [], cursor);
      pages += 1;
      assert.ok(page.changes.length <= 7);
      assert.ok(page.rev > cursor || !page.more, "the cursor always moves forward");
      seen.push(...page.changes.map((r) => r.rid));
      cursor = page.rev;
      if (!page.more) break;
    }
    assert.equal(pages, 5);
    assert.deepEqual(
      seen,
      rows.map((r) => r.rid),
      "every row once, in the order pushed",
    );
    const idle = await sync(server, created.token, "d-pull", [], cursor);
    assert.deepEqual(idle.changes, []);
    assert.equal(idle.rev, cursor);
    assert.equal(idle.more, false);
  });

  test("a record changed twice is sent once, in its newest state; a deletion as del", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const [row] = members(1);
    const start = await sync(server, created.token, "d1", [row]);
    const other = await pullAll(server, created.token, "d2");
    await sync(
      server,
      created.token,
      "d1",
      [{ ...row, data: { ...row.data, name: "ثاني" } }],
      start.rev,
    );
    await sync(
      server,
      created.token,
      "d1",
      [{ ...row, data: { ...row.data, name: "ثالث" } }],
      start.rev,
    );
    const next = await sync(server, created.token, "d2", [], other.cursor);
    assert.deepEqual(next.changes, [
      { coll: "members", rid: row.rid, data: { ...row.data, name: "ثالث" } },
    ]);
    await sync(server, created.token, "d1", [{ coll: "members", rid: row.rid, del: 1 }], next.rev);
    const gone = await sync(server, created.token, "d2", [], next.rev);
    assert.deepEqual(gone.changes, [{ coll: "members", rid: row.rid, del: 1 }]);
    const fromStart = await pullAll(server, created.token, "d3");
    assert.deepEqual(fromStart.state.get(`members/${row.rid}`), {
      coll: "members",
      rid: row.rid,
      del: 1,
    });
  });

  test("records keep their members in the order the device sent them", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const data = {
      name: "ز",
      id: uniqueId("m"),
      zeta: 1,
      alpha: [1.5, "ب"],
      classId: "",
      at: 1767000000000,
    };
    await sync(server, created.token, "d1", [{ coll: "members", rid: data.id, data }]);
    const { state } = await pullAll(server, created.token, "d2");
    assert.equal(JSON.stringify(state.get(`members/${data.id}`).data), JSON.stringify(data));
  });

  test("pushing a record unchanged gives it no new revision", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const rows = members(3);
    const first = await sync(server, created.token, "d1", rows);
    const again = await sync(server, created.token, "d1", rows, first.rev);
    assert.equal(again.rev, first.rev);
    assert.deepEqual(again.changes, []);
  });

  test("the answer holds the service and the caller's account; peers lists the devices", async () => {
    const svc = await serviceWithRoles(server);
    const answer = await sync(server, svc.servant.token, "d-phone", [], 0, "أندرويد · ab12");
    assert.deepEqual(answer.church, { code: svc.code, name: "كنيسة الاختبار" });
    assert.deepEqual(answer.account, svc.servant.account);
    const peers = await ok(server, "/peers", { token: svc.servant.token });
    const phone = peers.devices.find((d) => d.label === "أندرويد · ab12");
    assert.ok(phone, "the device is listed with its label");
    assert.ok(
      Math.abs(phone.last_seen - server.clock.now()) < 60000,
      "last_seen is the time of the sync in milliseconds",
    );
    assert.ok(
      peers.devices.some((d) => d.label === "جهاز"),
      "devices of every account are listed",
    );
    await refused(server, "/peers", { token: "f".repeat(64) }, "bad_token");
  });

  test("every sync answer, a pull's and a push's, carries the server's time in milliseconds", async () => {
    const svc = await serviceWithRoles(server);
    const answers = [
      await sync(server, svc.servant.token, "d-clock", [], 0),
      await sync(server, svc.admin.token, "d-clock2", members(1)),
    ];
    for (const answer of answers) {
      assert.equal(typeof answer.now, "number");
      assert.ok(Math.abs(answer.now - server.clock.now()) < 60000, `now ${answer.now}`);
    }
  });

  test("a stopped account's token is refused with bad_token, saying it was stopped", async () => {
    const svc = await serviceWithRoles(server);
    await sync(server, svc.servant.token, "d1");
    await ok(server, "/account/delete", {
      token: svc.admin.token,
      accountId: svc.servant.account.id,
    });
    const { status, body } = await server.call("/sync", {
      token: svc.servant.token,
      deviceId: "d1",
      cursor: 0,
      changes: [],
    });
    assert.equal(status, 401);
    assert.deepEqual(body, { ok: false, error: "bad_token", reason: "stopped" });
    await refused(server, "/sync", { deviceId: "d1", cursor: 0, changes: [] }, "bad_token");
    await refused(server, "/sync", { token: 12, changes: [] }, "bad_token");
  });

  test("malformed pushes are refused whole, with nothing written", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const good = members(1)[0];
    const bad = [
      { changes: "rows" },
      { changes: [good, "row"] },
      { changes: [good, { coll: "members", data: {} }] },
      { changes: [good, { coll: "members", rid: "m1" }] },
      { changes: [good, { coll: "members", rid: "m1", data: [1] }] },
      { changes: [good, { coll: 5, rid: "m1", data: {} }] },
      { changes: [], cursor: "zero" },
      { changes: [], cursor: -1 },
      { changes: [], cursor: 1e300 },
      { changes: [], deviceId: 7 },
    ];
    for (const body of bad) {
      await refused(
        server,
        "/sync",
        { token: created.token, deviceId: "d1", cursor: 0, ...body },
        "bad_request",
      );
    }
    const { state } = await pullAll(server, created.token, "d2");
    assert.equal(state.size, 0, "no row of a refused push was stored");
  });

  test("one push may name a record twice and a follow-up before its member", async () => {
    const svc = await serviceWithRoles(server);
    const member = { id: uniqueId("m"), name: "أول", classId: svc.classes.a.id };
    const follow = { id: uniqueId("f"), memberId: member.id, status: "open" };
    const answer = await sync(server, svc.admin.token, "d-admin", [
      { coll: "followups", rid: follow.id, data: follow },
      { coll: "members", rid: member.id, data: member },
      { coll: "members", rid: member.id, data: { ...member, name: "ثاني" } },
    ]);
    assert.equal(answer.rejected, 0);
    const { state } = await pullAll(server, svc.servant.token, uniqueId("d-servant"));
    assert.equal(state.get(`members/${member.id}`).data.name, "ثاني", "the later row wins");
    assert.deepEqual(
      state.get(`followups/${follow.id}`).data,
      follow,
      "the follow-up followed its member into class a",
    );
  });

  test("a row whose data names another id is refused and counted", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const answer = await sync(server, created.token, "d1", [
      { coll: "members", rid: "m-one", data: { id: "m-two" } },
    ]);
    assert.equal(answer.rejected, 1);
  });

  test("names with a NUL character are refused row by row, and the rest of the push is taken", async () => {
    const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
    const good = { id: uniqueId("m"), name: "سليم", classId: "" };
    const answer = await sync(server, created.token, "d1", [
      { coll: "members", rid: "m\u0000a", data: { id: "m\u0000a", name: "x" } },
      { coll: "members", rid: "m-nul-class", data: { id: "m-nul-class", classId: "c\u0000x" } },
      { coll: "followups", rid: "f-nul", data: { id: "f-nul", memberId: "m\u0000b" } },
      { coll: "members", rid: good.id, data: { ...good, notes: "a\u0000b" } },
    ]);
    assert.equal(answer.rejected, 3);
    const { state } = await pullAll(server, created.token, "d2");
    assert.deepEqual([...state.keys()], [`members/${good.id}`]);
    assert.equal(
      state.get(`members/${good.id}`).data.notes,
      "a\u0000b",
      "data itself may hold any text",
    );
    await refused(server, "/new", { name: "a\u0000b", adminName: "x", pin: "1234" }, "bad_request");
    await refused(
      server,
      "/account/save",
      {
        token: created.token,
        id: "",
        name: "x",
        role: "servant",
        stage: "",
        classes: "c\u0000",
        servantId: "",
        pin: "1234",
      },
      "bad_request",
    );
    await refused(
      server,
      "/sync",
      { token: created.token, deviceId: "d\u0000", cursor: 0, changes: [] },
      "bad_request",
    );
  });
});
