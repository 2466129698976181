// What each role may do with which record, as the screens ask before they offer an action.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx } from "../web/harness.mjs";
import { setSession, setState } from "../../web/record/record.js";
import { may } from "../../web/record/roles.js";

const first = fx.cls({ id: "c1", stage: "أولى" });
const second = fx.cls({ id: "c2", stage: "تانية" });
const mine = fx.member({ id: "m1", classId: "c1" });
const other = fx.member({ id: "m2", classId: "c2" });
const loose = fx.member({ id: "m3", classId: "" });

const SESSIONS = {
  none: null,
  unknown: fx.session("guest"),
  admin: fx.session("admin"),
  servant: fx.session("servant", { classes: ["c1", null] }),
  stage: fx.session("stage", { stage: "أولى", classes: [] }),
};

const classMeeting = (groupId) => fx.meeting({ type: "مدارس أحد", groupId });
const liturgy = fx.meeting({ type: "قداس" });

// [who, collection, action, record (undefined: some record of the collection), may]
const CASES = [
  ["none", "heldRecords", "drop", undefined, true],
  ["none", "members", "delete", other, true],
  ["unknown", "service", "edit", {}, true],
  ["admin", "members", "delete", other, true],
  ["admin", "service", "edit", {}, true],
  ["admin", "nothing", "edit", undefined, false],
  ["admin", "members", "fly", undefined, false],
  ["admin", "constructor", "edit", undefined, false],
  ["admin", "members", "constructor", undefined, false],
  ["servant", "members", "create", undefined, true],
  ["servant", "members", "create", mine, true],
  ["servant", "members", "edit", other, false],
  ["servant", "members", "edit", loose, false],
  ["servant", "members", "edit", fx.member({ classId: "*" }), false],
  ["servant", "members", "delete", undefined, false],
  ["servant", "members", "delete", mine, false],
  ["servant", "servants", "edit", fx.servant(), false],
  ["servant", "families", "create", undefined, false],
  ["servant", "service", "edit", {}, false],
  ["servant", "meetings", "create", classMeeting("c1"), true],
  ["servant", "meetings", "create", classMeeting("c2"), false],
  ["servant", "meetings", "create", liturgy, true],
  ["servant", "meetings", "mark", liturgy, true],
  ["servant", "meetings", "edit", liturgy, false],
  ["servant", "meetings", "delete", classMeeting("c1"), true],
  ["servant", "followups", "create", fx.followup({ memberId: "m1" }), true],
  ["servant", "followups", "create", fx.followup({ memberId: "m2" }), false],
  ["servant", "followups", "create", fx.followup({ memberId: "gone" }), false],
  ["servant", "followups", "create", fx.followup({ memberId: "" }), false],
  ["servant", "donations", "create", fx.donation({ memberId: "m1" }), true],
  ["servant", "donations", "delete", fx.donation({ memberId: "m1" }), false],
  ["servant", "classes", "edit", first, true],
  ["servant", "classes", "edit", second, false],
  ["servant", "classes", "create", first, false],
  ["servant", "deletionLog", "read", undefined, false],
  ["stage", "members", "edit", mine, true],
  ["stage", "members", "edit", other, false],
  ["stage", "meetings", "edit", classMeeting("c1"), true],
  ["stage", "meetings", "edit", classMeeting("c2"), false],
  ["stage", "classes", "create", fx.cls({ id: "new", stage: "أولى" }), true],
  ["stage", "classes", "create", fx.cls({ id: "new", stage: "تانية" }), false],
  ["stage", "classes", "edit", { ...first, stage: "تانية" }, false],
  ["stage", "members", "delete", mine, false],
];

test("who may do what, by role and by where the record lies", () => {
  setState(fx.state({ classes: [first, second], members: [mine, other, loose] }));
  try {
    for (const [who, coll, action, record, want] of CASES) {
      setSession(SESSIONS[who]);
      const what = `${who} ${action} ${coll}${record === undefined ? "" : " " + JSON.stringify(record.id ?? record)}`;
      assert.equal(may(coll, action, record), want, what);
    }
  } finally {
    setSession(null);
  }
});

test("a record of no shape is judged as an empty one", () => {
  setState(fx.state({ classes: [first], members: [mine] }));
  setSession(SESSIONS.servant);
  try {
    assert.equal(may("members", "edit", null), false);
    assert.equal(may("meetings", "mark", null), true, "a meeting of no type is the church's");
    setSession({ ...SESSIONS.servant, classes: "c1" });
    assert.equal(may("members", "edit", mine), false, "classes that are no list hold none");
  } finally {
    setSession(null);
  }
});
