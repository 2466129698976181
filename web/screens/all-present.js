// "الكل حاضر": every member of a meeting's roster who is unmarked on this device is marked present
// in one action, with "تراجع" in the toast for a few seconds to take back exactly those marks. The
// marks are written into the meeting as a tap writes them, and the mark watchers hear of them as
// defaults: sync sends them so that a mark made elsewhere, before or after, stands. A device that
// reaches the server first fetches the marks made elsewhere.

import { groupMembers, ownMark } from "../figures/figures.js";
import { toast, toastWithAction } from "../format/toast-and-icons.js";
import { ACTIONS, RA, RN, render } from "../frame/frame.js";
import { provided } from "../record/hooks.js";
import { meetOf } from "../record/lookups.js";
import { isPlainObject, save } from "../record/record.js";
import { flushMarkSave, tellMarkWatchers, watchMarks } from "./attendance.js";

var UNDO_MS = 6000;
var allPresentDone = null; // { meetingId, ids }: the marks the last action made

// Redraws the meeting screen where it was scrolled to.
function redrawMeeting(meetingId) {
  if (RN !== "meeting" || !RA || RA.id !== meetingId) return;
  var y = window.scrollY;
  render();
  window.scrollTo(0, y);
}

// Gives a promise that settles once the device holds the marks other devices made meanwhile; the
// accounts layer replaces it. Alone the app holds every mark already.
function catchUpBeforeMarking() {
  var other = provided("catchUpBeforeMarking");
  return other ? other() : Promise.resolve();
}

ACTIONS.allPresent = function (el) {
  var id = el.dataset.id;
  if (!meetOf(id)) return;
  el.disabled = true;
  var mark = function () {
    el.disabled = false;
    markAllPresent(id);
  };
  catchUpBeforeMarking().then(mark, mark);
};

function markAllPresent(meetingId) {
  var mt = meetOf(meetingId);
  if (!mt) return;
  if (!isPlainObject(mt.att)) mt.att = {};
  var ids = [];
  var seen = new Set();
  groupMembers(mt.type, mt.groupId, mt).forEach(function (m) {
    if (seen.has(m.id) || ownMark(mt, m.id)) return;
    seen.add(m.id);
    ids.push(m.id);
  });
  if (!ids.length) {
    toast("كل اللي في الكشف متسجلين بالفعل");
    return;
  }
  ids.forEach(function (id) {
    mt.att[id] = "p";
  });
  tellMarkWatchers({ kind: "defaults", meetingId: mt.id, ids: ids });
  flushMarkSave();
  save([mt]);
  redrawMeeting(mt.id);
  allPresentDone = { meetingId: mt.id, ids: ids };
  toastWithAction("اتسجل " + ids.length + " حاضر", "تراجع", "undoAllPresent", UNDO_MS, function () {
    allPresentDone = null;
  });
}

// The server kept other marks for these members instead of the action's defaults: they are no
// longer the action's to take back, even where the kept mark is a present one too.
export function defaultsOverruled(meetingId, ids) {
  var done = allPresentDone;
  if (!done || done.meetingId !== meetingId) return;
  var gone = new Set(ids);
  done.ids = done.ids.filter(function (id) {
    return !gone.has(id);
  });
}

// A member marked by a tap since is no longer the action's either.
watchMarks(function (event) {
  if (event.kind === "explicit") defaultsOverruled(event.meetingId, event.ids);
});

// Takes back the marks the last action made, except those changed since (by a tap or a sync).
ACTIONS.undoAllPresent = function () {
  var done = allPresentDone;
  allPresentDone = null;
  if (!done) return;
  var mt = meetOf(done.meetingId);
  if (!mt || !isPlainObject(mt.att)) return;
  var removed = done.ids.filter(function (id) {
    return ownMark(mt, id) === "p";
  });
  removed.forEach(function (id) {
    delete mt.att[id];
  });
  tellMarkWatchers({ kind: "explicit", meetingId: mt.id, ids: removed });
  flushMarkSave();
  save([mt]);
  redrawMeeting(mt.id);
  toast("اترجع الحضور زي ما كان");
};
