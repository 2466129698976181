// What the session's role may do, from the role table that the sync server enforces (ROLE_TABLE,
// joined from web/roles.json). Every screen asks `may` before it offers an action. A session under
// no role of the table (no account) may do everything.
//
// may(coll, action, record): without a record, whether the role may take the action on some
// record of the collection (an add button); with one, whether on that record, by where it lies:
// in the account's classes ("own"), among the records every role reads ("shared"), or elsewhere.

import ROLE_TABLE from "../roles.json" with { type: "json" };
import { MT_CLASS, clsOf, hasOwn, mem, refText } from "./lookups.js";
import { session } from "./record.js";

export function may(coll, action, record) {
  var role = session && typeof session.role === "string" ? session.role : "";
  if (ROLE_TABLE.roles.indexOf(role) < 0) return true;
  var actions = hasOwn(ROLE_TABLE.rules, coll) ? ROLE_TABLE.rules[coll] : null;
  var reaches = actions && hasOwn(actions, action) && actions[action][role];
  if (!Array.isArray(reaches) || !reaches.length) return false;
  if (reaches.indexOf("all") >= 0 || record === undefined) return true;
  return reaches.indexOf(recordReach(coll, record || {})) >= 0;
}

function ownClass(classId) {
  var id = refText(classId);
  var own = Array.isArray(session.classes) ? session.classes.map(refText) : [];
  return !!id && id !== "*" && own.indexOf(id) >= 0;
}

function stageOwns(cls) {
  return !!(cls && session.role === "stage" && session.stage && cls.stage === session.stage);
}

// A record filed under a class: a stage leader also reaches the classes of his stage.
function classReach(classId) {
  var id = refText(classId);
  if (!id || id === "*") return "outside";
  return ownClass(id) || stageOwns(clsOf(id)) ? "own" : "outside";
}

function recordReach(coll, record) {
  if (coll === "servants" || coll === "families" || coll === "service") return "shared";
  if (coll === "members") return classReach(record.classId);
  if (coll === "meetings") return record.type === MT_CLASS ? classReach(record.groupId) : "shared";
  if (coll === "followups" || coll === "donations") {
    var member = record.memberId ? mem(record.memberId) : null;
    return member ? classReach(member.classId) : "outside";
  }
  // A class is judged as given, so a stage leader cannot move one of his out of his stage.
  if (coll === "classes") return ownClass(record.id) || stageOwns(record) ? "own" : "outside";
  return "outside";
}
