// A large push is stored in slices, each its own write transaction, while other devices of the
// same service and other services write between them: every pushed row is stored once, the
// refusals of every slice reach the answer, and every device ends with the same records.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, sync, pullAll, serviceWithRoles, uniqueId } from "./harness.mjs";

// Several slices of rows (a slice holds at most 200).
const LARGE = 2600;

describe("a large push stored in slices", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--threads", "8"] });
  });
  after(async () => {
    await server.stop();
  });

  test("every row once, with writes of others between the slices", async () => {
    const svc = await serviceWithRoles(server);
    const other = await ok(server, "/new", { name: "كنيسة تانية", adminName: "أمين", pin: "1234" });
    const classId = svc.classes.a.id;
    const large = Array.from({ length: LARGE }, (_, i) => {
      const data = { id: `big-${String(i).padStart(5, "0")}`, name: `مخدوم ${i}`, classId };
      return { coll: "members", rid: data.id, data };
    });
    let pushing = true;
    // Another device of the same service writes its own records and edits some of the large
    // push's; another service writes its own.
    const sameService = async () => {
      const written = [];
      for (let round = 0; pushing || round < 3; round += 1) {
        const data = { id: uniqueId("side-"), name: `جانبي ${round}`, classId };
        const rows = [{ coll: "members", rid: data.id, data }];
        const edited = large[(round * 97) % LARGE].data;
        rows.push({ coll: "members", rid: edited.id, data: { ...edited, name: `عدله ${round}` } });
        const answer = await sync(server, svc.admin.token, "side-device", rows);
        assert.equal(answer.rejected, 0);
        written.push(data.id);
        if (round > 200) break;
      }
      return written;
    };
    const otherService = async () => {
      for (let round = 0; pushing || round < 3; round += 1) {
        const data = { id: uniqueId("o-"), name: `تاني ${round}`, classId: "" };
        await sync(server, other.token, "other-device", [{ coll: "members", rid: data.id, data }]);
        if (round > 200) break;
      }
    };
    const side = sameService();
    const elsewhere = otherService();
    const answer = await sync(server, svc.admin.token, "large-device", large);
    pushing = false;
    const sideWritten = await side;
    await elsewhere;
    assert.equal(answer.rejected, 0);

    // A fresh device pulls everything: each record once.
    const seen = new Map();
    let cursor = 0;
    for (let round = 0; round < 1000; round += 1) {
      const page = await sync(server, svc.admin.token, "fresh-device", [], cursor);
      for (const row of page.changes) {
        const key = `${row.coll}/${row.rid}`;
        assert.ok(!seen.has(key), `${key} came twice in a pull from the beginning`);
        seen.set(key, row);
      }
      cursor = page.rev;
      if (!page.more) break;
    }
    for (const row of large) assert.ok(seen.has(`members/${row.rid}`), `${row.rid} missing`);
    for (const id of sideWritten) assert.ok(seen.has(`members/${id}`), `${id} missing`);
    const members = [...seen.values()].filter((row) => row.coll === "members" && !row.del);
    assert.equal(members.length, LARGE + sideWritten.length);

    // The pushing device, going on from its answer's cursor, ends with what the fresh one holds.
    const mine = new Map(large.map((row) => [`${row.coll}/${row.rid}`, row]));
    for (const row of answer.changes) mine.set(`${row.coll}/${row.rid}`, row);
    const rest = await pullAll(server, svc.admin.token, "large-device", answer.rev);
    for (const [key, row] of rest.state) mine.set(key, row);
    for (const [key, row] of seen) {
      if (row.coll !== "members") continue;
      assert.deepEqual(mine.get(key)?.data, row.data, `${key} differs on the pushing device`);
    }
  });

  test("the refusals of every slice reach the answer", async () => {
    const svc = await serviceWithRoles(server);
    const own = svc.classes.a.id;
    const outside = svc.classes.c.id;
    // A servant's push: every seventh row names a class outside his own, in every slice.
    const rows = Array.from({ length: LARGE }, (_, i) => {
      const data = { id: `s-${i}`, name: `مخدوم ${i}`, classId: i % 7 === 0 ? outside : own };
      return { coll: "members", rid: data.id, data };
    });
    const refusedIds = rows.filter((_, i) => i % 7 === 0).map((row) => row.rid);
    const answer = await sync(server, svc.servant.token, "servant-device", rows);
    assert.equal(answer.rejected, refusedIds.length);
    assert.deepEqual(
      answer.refused.map((row) => row.rid),
      refusedIds,
    );
    const pulled = await pullAll(server, svc.admin.token, "leader-device");
    const stored = [...pulled.state.values()].filter(
      (row) => row.coll === "members" && row.rid.startsWith("s-") && !row.del,
    );
    assert.equal(stored.length, LARGE - refusedIds.length);
  });
});
