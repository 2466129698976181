import { asText, hasOwn, refText } from "../record/lookups.js";
import { isPlainObject, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { putOwn } from "../record/stored-marks.js";

export function twinKey(meeting) {
  return asText(meeting.type) + "\n" + refText(meeting.groupId) + "\n" + asText(meeting.date);
}

// The twin kept by a merge comes first: the one made first, then by id, the same on every device.
function keptFirst(a, b) {
  var x = Number(a.at) || 0;
  var y = Number(b.at) || 0;
  if (x !== y) return x - y;
  var i = asText(a.id);
  var j = asText(b.id);
  return i < j ? -1 : i > j ? 1 : 0;
}

// The days that have twins among `list` (every meeting by default): key -> the twins, kept first.
export function twinSets(list) {
  var byKey = new Map();
  var meetings = list || state.meetings;
  var twins = false;
  for (var i = 0; i < meetings.length; i++) {
    var mt = meetings[i];
    if (!mt || typeof mt !== "object") continue;
    var key = twinKey(mt);
    var set = byKey.get(key);
    if (set) {
      set.push(mt);
      twins = true;
    } else byKey.set(key, [mt]);
  }
  var sets = new Map();
  if (!twins) return sets;
  byKey.forEach(function (set, key) {
    if (set.length > 1) sets.set(key, set.sort(keptFirst));
  });
  return sets;
}

export function twinsOf(meeting, sets) {
  return (sets || twinSets()).get(twinKey(meeting)) || null;
}

// The marks of a day of twins: the kept twin's, then each other's for the members still unmarked.
function combinedMarks(set) {
  var att = {};
  set.forEach(function (mt) {
    var own = mt.att;
    if (!isPlainObject(own)) return;
    Object.keys(own).forEach(function (id) {
      if (!hasOwn(att, id)) putOwn(att, id, own[id]);
    });
  });
  return att;
}

// The marks that a meeting's figures count: its day's, when it has twins.
export function dayMarks(meeting, sets) {
  var set = twinsOf(meeting, sets);
  if (set) return combinedMarks(set);
  return isPlainObject(meeting.att) ? meeting.att : {};
}

// `list` with each day's twins counted once: in the place of the first of them, a copy of the
// kept twin holding the day's marks. Without twins, `list` itself.
export function countedMeetings(list) {
  var sets = twinSets(list);
  if (!sets.size) return list;
  var done = new Set();
  var out = [];
  list.forEach(function (mt) {
    if (!mt) return;
    var set = typeof mt === "object" ? sets.get(twinKey(mt)) : null;
    if (!set) {
      out.push(mt);
      return;
    }
    if (done.has(set)) return;
    done.add(set);
    out.push(Object.assign({}, set[0], { att: combinedMarks(set) }));
  });
  return out;
}

// Merging deletes every twin but the kept one and changes the kept one's marks and notes.
export function mayMergeTwins(set) {
  if (!may("meetings", "edit", set[0])) return false;
  return set.slice(1).every(function (twin) {
    return may("meetings", "delete", twin);
  });
}

// The meeting of the group and day the new-meeting sheet describes, when one exists.
export function existingMeetingFor(type, groupId, date) {
  var key = twinKey({ type: type, groupId: groupId, date: date });
  var found = null;
  state.meetings.forEach(function (mt) {
    if (mt && twinKey(mt) === key && (!found || keptFirst(mt, found) < 0)) found = mt;
  });
  return found;
}
