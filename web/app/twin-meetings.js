// Twin meetings: two or more meetings of one type, group and day, started on devices that were
// offline (each unaware of the other). Figures count a member once for such a day: its marks are
// those of the twins together, the first-made twin's mark standing where two differ. The meeting
// screen and the meeting list offer to merge them into the first-made one; the new-meeting sheet
// opens an existing meeting of the same group and day instead of making a twin.

function twinKey(meeting) {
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
function twinSets(list) {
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

function twinsOf(meeting, sets) {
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
function dayMarks(meeting, sets) {
  var set = twinsOf(meeting, sets);
  if (set) return combinedMarks(set);
  return isPlainObject(meeting.att) ? meeting.att : {};
}

// `list` with each day's twins counted once: in the place of the first of them, a copy of the
// kept twin holding the day's marks. Without twins, `list` itself.
function countedMeetings(list) {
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
function mayMergeTwins(set) {
  if (!may("meetings", "edit", set[0])) return false;
  return set.slice(1).every(function (twin) {
    return may("meetings", "delete", twin);
  });
}

// The offer on the meeting screen, over the figures that already count the day's twins together.
function twinNoticeHTML(meeting, set) {
  if (!set) return "";
  var others = set.length - 1;
  var text =
    (others === 1
      ? "في اجتماع تاني لنفس المجموعة في نفس اليوم"
      : "في " + countedText(others, NOUN.meeting) + " تانيين لنفس المجموعة في نفس اليوم") +
    ". الأرقام محسوبة منهم مع بعض.";
  return (
    '<div class="card twin-note" style="background:#fff7ed;border:1px solid #fed7aa">' +
    '<div class="small">' +
    esc(text) +
    "</div>" +
    (mayMergeTwins(set)
      ? '<button class="btn sm mt8" data-act="mergeTwins" data-id="' +
        esc(meeting.id) +
        '">ادمجهم في اجتماع واحد</button>'
      : '<div class="xs muted mt8">أمين الخدمة يقدر يدمجهم</div>') +
    "</div>"
  );
}

// The offers on the meeting list, one per day with twins.
function twinListHTML() {
  var sets = twinSets();
  if (!sets.size) return "";
  var rows = [];
  sets.forEach(function (set) {
    var first = set[0];
    rows.push(
      '<div class="row between setrow twin-row"><span class="grow small">' +
        esc(countedText(set.length, NOUN.meeting) + " «" + asText(first.type) + "» ") +
        isoHTML(groupName(first)) +
        " · " +
        esc(fmtDay(first.date)) +
        "</span>" +
        (mayMergeTwins(set)
          ? '<button class="btn xs" data-act="mergeTwins" data-id="' +
            esc(first.id) +
            '">دمج</button>'
          : "") +
        "</div>",
    );
  });
  return (
    '<div class="card twin-list" style="background:#fff7ed;border:1px solid #fed7aa">' +
    '<div class="small b mb8">اجتماعات متكررة في نفس اليوم</div>' +
    rows.join("") +
    "</div>"
  );
}

// Takes the other twins' marks for the members the kept one leaves unmarked and their notes, then
// deletes them as any deletion goes; the mark watchers hear where each went.
function mergeTwins(set) {
  var kept = set[0];
  if (!isPlainObject(kept.att)) kept.att = {};
  var notes = asText(kept.notes);
  set.slice(1).forEach(function (twin) {
    var own = isPlainObject(twin.att) ? twin.att : {};
    var taken = Object.keys(own).filter(function (id) {
      return !hasOwn(kept.att, id);
    });
    taken.forEach(function (id) {
      putOwn(kept.att, id, own[id]);
    });
    var more = asText(twin.notes).trim();
    if (more && notes.indexOf(more) < 0) notes = notes ? notes + " · " + more : more;
    var at = state.meetings.indexOf(twin);
    if (at >= 0) state.meetings.splice(at, 1);
    tellMarkWatchers({ kind: "merged", meetingId: twin.id, into: kept.id, ids: taken });
  });
  kept.notes = notes;
  return kept;
}

ACTIONS.mergeTwins = function (el) {
  var meeting = meetOf(el.dataset.id);
  var set = meeting && twinsOf(meeting);
  if (!set || !mayMergeTwins(set)) return;
  if (!confirm("تدمج الاجتماعات دي في اجتماع واحد؟ الحضور بيتجمع فيه والتاني بيتحذف")) return;
  flushMarkSave();
  var kept = mergeTwins(set);
  save([kept]);
  UI.attSearch = "";
  toast("اتدمجوا في اجتماع واحد");
  route("meeting", { id: kept.id });
};

// The meeting of the group and day the new-meeting sheet describes, when one exists.
function existingMeetingFor(type, groupId, date) {
  var key = twinKey({ type: type, groupId: groupId, date: date });
  var found = null;
  state.meetings.forEach(function (mt) {
    if (mt && twinKey(mt) === key && (!found || keptFirst(mt, found) < 0)) found = mt;
  });
  return found;
}

function existingMeetingNoteHTML(meeting) {
  return (
    '<div class="small" style="color:#9a3412">' +
    esc("المجموعة دي عندها اجتماع «" + asText(meeting.type) + "» في اليوم ده بالفعل — هيتفتح هو") +
    "</div>"
  );
}
