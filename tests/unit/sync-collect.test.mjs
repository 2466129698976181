// What a sync round sends and how pulled rows land: the rows collected against the sync base (a
// record new or changed since the last exchange, a deletion for a base entry without its record),
// what an answered push leaves in the base, and the conflict rules of applying pulled rows.
// Records changed in place reach the engine through the device's store, which needs a page: the
// browser suites (sync-*.test.mjs) cover those.
import "./no-page.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx } from "../web/harness.mjs";
import * as service from "../../web/record/record.js";
import { hashOf, setBase } from "../../web/accounts/server-calls.js";
import { webNames } from "./web-names.mjs";

const {
  BASE_DELETED,
  ROW_HASH,
  applyRemote,
  bumpReceipt,
  collect,
  markPushed,
  rowsToSend,
  syncBase,
} = await webNames("accounts", [
  "BASE_DELETED",
  "ROW_HASH",
  "applyRemote",
  "bumpReceipt",
  "collect",
  "markPushed",
  "rowsToSend",
  "syncBase",
]);

const { setState } = service;
const brief = (rows) => rows.map((r) => (r.del ? [r.coll, r.rid, "del"] : [r.coll, r.rid]));

// A service record and a fresh, empty sync base: everything in it is still to send.
function freshStart(parts) {
  setState(fx.state(parts));
  setBase({});
}

test("a first round sends every record with an id, collection by collection in list order", () => {
  const members = [
    fx.member({ id: "m1" }),
    fx.member({ id: "m2" }),
    { name: "بلا رقم" },
    null,
    "x",
  ];
  const meeting = fx.meeting({ id: "mt1", att: { m1: "p", m2: "a" } });
  freshStart({
    donations: [fx.donation({ id: "d1" })],
    meetings: [meeting],
    members,
    classes: [fx.cls({ id: "c1" })],
  });
  const rows = collect();
  assert.deepEqual(brief(rows), [
    ["members", "m1"],
    ["members", "m2"],
    ["classes", "c1"],
    ["meetings", "mt1"],
    ["donations", "d1"],
  ]);
  assert.equal(rows[0].data, members[0], "the record itself, as it is at this moment");
  assert.equal(rows[0][ROW_HASH], hashOf(members[0]), "with the hash that the base will keep");
  assert.deepEqual(rows[3].marks, ["m1", "m2"], "a meeting new to the server names all its marks");
  assert.deepEqual(Object.keys(JSON.parse(JSON.stringify(rows[3]))), [
    "coll",
    "rid",
    "data",
    "marks",
  ]);
  assert.deepEqual(brief(rowsToSend()), brief(rows), "nothing is marked until the server answers");
});

test("after an answered push only what changed since goes out, and a deletion for each record gone", () => {
  const [m1, m2, m3] = ["m1", "m2", "m3"].map((id) => fx.member({ id }));
  freshStart({ members: [m1, m2, m3], followups: [fx.followup({ id: "f1" })] });
  markPushed(collect());
  assert.deepEqual(collect(), [], "everything as exchanged");

  const edited = { ...m2, name: "اسم جديد" };
  service.state.members = [edited, m1, fx.member({ id: "m4" })];
  service.state.followups = [];
  const rows = collect();
  assert.deepEqual(brief(rows), [
    ["members", "m2"],
    ["members", "m4"],
    ["members", "m3", "del"],
    ["followups", "f1", "del"],
  ]);
  assert.deepEqual(rows[2], { coll: "members", rid: "m3", del: 1 });
  markPushed(rows);
  assert.equal(syncBase("members").m3, BASE_DELETED);
  assert.deepEqual(collect(), [], "a deletion known on both sides is not sent again");

  // A base entry that changed (a round marked it, a pull set it) has its record looked at again.
  syncBase("members").m1 = "a hash of another copy";
  assert.deepEqual(brief(collect()), [["members", "m1"]]);
  // A base put in place of the old one has every record and entry looked at again.
  setBase({ members: { m1: hashOf(m1), gone: "some hash", old: BASE_DELETED } });
  assert.deepEqual(brief(collect()), [
    ["members", "m2"],
    ["members", "m4"],
    ["members", "gone", "del"],
  ]);
});

test("a meeting sent before names only the marks changed since", () => {
  const meeting = fx.meeting({ id: "mt", att: { a: "p", b: "a", c: "e" } });
  freshStart({ meetings: [meeting] });
  markPushed(collect());
  service.state.meetings = [{ ...meeting, att: { a: "p", b: "p", d: "a" } }];
  const rows = collect();
  assert.deepEqual(brief(rows), [["meetings", "mt"]]);
  assert.deepEqual(rows[0].marks, ["b", "d", "c"]);
  assert.deepEqual(rowsToSend()[0].marks, undefined, "rowsToSend leaves the marks to the round");
});

test("two records under one id both go out, each with its own hash", () => {
  const a = fx.member({ id: "same", name: "أ" });
  const b = fx.member({ id: "same", name: "ب" });
  freshStart({ members: [a, b] });
  const rows = collect();
  assert.deepEqual(
    rows.map((r) => [r.data, r[ROW_HASH]]),
    [
      [a, hashOf(a)],
      [b, hashOf(b)],
    ],
  );
});

test("pulled rows: the server's deletion always wins, its version replaces only an unchanged copy", () => {
  const same = fx.member({ id: "same", name: "زي ما هو" });
  const unchanged = fx.member({ id: "unchanged", name: "قديم" });
  const edited = fx.member({ id: "edited", name: "قديم" });
  const doomed = fx.member({ id: "doomed", name: "هيتشال" });
  freshStart({ members: [same, unchanged, edited, doomed] });
  markPushed(collect());
  edited.name = "اتعدل هنا";
  service.state.members[2] = { ...edited }; // an unsent local edit
  service.state.members[3] = { ...doomed, name: "اتعدل برضه" };

  const server = (rec) => ({ coll: "members", rid: rec.id, data: rec });
  const count = applyRemote([
    server({ ...same }),
    server({ ...unchanged, name: "جديد من السيرفر" }),
    server({ ...edited, name: "من السيرفر" }),
    { coll: "members", rid: "doomed", del: 1 },
    { coll: "members", rid: "never-here", del: 1 },
    server(fx.member({ id: "new", name: "جديد" })),
    { coll: "members", rid: "bad", data: ["not", "a", "record"] },
    { coll: "members", rid: "none" },
    { coll: "nothing", rid: "x", data: { id: "x" } },
    null,
  ]);
  assert.equal(count, 3, "replaced, removed, added");
  assert.deepEqual(
    service.state.members.map((m) => [m.id, m.name]),
    [
      ["same", "زي ما هو"],
      ["unchanged", "جديد من السيرفر"],
      ["edited", "اتعدل هنا"],
      ["new", "جديد"],
    ],
    "in place, the local edit kept, the new record at the end",
  );
  const known = syncBase("members");
  assert.equal(known.doomed, BASE_DELETED);
  assert.equal(known["never-here"], BASE_DELETED);
  assert.equal(known.unchanged, hashOf(service.state.members[1]));
  assert.equal(known.bad, undefined);
  assert.equal(service.state.nothing, undefined);
  assert.deepEqual(brief(collect()), [["members", "edited"]], "the local edit goes out next");
});

test("the receipt counter rises above every receipt number held, never falls", () => {
  for (const [name, numbers, receipt, want] of [
    ["above the highest", ["R-007", "R-041", "R-3"], 5, 42],
    ["already above", ["R-007"], 50, 50],
    ["numbers in other text", ["إيصال R-0100 قديم", "بدون رقم", null], 1, 101],
    ["a counter that is no number", ["R-002"], "كتير", 3],
    ["a number far above what was ever given out", ["R-99999999", "R-004"], 1, 5],
  ]) {
    setState(
      fx.state({
        donations: numbers.map((no) => fx.donation({ no })),
        seq: { receipt },
      }),
    );
    bumpReceipt();
    assert.equal(service.state.seq.receipt, want, name);
  }
  setState({ ...fx.state(), seq: undefined });
  bumpReceipt();
  assert.deepEqual(service.state.seq, { receipt: 1 });
});

test("a pulled donation raises the receipt counter", () => {
  freshStart({ seq: { receipt: 3 } });
  applyRemote([{ coll: "donations", rid: "d9", data: fx.donation({ id: "d9", no: "R-009" }) }]);
  assert.equal(service.state.seq.receipt, 10);
});
