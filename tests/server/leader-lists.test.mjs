// What leaders read beside the records: the log of deleted donations, and the new records the
// role table refused, held until a leader takes one in or drops it.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync, uniqueId } from "./harness.mjs";

describe("the deletion log and held records", () => {
  let server;
  let svc;
  let member;

  before(async () => {
    server = await startServer();
    svc = await serviceWithRoles(server);
    member = { id: uniqueId("m"), name: "مينا سمير", classId: svc.classes.a.id };
    await sync(server, svc.admin.token, "d-admin", [
      { coll: "members", rid: member.id, data: member },
    ]);
  });
  after(async () => {
    await server.stop();
  });

  const gift = (fields) => ({
    id: uniqueId("d"),
    no: "R-" + Math.floor(Math.random() * 1e6),
    memberId: member.id,
    donor: "",
    type: "عطاء",
    amount: 150,
    method: "نقدي",
    date: "2026-12-20",
    ...fields,
  });

  test("a leader's donation deletion is logged and reaches every leader device, never a servant's", async () => {
    const kept = gift({ no: "R-041", amount: 150.5 });
    const visitor = gift({ no: "R-042", memberId: "", donor: "أسرة المرحوم", amount: 20 });
    const start = await sync(server, svc.admin.token, "d-admin", [
      { coll: "donations", rid: kept.id, data: kept },
      { coll: "donations", rid: visitor.id, data: visitor },
    ]);
    const deleted = await sync(
      server,
      svc.admin.token,
      "d-admin",
      [
        { coll: "donations", rid: kept.id, del: 1 },
        { coll: "donations", rid: visitor.id, del: 1 },
      ],
      start.rev,
    );
    assert.equal(deleted.rejected, 0);
    const mine = (entries) =>
      entries.filter((e) => e.no === "R-041" || e.no === "R-042").map(({ rev, at, ...e }) => e);
    const wanted = [
      {
        by: "الأمين",
        no: "R-041",
        donor: "مينا سمير",
        amount: 150.5,
        date: "2026-12-20",
        type: "عطاء",
      },
      {
        by: "الأمين",
        no: "R-042",
        donor: "أسرة المرحوم",
        amount: 20,
        date: "2026-12-20",
        type: "عطاء",
      },
    ];
    assert.deepEqual(mine(deleted.deletions), wanted, "the deleting device gets the entries back");
    const other = await sync(server, svc.admin.token, "d-admin-2", [], 0);
    assert.deepEqual(mine(other.deletions), wanted, "another leader device gets them from 0");
    assert.ok(other.deletions.every((e) => e.at > 0 && e.rev > 0));
    const later = await sync(server, svc.admin.token, "d-admin-2", [], other.rev);
    assert.equal(later.deletions, undefined, "nothing new after its cursor");
    // A device upgraded after its cursor passed the entries asks for them from the beginning.
    const upgraded = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "d-admin-2",
      cursor: later.rev,
      listsSince: 0,
      changes: [],
    });
    assert.deepEqual(mine(upgraded.deletions), wanted);
    assert.deepEqual(upgraded.held, [], "and the held list, empty");
    for (const who of ["servant", "stage"]) {
      const answer = await sync(server, svc[who].token, uniqueId("d"), [], 0);
      assert.equal(answer.deletions, undefined, `${who} gets no log`);
      assert.equal(answer.held, undefined, `${who} gets no held records`);
    }
  });

  test("the log keeps the newest 200 entries", async () => {
    const gifts = Array.from({ length: 210 }, (_, i) => gift({ no: `R-${9000 + i}` }));
    await sync(
      server,
      svc.admin.token,
      "d-admin",
      gifts.map((g) => ({ coll: "donations", rid: g.id, data: g })),
    );
    await sync(
      server,
      svc.admin.token,
      "d-admin",
      gifts.map((g) => ({ coll: "donations", rid: g.id, del: 1 })),
    );
    const { deletions } = await sync(server, svc.admin.token, uniqueId("d"), [], 0);
    assert.equal(deletions.length, 200);
    assert.equal(deletions.at(-1).no, "R-9209", "the newest is kept");
    assert.equal(deletions[0].no, "R-9010", "the oldest beyond 200 went");
  });

  test("an entry leaves the log at the first deletion more than a year after it", async () => {
    const DAY = 24 * 3600;
    // A server of its own, whose clock the test moves on by a year; its tokens outlast that.
    const yearly = await startServer({ args: ["--token-idle", String(400 * DAY)] });
    try {
      const leader = (await serviceWithRoles(yearly)).admin;
      const logged = async (no) => {
        const data = gift({ no, memberId: "", donor: "زائر" });
        await sync(yearly, leader.token, "d-admin", [{ coll: "donations", rid: data.id, data }]);
        await sync(yearly, leader.token, "d-admin", [{ coll: "donations", rid: data.id, del: 1 }]);
        const { deletions } = await sync(yearly, leader.token, uniqueId("d"), [], 0);
        return deletions;
      };
      const [first] = await logged("R-1");
      assert.ok(Math.abs(first.at - yearly.clock.now()) < 60000, "logged at the server's time");
      yearly.clock.forward(365 * DAY);
      const numbers = (entries) => entries.map((e) => e.no);
      assert.deepEqual(numbers(await logged("R-2")), ["R-1", "R-2"], "a year old, it stays");
      yearly.clock.forward(2 * DAY);
      assert.deepEqual(
        numbers(await logged("R-3")),
        ["R-2", "R-3"],
        "a year and two days, it goes",
      );
    } finally {
      await yearly.stop();
    }
  });

  test("a refused new record waits for a leader, who takes it in or drops it", async () => {
    const outside = { id: uniqueId("m"), name: "برا الفصل", classId: svc.classes.c.id };
    const visitor = gift({ memberId: "", donor: "زائر", amount: 50 });
    const pushed = await sync(server, svc.servant.token, "d-servant", [
      { coll: "members", rid: outside.id, data: outside },
      { coll: "donations", rid: visitor.id, data: visitor },
    ]);
    assert.equal(pushed.rejected, 2);
    const start = await sync(server, svc.admin.token, uniqueId("d"), [], 0);
    const held = (answer) =>
      answer.held
        .map(({ coll, rid, data, by }) => ({ coll, rid, data, by }))
        .sort((x, y) => x.coll.localeCompare(y.coll));
    assert.deepEqual(held(start), [
      { coll: "donations", rid: visitor.id, data: visitor, by: "خادم أ" },
      { coll: "members", rid: outside.id, data: outside, by: "خادم أ" },
    ]);
    assert.ok(start.held.every((h) => h.at > 0));
    const quiet = await sync(server, svc.admin.token, "d-admin-3", [], start.rev);
    assert.equal(quiet.held, undefined, "an unchanged list is not sent again");

    // Taken in: the leader saves the record as his own.
    const taken = await sync(
      server,
      svc.admin.token,
      "d-admin-3",
      [{ coll: "members", rid: outside.id, data: outside }],
      start.rev,
    );
    assert.equal(taken.rejected, 0);
    assert.deepEqual(
      taken.held.map((h) => h.rid),
      [visitor.id],
    );

    await refused(
      server,
      "/held/drop",
      { token: svc.servant.token, coll: "donations", rid: visitor.id },
      "forbidden",
    );
    assert.deepEqual(
      await ok(server, "/held/drop", {
        token: svc.admin.token,
        coll: "donations",
        rid: visitor.id,
      }),
      { ok: true, dropped: true },
    );
    const after = await sync(server, svc.admin.token, "d-admin-3", [], taken.rev);
    assert.deepEqual(after.held, []);
  });
});
