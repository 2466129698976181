// What a pushed meeting carries beyond its marks. The marks of one-tap marking go out as defaults
// (`defaults`, beside `marks`, so that an older server reads the row as before), which the server
// takes only for members it holds no mark for; and the deletion of a twin merged into another
// meeting names that meeting (`mergedInto`), so that marks a device sends later for the twin land
// on it. Both wait in the sync base until a push that carries them is answered: closing the app
// offline loses neither.

import { hasOwn } from "../record/lookups.js";
import { isPlainObject } from "../record/record.js";
import { putOwn } from "../record/stored-marks.js";
import { defaultsOverruled } from "../screens/all-present.js";
import { watchMarks } from "../screens/attendance.js";
import { base, cfg, saveBase, setBase } from "./server-calls.js";
import { BASE_DELETED, syncBase } from "./sync-base.js";

var DEFAULTS_BASE = "_defaults"; // meeting id -> members marked by one-tap marking, not yet sent
var MERGED_BASE = "_merged"; // twin id -> the meeting it was merged into, until the deletion is sent

function baseTable(name) {
  if (!base || typeof base !== "object") setBase({});
  if (!isPlainObject(base[name])) base[name] = {};
  return base[name];
}

function pendingDefaults(meetingId) {
  var table = baseTable(DEFAULTS_BASE);
  return hasOwn(table, meetingId) && Array.isArray(table[meetingId]) ? table[meetingId] : [];
}

function setPendingDefaults(meetingId, ids) {
  var table = baseTable(DEFAULTS_BASE);
  if (ids.length) putOwn(table, meetingId, ids);
  else delete table[meetingId];
}

function withoutIds(list, ids) {
  var gone = new Set(ids);
  return list.filter(function (id) {
    return !gone.has(id);
  });
}

watchMarks(function (event) {
  // Only a device attached to shared data sends marks anywhere.
  if (!cfg || !cfg.code) return;
  var id = event.meetingId;
  if (event.kind === "defaults") {
    var now = pendingDefaults(id);
    setPendingDefaults(id, now.concat(withoutIds(event.ids, now)));
  } else if (event.kind === "explicit") {
    setPendingDefaults(id, withoutIds(pendingDefaults(id), event.ids));
  } else if (event.kind === "merged") {
    // The twin's defaults that the kept meeting took stay defaults there.
    var taken = new Set(event.ids);
    var moved = pendingDefaults(id).filter(function (member) {
      return taken.has(member);
    });
    setPendingDefaults(event.into, pendingDefaults(event.into).concat(moved));
    setPendingDefaults(id, []);
    // A twin the server never had goes without a deletion row, and so without a pointer.
    var sent = syncBase("meetings")[id];
    if (sent !== undefined && sent !== BASE_DELETED) putOwn(baseTable(MERGED_BASE), id, event.into);
  }
  saveBase();
});

// Adds to a meeting row what it carries beyond its marks: on a deletion, the meeting a merged
// twin went into; otherwise the members among those it names whose present mark is still a
// default.
export function addMeetingParts(row) {
  if (row.del) {
    var merged = baseTable(MERGED_BASE);
    if (hasOwn(merged, row.rid)) row.mergedInto = merged[row.rid];
    return;
  }
  var pending = pendingDefaults(row.rid);
  if (!pending.length) return;
  var marks = isPlainObject(row.data.att) ? row.data.att : {};
  var named = Array.isArray(row.marks) ? new Set(row.marks) : null;
  var defaults = pending.filter(function (id) {
    return hasOwn(marks, id) && marks[id] === "p" && (!named || named.has(id));
  });
  if (defaults.length) row.defaults = defaults;
}

// After an answered push: the defaults and pointers it carried are sent; the members whose marks
// the server kept instead of the defaults are no longer the one-tap action's to take back.
export function meetingPartsSent(changes, ans) {
  var touched = false;
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    if (row.coll !== "meetings") continue;
    if (row.del) {
      var merged = baseTable(MERGED_BASE);
      if (hasOwn(merged, row.rid)) delete merged[row.rid];
      setPendingDefaults(row.rid, []);
      touched = true;
    } else if (row.defaults) {
      setPendingDefaults(row.rid, withoutIds(pendingDefaults(row.rid), row.defaults));
      touched = true;
    }
  }
  var kept = ans && Array.isArray(ans.marksKept) ? ans.marksKept : [];
  kept.forEach(function (entry) {
    if (entry && typeof entry.rid === "string" && Array.isArray(entry.members))
      defaultsOverruled(entry.rid, entry.members);
  });
  if (touched) saveBase();
}
