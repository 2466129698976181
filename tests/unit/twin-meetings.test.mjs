// Two meetings of one group on one day (twins, made on two devices) count as one day: the one made
// first is kept, its marks first and then the other's for members it left unmarked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx } from "../web/harness.mjs";
import { setSession, setState } from "../../web/record/record.js";
import {
  countedMeetings,
  dayMarks,
  existingMeetingFor,
  mayMergeTwins,
  twinSets,
  twinsOf,
} from "../../web/figures/twin-sets.js";

const day = (o) => fx.meeting({ type: "مدارس أحد", groupId: "c1", date: "2024-03-01", ...o });

test("twins are found by type, group and day and ordered by when they were made, then by id", () => {
  const late = day({ id: "late", at: 30, att: { a: "a", b: "p" } });
  const early = day({ id: "early", at: 10, att: { a: "p" } });
  const sameTimeB = day({ id: "b", at: 20 });
  const sameTimeA = day({ id: "a", at: 20 });
  const otherGroup = day({ id: "other", groupId: "c2" });
  const otherDay = day({ id: "next", date: "2024-03-08" });
  const list = [late, otherGroup, sameTimeB, early, null, "x", sameTimeA, otherDay];
  setState(fx.state({ meetings: list }));

  const sets = twinSets();
  assert.deepEqual(
    [...sets.values()].map((set) => set.map((mt) => mt.id)),
    [["early", "a", "b", "late"]],
  );
  assert.equal(twinsOf(otherGroup, sets), null);
  assert.deepEqual(dayMarks(late), { a: "p", b: "p" }, "the kept twin's marks stand");
  assert.deepEqual(dayMarks(otherGroup), {});
  assert.equal(existingMeetingFor("مدارس أحد", "c1", "2024-03-01"), early);
  assert.equal(existingMeetingFor("مدارس أحد", "c1", "2024-03-02"), null);

  const counted = countedMeetings(list.filter((mt) => mt && typeof mt === "object"));
  assert.deepEqual(
    counted.map((mt) => mt.id),
    ["early", "other", "next"],
    "one entry a day, where its first twin stands",
  );
  assert.deepEqual(counted[0].att, { a: "p", b: "p" });
  assert.deepEqual(early.att, { a: "p" }, "the stored meeting keeps its own marks");
  const without = [otherGroup, otherDay];
  assert.equal(countedMeetings(without), without, "a list without twins is given back as it is");
  assert.equal(twinSets(without).size, 0);
});

test("a member id that names the prototype stays a mark of its own", () => {
  const marks = JSON.parse('{"__proto__": "a"}');
  const first = day({ id: "one", at: 1, att: {} });
  const second = day({ id: "two", at: 2, att: marks });
  setState(fx.state({ meetings: [first, second] }));
  const att = dayMarks(first);
  assert.deepEqual(Object.keys(att), ["__proto__"]);
  assert.equal(Object.getPrototypeOf(att), Object.prototype);
});

test("twins may be merged only by one who may edit the kept one and delete the others", () => {
  const cls = fx.cls({ id: "c1" });
  const set = [day({ id: "one", at: 1 }), day({ id: "two", at: 2 })];
  setState(fx.state({ classes: [cls], meetings: set }));
  try {
    for (const [who, want] of [
      [fx.session("admin"), true],
      [fx.session("servant", { classes: ["c1"] }), true],
      [fx.session("servant", { classes: ["c2"] }), false],
      [null, true],
    ]) {
      setSession(who);
      assert.equal(mayMergeTwins(set), want, JSON.stringify(who && who.classes));
    }
  } finally {
    setSession(null);
  }
});
