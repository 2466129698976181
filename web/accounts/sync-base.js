// The sync base: what was last exchanged with the server. A sync base entry is the hash of a
// record as last exchanged, or a marker; a round's answer writes the entries, and collect sends
// the records whose hashes differ from theirs.

import { isPlainObject } from "../record/record.js";
import { watchBase } from "../record/store-base.js";
import { base, saveBase, setBase } from "./server-calls.js";

export var BASE_DELETED = "#"; // the deletion is known on both sides
var BASE_UNCERTAIN = "?"; // sent without an answer; it matches no hash, so the record goes again
export var BASE_RESTORED = "kept"; // put back from the stash; it matches no hash, so the record goes again

// The maps of the base are watched by the store (only changed entries are written, and collect
// looks again only at the records whose entries changed).
export function syncBase(coll) {
  if (!base || typeof base !== "object") setBase({});
  var m = base[coll];
  if (!m || typeof m !== "object") m = base[coll] = {};
  watchBase(base);
  return base[coll];
}

// Beside the record hashes, the base keeps each meeting's marks as last exchanged, so that a push
// names the members whose marks this device set, changed or removed since then, and the server
// changes only those; and the service's details as last exchanged.
export var MARKS_BASE = "_marks";
export var SERVICE_BASE = "_service";

export function marksBase() {
  if (!base || typeof base !== "object") setBase({});
  if (!isPlainObject(base[MARKS_BASE])) base[MARKS_BASE] = {};
  watchBase(base);
  return base[MARKS_BASE];
}

export function marksOf(meeting) {
  return isPlainObject(meeting && meeting.att) ? meeting.att : {};
}

export function copyMarks(marks) {
  return Object.assign({}, marks);
}

// A row carries the hash of its record and a meeting row its marks as sent under symbols, which
// stay out of the request body (and cost less than hidden properties).
export var ROW_HASH = Symbol("hash");
export var SENT_MARKS = Symbol("sentMarks");

// The maps of the base by collection, looked up once for a batch of rows.
export function baseMaps() {
  var maps = Object.create(null);
  return function (coll) {
    return maps[coll] || (maps[coll] = coll === MARKS_BASE ? marksBase() : syncBase(coll));
  };
}

export function markPushed(changes) {
  if (!changes.length) return; // nothing to record, and the base is large
  var known = baseMaps();
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    known(row.coll)[row.rid] = row.del ? BASE_DELETED : row[ROW_HASH];
    if (row.coll !== "meetings") continue;
    if (row.del) delete known(MARKS_BASE)[row.rid];
    else known(MARKS_BASE)[row.rid] = row[SENT_MARKS];
  }
  saveBase();
}

// A round without an answer may still have reached the server. A record the base does not show
// as sent gets an entry that matches no hash: it still goes out again, and if it is deleted
// before that, the deletion goes out too instead of the server's copy coming back.
export function markUncertain(changes) {
  var marked = false;
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    if (row.del) continue;
    var known = syncBase(row.coll);
    if (known[row.rid] !== undefined && known[row.rid] !== BASE_DELETED) continue;
    known[row.rid] = BASE_UNCERTAIN;
    marked = true;
  }
  if (marked) saveBase();
}
