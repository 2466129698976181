// A meeting's marks as the device's store keeps them: apart from the record, as two plain texts
// where they can be, and an object again when first read.
import { test } from "node:test";
import assert from "node:assert/strict";
import { hasWholeMarks, pairRecord, putOwn, storedPair } from "../../web/record/stored-marks.js";

// A pair as written to the store and parsed back.
const throughStore = (pair) => JSON.parse(JSON.stringify(pair));

test("a meeting's marks are stored apart, in the plainest form they allow, and read back whole", () => {
  const CASES = [
    ["ids and one-letter marks as texts", { m1: "p", m2: "a", m3: "e" }, "m1,m2,m3", "pae"],
    ["no marks", {}, "", ""],
    ["an id holding a comma", { "m,1": "p", m2: "a" }, ["m,1", "m2"], "pa"],
    ["an empty id", { "": "p", m2: "a" }, ["", "m2"], "pa"],
    ["a mark of two letters", { m1: "p", m2: "ab" }, "m1,m2", ["p", "ab"]],
    ["a mark that is no text", { m1: "p", m2: 1 }, "m1,m2", ["p", 1]],
    ["an empty mark", { m1: "", m2: "a" }, "m1,m2", ["", "a"]],
  ];
  for (const [name, att, ids, marks] of CASES) {
    const meeting = { id: "mt", date: "2024-03-01", att: { ...att }, notes: "" };
    const pair = throughStore(storedPair(7, meeting));
    assert.deepEqual(
      pair,
      [7, { id: "mt", date: "2024-03-01", att: 0, notes: "" }, ids, marks],
      name,
    );
    const back = pairRecord(pair);
    assert.deepEqual(
      Object.keys(back),
      ["id", "date", "att", "notes"],
      `${name}: fields keep their order`,
    );
    assert.deepEqual(back.att, att, `${name}: read back`);
    assert.equal(back.att, back.att, `${name}: made once`);
  }
});

test("a record read back and stored again unread keeps its stored form; a changed one is stored anew", () => {
  const unread = pairRecord(throughStore(storedPair(1, { id: "mt", att: { m1: "p", m2: "a" } })));
  assert.deepEqual(storedPair(2, unread), [2, { id: "mt", att: 0 }, "m1,m2", "pa"]);

  const changed = pairRecord(throughStore(storedPair(1, { id: "mt", att: { m1: "p" } })));
  changed.att.m2 = "e";
  assert.deepEqual(storedPair(1, changed), [1, { id: "mt", att: 0 }, "m1,m2", "pe"]);

  const replaced = pairRecord(throughStore(storedPair(1, { id: "mt", att: { m1: "p" } })));
  replaced.att = { m9: "a" };
  assert.deepEqual(replaced.att, { m9: "a" }, "marks put in place before they were read");
  assert.deepEqual(storedPair(1, replaced), [1, { id: "mt", att: 0 }, "m9", "a"]);
});

test("records without marks of their own shape are stored whole; pairs of two read as before", () => {
  for (const rec of [
    { id: "m1", name: "مينا" },
    { id: "mt", att: null },
    { id: "mt", att: ["p"] },
    null,
    "x",
  ]) {
    assert.deepEqual(storedPair(3, rec), [3, rec], JSON.stringify(rec));
    assert.equal(hasWholeMarks(rec), false, JSON.stringify(rec));
  }
  assert.equal(hasWholeMarks({ id: "mt", att: {} }), true);
  const old = { id: "mt", att: { m1: "p" } };
  assert.equal(pairRecord([0, old]), old);
  assert.deepEqual(old.att, { m1: "p" });
  assert.deepEqual(pairRecord([0, null, "a", "p"]), null, "a pair of four without a record");
});

test("a member id that names the prototype stays an own mark through the store", () => {
  const att = JSON.parse('{"__proto__": "a", "m1": "p"}');
  const meeting = JSON.parse('{"id": "mt", "__proto__": "field", "att": {}}');
  meeting.att = att;
  const pair = throughStore(storedPair(0, meeting));
  assert.deepEqual(pair.slice(2), ["__proto__,m1", "ap"]);
  assert.ok(
    Object.prototype.hasOwnProperty.call(pair[1], "__proto__"),
    "the record's own field too",
  );
  const back = pairRecord(pair);
  assert.deepEqual(Object.keys(back.att), ["__proto__", "m1"]);
  assert.equal(Object.getPrototypeOf(back.att), Object.prototype);

  const target = {};
  putOwn(target, "__proto__", 5);
  putOwn(target, "x", 6);
  assert.deepEqual(Object.entries(target), [
    ["__proto__", 5],
    ["x", 6],
  ]);
});
