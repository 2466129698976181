// Taking in what a round pulled: the server's records into the device's lists and the base.

import { COLLS, state } from "../record/record.js";
import { hashOf, saveBase } from "./server-calls.js";
import { settleRestored } from "./shared-restore.js";
import { BASE_DELETED, MARKS_BASE, baseMaps, copyMarks, marksOf } from "./sync-base.js";
import { cachedHash } from "./sync-collect.js";
import { inSlices } from "./sync-slices.js";

// Positions of the records of one list by id, built once per batch of pulled rows.
function indexById(list) {
  var at = new Map();
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    if (!rec || rec.id === undefined || rec.id === null) continue;
    var key = String(rec.id);
    var where = at.get(key);
    if (where) where.push(i);
    else at.set(key, [i]);
  }
  return at;
}

var FEW_ROWS = 16;
function positionsOf(list, rid) {
  var at = [];
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    if (rec && rec.id !== undefined && rec.id !== null && String(rec.id) === rid) at.push(i);
  }
  return at;
}

// `undo` names records whose local change the server refused: its version replaces them even
// over unsent edits. `kept` names refused records the server could not hold: they stay as they
// are: no deletion of them is taken.
export function applyRemote(rows, undo, kept) {
  if (!Array.isArray(rows) || !rows.length) return 0;
  var count = 0;
  var donationsTouched = false;
  var index = Object.create(null);
  var removed = Object.create(null);
  var gone = {};
  var maps = baseMaps();
  // A few rows (the everyday round) find their records without an index of the whole list.
  var few = rows.length <= FEW_ROWS;
  for (var r = 0; r < rows.length; r++) {
    var row = rows[r];
    if (!row || COLLS.indexOf(row.coll) < 0) continue;
    var coll = row.coll;
    if (!Array.isArray(state[coll])) state[coll] = [];
    var list = state[coll];
    var rid = String(row.rid);
    if (!few && !index[coll]) index[coll] = indexById(list);
    var where = few ? positionsOf(list, rid) : index[coll].get(rid);
    var pos = where && where.length ? where[0] : -1;
    var known = maps(coll);
    settleRestored(coll, rid);
    if (row.del) {
      if (kept && kept[coll + "\n" + rid]) continue;
      if (pos >= 0) {
        // Removed at the end of the batch, so the positions held in the index stay valid.
        list[pos] = gone;
        where.shift();
        removed[coll] = true;
        count++;
      }
      known[rid] = BASE_DELETED;
      if (coll === "meetings") delete maps(MARKS_BASE)[rid];
      continue;
    }
    var data = row.data;
    if (!data || typeof data !== "object" || Array.isArray(data)) continue;
    var remoteHash = cachedHash(data);
    if (pos < 0) {
      list.push(data);
      if (where) where.push(list.length - 1);
      else if (!few) index[coll].set(rid, [list.length - 1]);
      known[rid] = remoteHash;
      if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
      count++;
      if (coll === "donations") donationsTouched = true;
      continue;
    }
    var localHash = hashOf(list[pos]);
    if (localHash === remoteHash) {
      known[rid] = remoteHash;
      if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
      continue;
    }
    // Unsent local edits win and go out next round, unless the server refused them.
    if (known[rid] !== localHash && !(undo && undo[coll + "\n" + rid])) continue;
    list[pos] = data;
    known[rid] = remoteHash;
    if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
    count++;
    if (coll === "donations") donationsTouched = true;
  }
  for (var name in removed) {
    var kept = state[name];
    var w = 0;
    for (var k = 0; k < kept.length; k++) if (kept[k] !== gone) kept[w++] = kept[k];
    kept.length = w;
  }
  if (donationsTouched) bumpReceipt();
  saveBase();
  return count;
}

// The device's own counter goes above the numbers its donations carry, as the server's does:
// a number more than a million above their count was never given out, and counting it could
// carry the counter past the numbers that += 1 still moves on.
// The number after the first "R-" that digits follow, as /R-(\d+)/ finds it; -1 without one. A
// pulled round of a large service passes every donation here: no expression is run per record.
function receiptNumber(no) {
  var text = typeof no === "string" ? no : no === undefined || no === null ? "" : String(no);
  for (var at = text.indexOf("R-"); at >= 0; at = text.indexOf("R-", at + 1)) {
    var n = 0;
    var digits = 0;
    for (var i = at + 2; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 48 || c > 57) break;
      n = n * 10 + (c - 48);
      digits++;
    }
    if (digits) return n;
  }
  return -1;
}

export function bumpReceipt() {
  var top = 0;
  var list = Array.isArray(state.donations) ? state.donations : [];
  var bound = list.length + 1000000;
  for (var i = 0; i < list.length; i++) {
    var d = list[i];
    if (!d) continue;
    var n = receiptNumber(d.no);
    if (n > top && n <= bound) top = n;
  }
  if (!state.seq || typeof state.seq !== "object") state.seq = { receipt: 1 };
  var next =
    typeof state.seq.receipt === "number" && isFinite(state.seq.receipt) ? state.seq.receipt : 1;
  if (top + 1 > next) state.seq.receipt = top + 1;
}

// The records of a large answer are hashed, and its meetings' marks copied for the base, a few at
// a time before the answer is taken in (they are the answer's own objects until then).
var MANY_PULLED = 100;
var marksCopies = new WeakMap();

// A pulled meeting's marks as the base keeps them: a copy, made beforehand or now.
function pulledMarks(data) {
  var copy = marksCopies.get(data);
  if (copy === undefined) return copyMarks(marksOf(data));
  marksCopies.delete(data);
  return copy;
}
export function hashedPulled(ans) {
  var rows = ans && Array.isArray(ans.changes) ? ans.changes : [];
  if (rows.length <= MANY_PULLED) return ans;
  return inSlices(rows.length, function (i) {
    var data = rows[i] && rows[i].data;
    if (!data || typeof data !== "object" || Array.isArray(data)) return;
    cachedHash(data);
    if (rows[i].coll === "meetings") marksCopies.set(data, copyMarks(marksOf(data)));
  }).then(function () {
    return ans;
  });
}
