// Archived records. A class, family, servant or member that is archived carries `archivedAt`, the
// instant of its archiving in milliseconds: it stays for history and reports, and leaves pickers
// and lists, where a filter shows it again. A record without the field is active, so a record of
// an older app is active and an older app shows an archived record as it shows any other.

import { MT_CLASS, MT_FAMILY, asText, refText, todayISO } from "./lookups.js";

export function isArchived(record) {
  return !!record && Number(record.archivedAt) > 0;
}

// The active records of a list; `keepId` keeps one archived record that a field already holds, so
// that editing a record never drops its archived class or family silently.
export function activeRecords(list, keepId) {
  return (Array.isArray(list) ? list : []).filter(function (record) {
    return record && (!isArchived(record) || (!!keepId && record.id === keepId));
  });
}

// Local days of archive instants, worked out once each: archives are few, rosters are asked often.
var archiveDays = new Map();

export function archiveDay(at) {
  var day = archiveDays.get(at);
  if (day === undefined) archiveDays.set(at, (day = todayISO(at)));
  return day;
}

// An archived member stays on the rosters of the meetings held before the archiving (those of an
// earlier day, and those of that day recorded before it), so their figures never change; the
// meetings after it leave the member out.
export function heldBeforeArchive(meeting, member) {
  var at = Number(member.archivedAt);
  var day = archiveDay(at);
  var date = asText(meeting.date);
  if (date !== day) return date < day;
  return Number(meeting.at) < at;
}

// The archived members of each family and class, and all of them: for a meeting, the archived
// members still on its roster. Figures over many meetings ask it once per meeting, so its cost is
// the archived members of that meeting's group, not every member.
export function archivedOnRoster(archived) {
  var byFamily = new Map();
  var byClass = new Map();
  var add = function (map, key, member) {
    var list = map.get(key);
    if (!list) map.set(key, (list = []));
    list.push(member);
  };
  archived.forEach(function (m) {
    add(byFamily, refText(m.familyId), m);
    add(byClass, refText(m.classId), m);
  });
  return function (meeting) {
    var group = refText(meeting.groupId);
    var list =
      meeting.type === MT_FAMILY
        ? byFamily.get(group)
        : meeting.type === MT_CLASS
          ? byClass.get(group)
          : archived;
    if (!list) return [];
    return list.filter(function (m) {
      return heldBeforeArchive(meeting, m);
    });
  };
}
