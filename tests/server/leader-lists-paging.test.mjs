// The leaders' lists count against an answer's size: the deletion log pages with the records, so
// an app that sends nothing new still ends with the whole log, and each entry's texts are cut to a
// bound when stored, so that no log grows past a few hundred KiB.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { deviceToken, startServer, ok, sync, serviceWithRoles, uniqueId } from "./harness.mjs";

const KIB = 1024;
const ANSWER_BYTES = 64 * KIB;
// Room for the answer's other members (church, account, service) beside its rows and lists.
const ENVELOPE = 8 * KIB;
const TEXT_BOUND = 200;

describe("the leaders' lists in pages", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--answer-bytes", String(ANSWER_BYTES)] });
  });
  after(async () => {
    await server.stop();
  });

  const gift = (i, fields = {}) => ({
    id: `g${String(i).padStart(4, "0")}`,
    no: `R-${1000 + i}`,
    memberId: "",
    donor: `فاعل خير رقم ${i} `.repeat(20),
    type: "عطاء",
    amount: 10 + i,
    method: "نقدي",
    date: "2026-12-20",
    ...fields,
  });

  async function logOf200(svc) {
    const gifts = Array.from({ length: 200 }, (_, i) => gift(i));
    await sync(
      server,
      svc.admin.token,
      "seed",
      gifts.map((data) => ({ coll: "donations", rid: data.id, data })),
    );
    await sync(
      server,
      svc.admin.token,
      "seed",
      gifts.map((data) => ({ coll: "donations", rid: data.id, del: 1 })),
    );
    return gifts;
  }

  // What a leader's app of today does with the answers: the first, counted from the beginning,
  // is the whole log; later ones add their entries by revision.
  async function pullAsApp(accountToken, deviceId, first) {
    // A token serves one device: this device's session of the account.
    const token = await deviceToken(server, accountToken, deviceId);
    let log = new Map();
    let cursor = first.cursor;
    const sizes = [];
    for (let round = 0; round < 500; round += 1) {
      const body = { token, deviceId, label: "جهاز", cursor, changes: [] };
      if (round === 0 && first.listsSince !== undefined) body.listsSince = first.listsSince;
      const { status, body: answer, text } = await rawSync(body);
      assert.equal(status, 200);
      sizes.push(text.length);
      if (round === 0) log = new Map();
      for (const entry of answer.deletions || []) log.set(entry.rev, entry);
      cursor = answer.rev;
      if (!answer.more) break;
    }
    return { log: [...log.values()].sort((a, b) => a.rev - b.rev), sizes };
  }

  async function rawSync(body) {
    const response = await fetch(`${server.base}/api/v2/sync`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(20000),
    });
    const text = await response.text();
    return { status: response.status, body: JSON.parse(text), text: Buffer.from(text) };
  }

  test("the deletion log pages with the records within the answer's size", async (t) => {
    const svc = await serviceWithRoles(server);
    const gifts = await logOf200(svc);
    const { log, sizes } = await pullAsApp(svc.admin.token, uniqueId("d"), { cursor: 0 });
    t.diagnostic(`answers: ${sizes.length}, largest ${(Math.max(...sizes) / KIB).toFixed(0)} KiB`);
    assert.deepEqual(
      log.map((entry) => entry.no),
      gifts.map((g) => g.no),
      "every entry once, in order",
    );
    for (const size of sizes)
      assert.ok(
        size <= ANSWER_BYTES + ENVELOPE,
        `an answer of ${size} bytes, over the limit of ${ANSWER_BYTES}`,
      );
    assert.ok(sizes.length > 1, "the log came in more than one answer");
  });

  test("an app whose cursor passed the log gets all of it when it asks from the beginning", async () => {
    const svc = await serviceWithRoles(server);
    const gifts = await logOf200(svc);
    const caught = await pullAsApp(svc.admin.token, "upgraded", { cursor: 0 });
    assert.equal(caught.log.length, 200);
    const end = (await sync(server, svc.admin.token, "upgraded", [], 0)).rev;
    // Further changes after its cursor, so that the answer carries records too.
    const later = Array.from({ length: 40 }, (_, i) => {
      const data = { id: `late-${i}`, name: "مخدوم ".repeat(200), classId: svc.classes.a.id };
      return { coll: "members", rid: data.id, data };
    });
    await sync(server, svc.admin.token, "other", later);
    const { log } = await pullAsApp(svc.admin.token, "upgraded", { cursor: end, listsSince: 0 });
    assert.deepEqual(
      log.map((entry) => entry.no),
      gifts.map((g) => g.no),
    );
  });

  test("each text of a deletion entry is cut to its bound, on a character", async () => {
    const svc = await serviceWithRoles(server);
    const long = (word) => word.repeat(5000);
    const data = gift(1, {
      id: uniqueId("big"),
      no: long("٧"),
      donor: long("أسرة "),
      type: long("ع"),
      date: long("2"),
    });
    const pushed = await sync(server, svc.admin.token, "d", [
      { coll: "donations", rid: data.id, data },
    ]);
    assert.equal(pushed.rejected, 0);
    await sync(
      server,
      svc.admin.token,
      "d",
      [{ coll: "donations", rid: data.id, del: 1 }],
      pushed.rev,
    );
    const { deletions } = await ok(server, "/sync", {
      token: svc.admin.token,
      deviceId: "reader",
      cursor: 0,
      changes: [],
    });
    const entry = deletions.find((e) => data.no.startsWith(e.no));
    assert.ok(entry, "the entry is in the log");
    for (const name of ["no", "donor", "type", "date"]) {
      const text = entry[name];
      assert.equal(typeof text, "string");
      assert.ok(Buffer.byteLength(text) <= TEXT_BOUND, `${name}: ${Buffer.byteLength(text)} bytes`);
      assert.ok(text.length > 0 && data[name].startsWith(text), `${name} is the start of the text`);
    }
  });
});
