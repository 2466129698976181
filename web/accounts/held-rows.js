// What a device does with its rows that the server refused and says it held for the leaders (each
// refused entry with `why` and `held`; an older server says neither, and its refusals keep their
// old handling). A held row that the account can no longer see leaves the device, since the
// leaders have it now; one that it still sees goes back to the server's version. A row the server
// could not hold (its list full, or the record too large) stays on the device as it is: it is not
// counted as sent, no deletion or version from the server replaces it, and it goes out again with
// the next run that is not a wait for news (a save, a start, the network or the page coming back).

import { toast } from "../format/toast-and-icons.js";
import { COLLS, isPlainObject, session, state } from "../record/record.js";
import { forgetExchanged } from "./changed-fields.js";
import { HELD_WORDS, heldName } from "./leader-lists.js";
import { rd, saveBase, wr } from "./server-calls.js";
import { BASE_DELETED, marksBase, syncBase } from "./sync-base.js";

var HELD_KEPT_KEY = "ostira_held_kept_v1";

function refusalKey(coll, rid) {
  return coll + "\n" + rid;
}

export function notedRefusals(named) {
  return (Array.isArray(named) ? named : []).filter(function (row) {
    return row && COLLS.indexOf(row.coll) >= 0 && row.rid && typeof row.held === "boolean";
  });
}

function keptKeys() {
  var kept = rd(HELD_KEPT_KEY, null);
  var owner = session ? session.accountId : "";
  return isPlainObject(kept) && kept.owner === owner && isPlainObject(kept.keys)
    ? kept
    : { owner: owner, keys: {} };
}

// Takes the answer's word on each refused row of a round (a row it took is no longer kept) and
// yields the keys of the rows kept on the device, null when there are none.
export function keptRefusals(named, pushed) {
  var kept = keptKeys();
  var before = Object.keys(kept.keys).length;
  var noted = Object.create(null);
  notedRefusals(named).forEach(function (row) {
    noted[refusalKey(row.coll, String(row.rid))] = row;
  });
  pushed.forEach(function (row) {
    var key = refusalKey(row.coll, String(row.rid));
    if (noted[key] && !noted[key].held) kept.keys[key] = 1;
    else delete kept.keys[key];
  });
  var after = Object.keys(kept.keys).length;
  if (after || before) wr(HELD_KEPT_KEY, after ? kept : null);
  return after ? kept.keys : null;
}

export function withoutKept(rows, kept) {
  if (!kept) return rows;
  return rows.filter(function (row) {
    return !kept[refusalKey(row.coll, String(row.rid))];
  });
}

// A wait for news sends none of the kept rows: the server would only turn them away again.
export function keptRowsWait(rows, run) {
  if (!run.live) return rows;
  var kept = keptKeys().keys;
  return Object.keys(kept).length ? withoutKept(rows, kept) : rows;
}

function answeredVersions(rows) {
  var back = Object.create(null);
  (Array.isArray(rows) ? rows : []).forEach(function (row) {
    if (row && row.data) back[refusalKey(row.coll, String(row.rid))] = 1;
  });
  return back;
}

// The held rows that the answer brings no version of: outside the account's reach, they leave
// the device. Yields how many records went.
export function letGoHeld(named, rows) {
  var back = answeredVersions(rows);
  var gone = 0;
  notedRefusals(named).forEach(function (row) {
    var rid = String(row.rid);
    if (!row.held || back[refusalKey(row.coll, rid)]) return;
    var list = Array.isArray(state[row.coll]) ? state[row.coll] : [];
    var kept = list.filter(function (rec) {
      return !(rec && String(rec.id) === rid);
    });
    if (kept.length === list.length) return;
    state[row.coll] = kept;
    var known = syncBase(row.coll);
    // Gone from both sides as far as this device goes: no deletion of it is sent.
    if (known[rid] !== undefined) known[rid] = BASE_DELETED;
    if (row.coll === "meetings") delete marksBase()[rid];
    forgetExchanged(row.coll, rid);
    gone++;
  });
  if (gone) saveBase();
  return gone;
}

// What the user is told, in one sentence: the first record by name, why, and how many more.
var REFUSAL_REASONS = {
  outside: "لأنه مبقاش في فصولك",
  role: "لأن حسابك مش مسموح له بكده",
  full: "لأن قايمة المراجعة عند الأمين مليانة",
  large: "لأنه أكبر من إنه يتبعت للأمين",
};

function refusedRecordName(row) {
  var rid = String(row.rid);
  var list = Array.isArray(state[row.coll]) ? state[row.coll] : [];
  var rec = list.find(function (r) {
    return r && String(r.id) === rid;
  });
  var name = rec ? heldName({ coll: row.coll, data: rec }) : "";
  return "ال" + HELD_WORDS[row.coll] + (name ? " «" + name + "»" : "");
}

function refusalSentence(named) {
  var noted = notedRefusals(named);
  if (!noted.length) return null;
  var first = noted[0];
  var what = refusedRecordName(first);
  var edit = first.kind === "edit";
  var reason = REFUSAL_REASONS[first.why] || REFUSAL_REASONS.role;
  var text = first.held
    ? (edit ? "تعديلك على " + what : what) + " اتبعت للأمين يراجعه، " + reason
    : (edit ? "تعديلك على " + what : what) + " فضل على الجهاز بس، " + reason;
  if (noted.length > 1) text += " (ومعاه " + (noted.length - 1) + " كمان)";
  return text;
}

// Each refusal is told once per page life; a row sent again and refused the same way is not.
var toldRefusals = new Set();
export function tellRefusals(named) {
  var fresh = notedRefusals(named).filter(function (row) {
    var key = refusalKey(row.coll, String(row.rid)) + "\n" + row.why + "\n" + row.held;
    if (toldRefusals.has(key)) return false;
    toldRefusals.add(key);
    return true;
  });
  if (!fresh.length) return true;
  var text = refusalSentence(fresh);
  setTimeout(function () {
    toast(text, true);
  }, 400);
  return true;
}
