// Twin meetings: two or more meetings of one type, group and day, started on devices that were
// offline (each unaware of the other). Figures count a member once for such a day: its marks are
// those of the twins together, the first-made twin's mark standing where two differ. The meeting
// screen and the meeting list offer to merge them into the first-made one; the new-meeting sheet
// opens an existing meeting of the same group and day instead of making a twin.

import { groupName } from "../figures/figures.js";
import { mayMergeTwins, twinSets, twinsOf } from "../figures/twin-sets.js";
import { countedText, esc, fmtDay, isoHTML } from "../format/format.js";
import { NOUN } from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { ACTIONS, UI, route } from "../frame/frame.js";
import { asText, hasOwn, meetOf } from "../record/lookups.js";
import { isPlainObject, save, state } from "../record/record.js";
import { putOwn } from "../record/stored-marks.js";
import { flushMarkSave, tellMarkWatchers } from "./attendance.js";

// The offer on the meeting screen, over the figures that already count the day's twins together.
export function twinNoticeHTML(meeting, set) {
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
export function twinListHTML() {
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

export function existingMeetingNoteHTML(meeting) {
  return (
    '<div class="small" style="color:#9a3412">' +
    esc("المجموعة دي عندها اجتماع «" + asText(meeting.type) + "» في اليوم ده بالفعل — هيتفتح هو") +
    "</div>"
  );
}
