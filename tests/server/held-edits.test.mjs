// Work that could not go in as sent waits in the leaders' held list: a refused edit beside the
// server's version (offered only to leader apps that understand edits), each refused row confirmed
// as held or not, a full list told to the leaders; and records that left an account's reach while
// its device was away leave that device.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  startServer,
  ok,
  refused,
  serviceWithRoles,
  sync,
  uniqueId,
  makeAccount,
} from "./harness.mjs";

const KINDS = ["new", "edit", "field"];

function leaderPull(server, token, heldKinds) {
  return ok(server, "/sync", {
    token,
    deviceId: uniqueId("dl"),
    cursor: 0,
    changes: [],
    ...(heldKinds ? { heldKinds } : {}),
  });
}

describe("refused edits and the held list", () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server.stop();
  });

  test("an edit refused because the record left the servant's reach is held beside the server's version", async () => {
    const svc = await serviceWithRoles(server);
    const member = { id: uniqueId("m"), name: "مينا", classId: svc.classes.a.id, notes: "" };
    await sync(server, svc.admin.token, "dadmin", [
      { coll: "members", rid: member.id, data: member },
    ]);
    const moved = { ...member, classId: svc.classes.c.id };
    await sync(server, svc.admin.token, "dadmin", [
      { coll: "members", rid: member.id, data: moved },
    ]);
    const edited = { ...member, notes: "محتاج زيارة" };
    const pushed = await sync(server, svc.servant.token, "dservant", [
      { coll: "members", rid: member.id, data: edited, fields: ["notes"], before: { notes: "" } },
    ]);
    assert.equal(pushed.rejected, 1);
    assert.deepEqual(pushed.refused, [
      { coll: "members", rid: member.id, why: "outside", held: true, kind: "edit" },
    ]);
    assert.equal(
      pushed.changes.some((row) => row.rid === member.id && row.data),
      false,
      "the servant is not sent what he may not see",
    );

    const older = await leaderPull(server, svc.admin.token);
    assert.deepEqual(older.held, [], "an app that names no kinds gets no held edit");
    const newer = await leaderPull(server, svc.admin.token, KINDS);
    const { at, ...entry } = newer.held[0];
    assert.ok(at > 0);
    assert.deepEqual(entry, {
      id: entry.id,
      kind: "edit",
      coll: "members",
      rid: member.id,
      data: edited,
      by: "خادم أ",
      server: moved,
      fields: ["notes"],
      why: "outside",
    });
    // Another version of the server's record leaves the held edit where it is.
    await sync(server, svc.admin.token, "dadmin", [
      { coll: "members", rid: member.id, data: { ...moved, name: "مينا سمير" } },
    ]);
    assert.equal((await leaderPull(server, svc.admin.token, KINDS)).held.length, 1);
    await refused(server, "/held/drop", { token: svc.servant.token, id: entry.id }, "forbidden");
    assert.deepEqual(await ok(server, "/held/drop", { token: svc.admin.token, id: entry.id }), {
      ok: true,
      dropped: true,
    });
    assert.deepEqual((await leaderPull(server, svc.admin.token, KINDS)).held, []);
    // An edit out of reach that changes nothing is confirmed without reaching the list.
    const unchanged = await sync(server, svc.servant.token, "dservant", [
      { coll: "members", rid: member.id, data: edited, fields: [], before: {} },
    ]);
    assert.deepEqual(unchanged.refused[0].held, true);
    assert.deepEqual((await leaderPull(server, svc.admin.token, KINDS)).held, []);
  });

  test("an edit the role refuses is held too, and the servant gets the server's version back", async () => {
    const svc = await serviceWithRoles(server);
    const family = { id: uniqueId("fam"), name: "أسرة مار مرقس" };
    await sync(server, svc.admin.token, "dadmin", [
      { coll: "families", rid: family.id, data: family },
    ]);
    const renamed = { ...family, name: "اسم تاني" };
    const pushed = await sync(server, svc.servant.token, "dservant", [
      { coll: "families", rid: family.id, data: renamed },
    ]);
    assert.deepEqual(pushed.refused, [
      { coll: "families", rid: family.id, why: "role", held: true, kind: "edit" },
    ]);
    assert.deepEqual(pushed.changes.find((row) => row.rid === family.id).data, family);
    const { held } = await leaderPull(server, svc.admin.token, KINDS);
    assert.deepEqual(
      held.map(({ kind, data, server: version, why, fields }) => ({
        kind,
        data,
        version,
        why,
        fields,
      })),
      [{ kind: "edit", data: renamed, version: family, why: "role", fields: undefined }],
      "a row that names no changed fields holds the whole record",
    );
    // A refused deletion is no edit: it is refused as before and nothing is held.
    const deletion = await sync(server, svc.servant.token, "dservant", [
      { coll: "families", rid: family.id, del: 1 },
    ]);
    assert.deepEqual(deletion.refused, [{ coll: "families", rid: family.id }]);
    assert.equal((await leaderPull(server, svc.admin.token, KINDS)).held.length, 1);
  });

  // New donations, which a servant's push is refused and the leaders hold.
  const visitorsOf = (count) =>
    Array.from({ length: count }, (_, i) => ({
      id: uniqueId("d"),
      no: `R-${i}`,
      donor: "زائر",
      memberId: "",
      amount: 10,
      date: "2026-12-20",
    }));
  const pushAll = (token, device, rows) =>
    sync(
      server,
      token,
      device,
      rows.map((data) => ({ coll: "donations", rid: data.id, data })),
    );
  const notesOf = (answer) => answer.refused.map((r) => `${r.why}:${r.held}`);
  // One after the other, as a leader makes them.
  const servantsOf = async (svc, count) => {
    const made = [];
    for (let i = 0; i < count; i += 1)
      made.push(
        await makeAccount(server, svc.admin, {
          name: `خادم ${i}`,
          role: "servant",
          classes: svc.classes.b.id,
          pin: "1357",
        }),
      );
    return made;
  };

  test("one account's refused records take a share of the held list, never the whole of it", async () => {
    const svc = await serviceWithRoles(server);
    const [other] = await servantsOf(svc, 1);
    const pushed = await pushAll(svc.servant.token, "dservant", visitorsOf(100));
    assert.equal(pushed.rejected, 100);
    const notes = notesOf(pushed);
    assert.deepEqual(notes.slice(0, 25), Array(25).fill("role:true"));
    assert.deepEqual(
      notes.slice(25),
      Array(75).fill("full:false"),
      "past its share, on the device",
    );
    const next = await pushAll(other.token, "dother", visitorsOf(1));
    assert.deepEqual(notesOf(next), ["role:true"], "another servant's refused record is held");
    const leader = await leaderPull(server, svc.admin.token, KINDS);
    assert.equal(leader.held.length, 26);
    assert.equal(leader.heldFull, undefined, "the list has room");
  });

  test("each held row is confirmed; a full list and an oversized record are not, and leaders are told", async () => {
    const svc = await serviceWithRoles(server);
    const servants = [svc.servant, ...(await servantsOf(svc, 4))];
    const visitors = visitorsOf(101);
    const shares = [];
    for (const [index, servant] of servants.slice(0, 4).entries())
      shares.push(
        await pushAll(
          servant.token,
          `dservant${index}`,
          visitors.slice(index * 25, index * 25 + 25),
        ),
      );
    for (const pushed of shares) assert.deepEqual(notesOf(pushed), Array(25).fill("role:true"));
    const last = servants[4];
    const turned = await pushAll(last.token, "dlast", visitors.slice(100));
    assert.deepEqual(
      notesOf(turned),
      ["full:false"],
      "the 101st has no room and stays on the device",
    );
    const leader = await leaderPull(server, svc.admin.token, KINDS);
    assert.equal(leader.held.length, 100);
    assert.equal(leader.heldFull, true);
    // Sent again, a held record keeps its place; the one without room is still turned away.
    const again = await pushAll(svc.servant.token, "dservant0", visitors.slice(0, 1));
    assert.deepEqual(notesOf(again), ["role:true"]);
    assert.deepEqual(notesOf(await pushAll(last.token, "dlast", visitors.slice(100))), [
      "full:false",
    ]);
    await ok(server, "/held/drop", { token: svc.admin.token, id: leader.held[0].id });
    const room = await pushAll(last.token, "dlast", visitors.slice(100));
    assert.deepEqual(room.refused[0].held, true);
    assert.equal((await leaderPull(server, svc.admin.token, KINDS)).held.length, 100);

    const other = await serviceWithRoles(server);
    const large = { ...visitors[0], id: uniqueId("d"), notes: "ن".repeat(20000) };
    const big = await sync(server, other.servant.token, "dservant", [
      { coll: "donations", rid: large.id, data: large },
    ]);
    assert.deepEqual(big.refused, [
      { coll: "donations", rid: large.id, why: "large", held: false, kind: "new" },
    ]);
    const quiet = await leaderPull(server, other.admin.token, KINDS);
    assert.deepEqual(quiet.held, []);
    assert.equal(quiet.heldFull, undefined);
  });

  test("records that left the old classes while the account moved leave its device", async () => {
    const svc = await serviceWithRoles(server);
    const servant = await makeAccount(server, svc.admin, {
      name: "خادم متنقل",
      role: "servant",
      classes: svc.classes.a.id,
      pin: "8642",
    });
    const movedAway = { id: uniqueId("m"), name: "اتنقل", classId: svc.classes.a.id };
    const stayed = { id: uniqueId("m"), name: "فضل", classId: svc.classes.a.id };
    const there = { id: uniqueId("m"), name: "في الفصل الجديد", classId: svc.classes.c.id };
    await sync(
      server,
      svc.admin.token,
      "dadmin",
      [movedAway, stayed, there].map((data) => ({ coll: "members", rid: data.id, data })),
    );
    const first = await sync(server, servant.token, "dphone");
    assert.deepEqual(
      first.changes
        .filter((r) => r.coll === "members")
        .map((r) => r.rid)
        .sort(),
      [movedAway.id, stayed.id].sort(),
    );
    await sync(server, svc.admin.token, "dadmin", [
      { coll: "members", rid: movedAway.id, data: { ...movedAway, classId: svc.classes.b.id } },
    ]);
    await ok(server, "/account/save", {
      token: svc.admin.token,
      id: servant.account.id,
      name: "خادم متنقل",
      role: "servant",
      stage: "",
      classes: svc.classes.c.id,
      servantId: "",
      pin: "",
    });
    const after = await sync(server, servant.token, "dphone", [], first.rev);
    const members = new Map(
      after.changes.filter((r) => r.coll === "members").map((r) => [r.rid, r]),
    );
    assert.equal(
      members.get(movedAway.id)?.del,
      1,
      "the member moved to a class he never had goes",
    );
    assert.equal(members.get(stayed.id)?.del, 1);
    assert.deepEqual(members.get(there.id)?.data, there);
  });
});
