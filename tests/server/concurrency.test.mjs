// Two server processes on one database, several devices pushing at once: a device that keeps
// pulling with its cursor while the pushes run must still end up with every record.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, newDatabase, ok, sync, uniqueId } from "./harness.mjs";

describe("concurrent pushes through two server processes", () => {
  let first;
  let second;
  before(async () => {
    const database = newDatabase();
    // One after the other: the point is the pushes, and two first starts on one SQLite file take
    // turns making the schema, which under a heavy load can outlast the wait for its lock.
    first = await startServer({ database, args: ["--threads", "4", "--page-size", "5"] });
    second = await startServer({ database, args: ["--threads", "4", "--page-size", "5"] });
  });
  after(async () => {
    await Promise.all([first?.stop(), second?.stop()]);
  });

  test("revisions are never seen out of order", async () => {
    const created = await ok(first, "/new", { name: "x", adminName: "x", pin: "1234" });
    const servers = [first, second];
    const written = new Map();
    let writing = true;

    const writer = async (index) => {
      const server = servers[index % 2];
      let cursor = 0;
      for (let round = 0; round < 12; round += 1) {
        const rows = [];
        for (let k = 0; k < 3; k += 1) {
          const data = { id: uniqueId(`w${index}-${round}-${k}-`), name: `r${round}`, classId: "" };
          rows.push({ coll: "members", rid: data.id, data });
        }
        // Also change an earlier record of its own, so that updates interleave with creations.
        const earlier = [...written.values()].filter((data) => data.id.startsWith(`w${index}-`));
        if (earlier.length) {
          const pick = earlier[(index * 7 + round) % earlier.length];
          rows.push({
            coll: "members",
            rid: pick.id,
            data: { ...pick, name: `by ${index} in ${round}` },
          });
        }
        const answer = await sync(server, created.token, `writer-${index}`, rows, cursor);
        assert.equal(answer.rejected, 0);
        for (const row of rows) written.set(row.rid, row.data);
        cursor = answer.rev;
      }
    };

    const reader = async (index) => {
      const server = servers[index % 2];
      const state = new Map();
      let cursor = 0;
      let last = -1;
      const pull = async () => {
        const answer = await sync(server, created.token, `reader-${index}`, [], cursor);
        assert.ok(answer.rev >= cursor, `rev ${answer.rev} went below cursor ${cursor}`);
        for (const row of answer.changes) state.set(row.rid, row.data);
        cursor = answer.rev;
        return answer.more;
      };
      while (writing) {
        await pull();
        assert.ok(cursor >= last);
        last = cursor;
      }
      for (let rounds = 0; rounds < 10000 && (await pull()); rounds += 1);
      return state;
    };

    const readers = [reader(0), reader(1), reader(2)];
    await Promise.all(Array.from({ length: 8 }, (_, i) => writer(i)));
    writing = false;
    const states = await Promise.all(readers);
    assert.equal(written.size, 8 * 12 * 3);
    for (const state of states) {
      assert.equal(state.size, written.size, "every record reached the reader");
      for (const [rid, data] of written)
        assert.deepEqual(state.get(rid), data, `newest version of ${rid}`);
    }
  });

  test("one join request decided at once through both processes makes one account", async () => {
    const created = await ok(first, "/new", { name: "x", adminName: "x", pin: "1234" });
    const cls = { id: uniqueId("cl"), name: "فصل", stage: "أولى" };
    await sync(first, created.token, "d-admin", [{ coll: "classes", rid: cls.id, data: cls }]);
    for (let round = 0; round < 4; round += 1) {
      const request = await ok(second, "/register", {
        code: created.code,
        name: `طالب ${round}`,
        phone: `0100${round}`,
        classId: cls.id,
        pin: "1234",
      });
      const answers = await Promise.all(
        Array.from({ length: 10 }, (_, i) =>
          [first, second][i % 2].call("/requests/decide", {
            token: created.token,
            requestId: request.requestId,
            approve: true,
          }),
        ),
      );
      assert.equal(
        answers.filter((a) => a.body.ok === true).length,
        1,
        `round ${round}: one approval`,
      );
      assert.ok(answers.every((a) => a.body.ok === true || a.body.error === "already_decided"));
    }
    const { accounts } = await ok(first, "/account/list", { token: created.token });
    assert.equal(accounts.length, 1 + 4, "the leader and one account per request");
  });

  test("devices syncing for the first time at once through both processes are all answered", async () => {
    const created = await ok(first, "/new", { name: "x", adminName: "x", pin: "1234" });
    const servers = [first, second];
    for (let round = 0; round < 8; round += 1) {
      // A session per device, as each has one; its token is bound at the device's first sync.
      const tokens = [];
      for (let i = 0; i < 24; i += 1)
        tokens.push(
          (
            await ok(first, "/login", {
              code: created.code,
              accountId: created.account.id,
              pin: "1234",
            })
          ).token,
        );
      const answers = await Promise.all(
        Array.from({ length: 24 }, (_, i) => {
          const data = { id: uniqueId(`n${round}-${i}-`), name: "عضو", classId: "" };
          return servers[i % 2].call("/sync", {
            token: tokens[i],
            deviceId: uniqueId(`new-device-${i}-`),
            label: "جهاز",
            cursor: 0,
            changes: [{ coll: "members", rid: data.id, data }],
          });
        }),
      );
      const failed = answers.filter((answer) => answer.status !== 200);
      assert.deepEqual(
        failed.map((answer) => `${answer.status} ${answer.body.error}`),
        [],
        `round ${round}: every first push is answered`,
      );
    }
  });
});
