// A pushed edit that names its changed fields changes only those on the stored record: two
// devices that change different fields of one member keep both changes; the same field goes to
// the later push, and the value it wrote over reaches the leaders' held list.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, refused, serviceWithRoles, sync, uniqueId } from "./harness.mjs";

const KINDS = ["new", "edit", "field"];

describe("pushed edits change the fields they name", () => {
  let server;
  let svc;
  before(async () => {
    server = await startServer();
    svc = await serviceWithRoles(server);
  });
  after(async () => {
    await server.stop();
  });

  // A member both devices pulled, and what the server holds of it later.
  async function shared(fields = {}) {
    const member = {
      id: uniqueId("m"),
      name: "مريم",
      classId: svc.classes.a.id,
      phone: "01000000000",
      notes: "",
      ...fields,
    };
    await sync(server, svc.admin.token, "dadmin", [
      { coll: "members", rid: member.id, data: member },
    ]);
    return member;
  }
  const edit = (base, changes, named = Object.keys(changes)) => ({
    coll: "members",
    rid: base.id,
    data: { ...base, ...changes },
    fields: named,
    before: Object.fromEntries(named.filter((f) => f in base).map((f) => [f, base[f]])),
  });
  async function stored(id) {
    const { changes } = await sync(server, svc.admin.token, uniqueId("d"));
    return changes.find((row) => row.rid === id).data;
  }
  async function heldFields(id) {
    const { held } = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: uniqueId("d"),
      cursor: 0,
      changes: [],
      heldKinds: KINDS,
    });
    return held.filter((entry) => entry.rid === id);
  }

  test("different fields from two devices both stay, and nothing is held", async () => {
    const base = await shared();
    const cases = [
      ["a leader's device", svc.admin.token, { phone: "01222222222" }],
      ["a servant's phone", svc.servant.token, { notes: "بتحضر مع أختها" }],
    ];
    for (const [who, token, changes] of cases) {
      const answer = await sync(server, token, uniqueId("d"), [edit(base, changes)]);
      assert.equal(answer.rejected, 0, who);
    }
    assert.deepEqual(await stored(base.id), {
      ...base,
      phone: "01222222222",
      notes: "بتحضر مع أختها",
    });
    assert.deepEqual(await heldFields(base.id), []);
  });

  test("the same field: the later push wins and the value it wrote over is held beside it", async () => {
    const base = await shared();
    await sync(server, svc.servant.token, "dphone", [edit(base, { phone: "01111111111" })]);
    await sync(server, svc.admin.token, "dlaptop", [
      edit(base, { phone: "01999999999", notes: "x" }),
    ]);
    const winner = { ...base, phone: "01999999999", notes: "x" };
    assert.deepEqual(await stored(base.id), winner);
    const held = await heldFields(base.id);
    assert.deepEqual(
      held.map(({ kind, data, server: version, fields, by }) => ({
        kind,
        data,
        version,
        fields,
        by,
      })),
      [
        {
          kind: "field",
          data: { phone: "01111111111" },
          version: winner,
          fields: ["phone"],
          by: "الأمين",
        },
      ],
    );
    // An app that names no kinds is not offered it.
    const older = await sync(server, svc.admin.token, uniqueId("d"));
    assert.equal(
      older.held.some((entry) => entry.rid === base.id),
      false,
    );
    // Written over again by the same account: the earlier value stays beside the new one.
    await sync(server, svc.servant.token, "dphone", [edit(winner, { notes: "y" })]);
    await sync(server, svc.admin.token, "dlaptop", [
      edit(winner, { notes: "z", phone: "01999999999" }, ["notes"]),
    ]);
    const joined = await heldFields(base.id);
    assert.equal(joined.length, 1);
    assert.deepEqual(joined[0].data, { notes: "y", phone: "01111111111" });
    assert.deepEqual(joined[0].fields, ["notes", "phone"]);
    await ok(server, "/held/drop", { token: svc.admin.token, id: joined[0].id });
  });

  test("a removed field is removed; a row without fields (an older client) sets the whole record", async () => {
    const base = await shared({ address: "شبرا" });
    const { address, ...without } = base;
    await sync(server, svc.servant.token, "dphone", [
      { coll: "members", rid: base.id, data: without, fields: ["address"], before: { address } },
    ]);
    assert.deepEqual(await stored(base.id), without);
    await sync(server, svc.servant.token, "dphone", [edit(without, { phone: "0155" })]);
    const older = { ...without, notes: "نسخة قديمة" };
    await sync(server, svc.servant.token, "dold", [{ coll: "members", rid: base.id, data: older }]);
    assert.deepEqual(await stored(base.id), older, "the whole record, phone included, as before");
    assert.deepEqual(await heldFields(base.id), []);
  });

  test("fields and before of the wrong shape are refused", async () => {
    const base = await shared();
    for (const extra of [{ fields: "notes" }, { fields: [1] }, { fields: ["notes"], before: [] }]) {
      await refused(
        server,
        "/sync",
        {
          token: svc.admin.token,
          deviceId: "dadmin",
          cursor: 0,
          changes: [{ coll: "members", rid: base.id, data: base, ...extra }],
        },
        "bad_request",
      );
    }
  });
});
