import { num, sum } from "../format/format.js";
import { archivedOnRoster, heldBeforeArchive, isArchived } from "../record/archived.js";
import {
  MT_CLASS,
  MT_FAMILY,
  MT_LITURGY,
  asText,
  clsOf,
  famOf,
  hasOwn,
  mem,
  refText,
  todayISO,
} from "../record/lookups.js";
import { AR_M, state } from "../record/record.js";
import { countedMeetings, dayMarks, twinSets } from "./twin-sets.js";

export function ownMark(meeting, memberId) {
  var att = meeting && meeting.att;
  if (!att || typeof att !== "object") return "";
  return hasOwn(att, memberId) ? att[memberId] : "";
}

function inGroup(meeting, member) {
  if (meeting.type === MT_FAMILY) return refText(member.familyId) === refText(meeting.groupId);
  if (meeting.type === MT_CLASS) return refText(member.classId) === refText(meeting.groupId);
  return true;
}
export function onRoster(meeting, member) {
  return (
    inGroup(meeting, member) &&
    (!member.archivedAt || !isArchived(member) || heldBeforeArchive(meeting, member))
  );
}

export function groupName(meeting) {
  if (meeting.type === MT_FAMILY) {
    var family = famOf(meeting.groupId);
    return family ? family.name : "أسرة";
  }
  var cls = clsOf(meeting.groupId);
  if (cls) return cls.name;
  return meeting.type === MT_LITURGY ? "الكنيسة" : "الخدمة";
}

// The roster of `meeting` when given (an archived member is on it when it was held before the
// archiving); otherwise the roster of a meeting of the group held now.
export function groupMembers(type, groupId, meeting) {
  var probe = meeting || { type: type, groupId: groupId, date: todayISO(), at: Date.now() };
  return state.members.filter(function (m) {
    return m && onRoster(probe, m);
  });
}

// Every group's roster from one pass over the members, for figures over many meetings: the set of
// members that groupMembers gives for a meeting's type and group.
export function rosterOfMeeting() {
  var byFamily = new Map();
  var byClass = new Map();
  var everyone = new Set();
  var none = new Set();
  var archived = [];
  var add = function (map, key, member) {
    var set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    set.add(member);
  };
  for (var i = 0; i < state.members.length; i++) {
    var m = state.members[i];
    if (!m) continue;
    if (isArchived(m)) {
      archived.push(m);
      continue;
    }
    everyone.add(m);
    add(byFamily, refText(m.familyId), m);
    add(byClass, refText(m.classId), m);
  }
  var archivedOf = archivedOnRoster(archived);
  var activeOf = function (meeting) {
    if (meeting.type === MT_FAMILY) return byFamily.get(refText(meeting.groupId)) || none;
    if (meeting.type === MT_CLASS) return byClass.get(refText(meeting.groupId)) || none;
    return everyone;
  };
  return function (meeting) {
    var active = activeOf(meeting);
    var kept = archived.length ? archivedOf(meeting) : [];
    if (!kept.length) return active;
    var roster = new Set(active);
    kept.forEach(function (m) {
      roster.add(m);
    });
    return roster;
  };
}

// Newest date first; Array.prototype.sort is stable, so one date keeps stored order.
export function byDateNewestFirst(a, b) {
  var x = asText(a.date),
    y = asText(b.date);
  return x < y ? 1 : x > y ? -1 : 0;
}
export function meetingsNewestFirst() {
  return state.meetings.filter(Boolean).sort(byDateNewestFirst);
}

export function lastMeetings(n) {
  return meetingsNewestFirst().slice(0, n || 3);
}

// A day of twin meetings counts once, with the twins' marks together.
export function memberMeetings(id) {
  var member = mem(id);
  if (!member) return [];
  return countedMeetings(
    state.meetings
      .filter(function (mt) {
        return mt && onRoster(mt, member);
      })
      .sort(byDateNewestFirst),
  );
}

// Figures of many meetings from one pass over the members and one over each meeting's
// marks, instead of building every roster: the meeting list would otherwise cost
// meetings x members.
export function attStatsMany(meetings) {
  return meetings.map(rosterCounter());
}

// Counts the members once per family and class, so each meeting's figures then cost only a
// pass over its own marks.
export function rosterCounter() {
  var members = state.members;
  var byId = new Map();
  var dupes = new Map();
  var perFamily = new Map();
  var perClass = new Map();
  var everyone = 0;
  var archived = [];
  for (var i = 0; i < members.length; i++) {
    var m = members[i];
    if (!m) continue;
    // Records sharing an id are each on the roster; they are rare, so they wait in a side list.
    if (!byId.has(m.id)) byId.set(m.id, m);
    else if (dupes.has(m.id)) dupes.get(m.id).push(m);
    else dupes.set(m.id, [m]);
    if (isArchived(m)) {
      archived.push(m);
      continue;
    }
    everyone++;
    var f = refText(m.familyId),
      c = refText(m.classId);
    perFamily.set(f, (perFamily.get(f) || 0) + 1);
    perClass.set(c, (perClass.get(c) || 0) + 1);
  }
  var archivedOf = archivedOnRoster(archived);
  // A meeting with twins counts the day's marks, each member once.
  var twins = twinSets();
  return function (mt) {
    var stats = { p: 0, a: 0, e: 0, total: 0, pct: 0 };
    var group = refText(mt.groupId);
    if (mt.type === MT_FAMILY) stats.total = perFamily.get(group) || 0;
    else if (mt.type === MT_CLASS) stats.total = perClass.get(group) || 0;
    else stats.total = everyone;
    if (archived.length) stats.total += archivedOf(mt).length;
    var att = twins.size ? dayMarks(mt, twins) : mt.att && typeof mt.att === "object" ? mt.att : {};
    var keys = Object.keys(att);
    for (var k = 0; k < keys.length; k++) {
      var mark = att[keys[k]];
      if (mark !== "p" && mark !== "a" && mark !== "e") continue;
      var holder = byId.get(keys[k]);
      if (!holder) continue;
      // The archive test only where some member is archived: it is most of a mark's cost.
      var counted = archived.length ? onRoster : inGroup;
      if (counted(mt, holder)) stats[mark]++;
      var more = dupes.size ? dupes.get(keys[k]) : null;
      if (more) for (var h = 0; h < more.length; h++) if (counted(mt, more[h])) stats[mark]++;
    }
    stats.pct = stats.total ? Math.round((100 * stats.p) / stats.total) : 0;
    return stats;
  };
}
// One meeting's figures from its roster (groupMembers for the meeting, when the caller has it),
// with the marks of its day when it has twins.
export function attStats(meeting, roster) {
  var members = roster || groupMembers(meeting.type, meeting.groupId, meeting);
  var stats = { p: 0, a: 0, e: 0, total: members.length, pct: 0 };
  var day = { att: dayMarks(meeting) };
  for (var i = 0; i < members.length; i++) {
    var mark = ownMark(day, members[i].id);
    if (mark === "p" || mark === "a" || mark === "e") stats[mark]++;
  }
  stats.pct = stats.total ? Math.round((100 * stats.p) / stats.total) : 0;
  return stats;
}

// Streaks of the given member ids (every member when none are given) in one pass over the
// meetings, newest first, stopping for each member at its first present mark and for the
// whole walk once every member has stopped. Each member's roster test uses its first record,
// as absenceStreak(id) does.
var FEW_MEMBERS = 16;
export function absenceStreaks(ids) {
  var few = !!ids && ids.length <= FEW_MEMBERS;
  var track = new Map();
  var follow = function (id, member) {
    track.set(id, { member: member, count: 0, done: false, archived: isArchived(member) });
  };
  if (few)
    ids.forEach(function (id) {
      var member = track.has(id) ? null : mem(id);
      if (member) follow(id, member);
    });
  else {
    // With ids given, only their first records are kept.
    var wanted = ids ? new Set(ids) : null;
    for (var r = 0; r < state.members.length; r++) {
      var m = state.members[r];
      if (m && (!wanted || wanted.has(m.id)) && !track.has(m.id)) follow(m.id, m);
    }
  }
  var entries = Array.from(track.values());
  var open = entries.length;
  var ordered = open ? countedMeetings(meetingsNewestFirst()) : [];
  // With ids given, the marks of a class's or family's meeting are read only while some member
  // of that group still walks: a roster's walk passes the other groups' meetings by.
  var walking = ids ? groupsWalking(entries) : null;
  for (var n = 0; n < ordered.length && open > 0; n++) {
    var mt = ordered[n];
    if (walking && !walking.any(mt)) continue;
    var att = mt.att;
    if (!att || typeof att !== "object") continue;
    if (few) {
      for (var i = 0; i < entries.length; i++) {
        var one = entries[i];
        if (!one.done && hasOwn(att, one.member.id) && countMark(one, att[one.member.id], mt)) {
          open--;
          walking.stop(one);
        }
      }
      continue;
    }
    var keys = Object.keys(att);
    for (var k = 0; k < keys.length; k++) {
      var entry = track.get(keys[k]);
      if (entry && !entry.done && countMark(entry, att[keys[k]], mt)) {
        open--;
        if (walking) walking.stop(entry);
      }
    }
  }
  var result = new Map();
  track.forEach(function (entry, id) {
    result.set(id, entry.count);
  });
  return result;
}

// How many walking members each class and family holds: a meeting of a group with none left
// counts nothing, since countMark counts only the members of the meeting's group.
function groupsWalking(entries) {
  var byClass = new Map();
  var byFamily = new Map();
  var add = function (entry, step) {
    var c = refText(entry.member.classId),
      f = refText(entry.member.familyId);
    byClass.set(c, (byClass.get(c) || 0) + step);
    byFamily.set(f, (byFamily.get(f) || 0) + step);
  };
  entries.forEach(function (entry) {
    add(entry, 1);
  });
  return {
    any: function (meeting) {
      var group = refText(meeting.groupId);
      if (meeting.type === MT_CLASS) return byClass.get(group) > 0;
      if (meeting.type === MT_FAMILY) return byFamily.get(group) > 0;
      return true;
    },
    stop: function (entry) {
      add(entry, -1);
    },
  };
}

// Gives true when the mark ends the member's walk.
function countMark(entry, mark, meeting) {
  if (mark !== "a" && mark !== "p") return false;
  if (!inGroup(meeting, entry.member)) return false;
  if (entry.archived && !heldBeforeArchive(meeting, entry.member)) return false;
  if (mark === "a") {
    entry.count++;
    return false;
  }
  entry.done = true;
  return true;
}

export function absenceStreak(id) {
  return absenceStreaks([id]).get(id) || 0;
}

export function openFollow(id) {
  return state.followups.filter(function (f) {
    return f && f.memberId === id && f.status !== "done";
  });
}

export function followThreshold() {
  return num(state.settings.absentThreshold) || 3;
}

export function needsFollow() {
  return followNeeds().members;
}

// The members who need a visit and every member's streak, from one walk over the meetings.
export function followNeeds() {
  var threshold = followThreshold();
  var held = new Set();
  state.followups.forEach(function (f) {
    if (f && f.status !== "done") held.add(f.memberId);
  });
  var streaks = absenceStreaks();
  var members = state.members.filter(function (m) {
    return m && !isArchived(m) && !held.has(m.id) && (streaks.get(m.id) || 0) >= threshold;
  });
  return { members: members, streaks: streaks };
}

export function birthParts(birth) {
  var text = asText(birth);
  var first = text.indexOf("-");
  var second = first < 0 ? -1 : text.indexOf("-", first + 1);
  return {
    month: first < 0 ? "" : text.slice(first + 1, first + 3),
    day: second < 0 ? "" : text.slice(second + 1, second + 3),
  };
}

export function bdText(member) {
  if (!member || !member.birth) return "";
  var parts = asText(member.birth).split("-");
  var monthName = AR_M[Number(parts[1]) - 1] || "";
  return num(parts[2]) + " " + monthName;
}

export function birthdaysThisMonth() {
  return birthdaysOfMonth(todayISO().slice(5, 7));
}

// Members born in a month (its two digits, "03"), by day of month, ties in stored order.
export function birthdaysOfMonth(month) {
  return state.members
    .filter(function (m) {
      return m && m.birth && !isArchived(m) && birthParts(m.birth).month === month;
    })
    .sort(function (a, b) {
      var x = birthParts(a.birth).day,
        y = birthParts(b.birth).day;
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

export function monthDons(month) {
  var prefix = String(month === undefined || month === null ? "" : month);
  return state.donations.filter(function (d) {
    return d && asText(d.date).indexOf(prefix) === 0;
  });
}

export function donTotal(list) {
  return sum(list, function (d) {
    return d && d.amount;
  });
}

export function isLate(f, today) {
  return f.status !== "done" && !!f.nextAt && asText(f.nextAt) < today;
}
export function lateFollows() {
  var today = todayISO();
  return state.followups.filter(function (f) {
    return f && isLate(f, today);
  });
}
