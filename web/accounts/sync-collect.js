// Collecting what a round sends: the records that changed since they were last exchanged, found
// without hashing the whole record at every round.

import { COLLS, isPlainObject, state } from "../record/record.js";
import { baseTouchedSet, plainBaseMap } from "../record/store-base.js";
import { store, storeCatchUp } from "../record/store.js";
import { keepFirstCopy } from "./changed-fields.js";
import { addMeetingParts } from "./meeting-marks.js";
import { base, hashOf } from "./server-calls.js";
import {
  BASE_DELETED,
  ROW_HASH,
  SENT_MARKS,
  copyMarks,
  marksBase,
  marksOf,
  syncBase,
} from "./sync-base.js";
import { HASH_SLICE_MS, nextTask } from "./sync-slices.js";

// Members whose marks differ between two mark maps.
function touchedMarks(before, now) {
  var touched = [];
  var id;
  for (id in now) if (before[id] !== now[id]) touched.push(id);
  for (id in before) if (!(id in now)) touched.push(id);
  return touched;
}

// A meeting row names the marks it changes: all of them for a meeting new to the server; none for
// one exchanged before the device kept marks, which the server then merges without dropping any.
function addTouchedMarks(row, known) {
  var now = marksOf(row.data);
  var before = marksBase()[row.rid];
  if (isPlainObject(before)) row.marks = touchedMarks(before, now);
  else if (known[row.rid] === undefined || known[row.rid] === BASE_DELETED)
    row.marks = Object.keys(now);
  row[SENT_MARKS] = copyMarks(now);
}

// What collect saw at its last call, so that a call looks again only at the records that changed
// since: added, removed or replaced in a list (found by comparing references), changed in place
// (named by the store when it saved them) or whose base entry changed. Hashes are kept per record
// object until the store reports it changed.
var collected = { base: null, maps: {}, lists: {}, refs: {}, index: {}, open: {} };
var hashes = new WeakMap();

export function cachedHash(rec) {
  var h = hashes.get(rec);
  if (h === undefined) {
    h = hashOf(rec);
    hashes.set(rec, h);
  }
  return h;
}

function collectable(rec) {
  return !!(rec && typeof rec === "object" && rec.id);
}

function listIndex(list) {
  var at = new Map();
  for (var i = 0; i < list.length; i++) {
    if (!collectable(list[i])) continue;
    var key = String(list[i].id);
    var where = at.get(key);
    if (where) where.push(i);
    else at.set(key, [i]);
  }
  return at;
}

function indexAppended(index, list, from, open) {
  for (var i = from; i < list.length; i++) {
    if (!collectable(list[i])) continue;
    var key = String(list[i].id);
    var where = index.get(key);
    if (where) where.push(i);
    else index.set(key, [i]);
    open.add(key);
  }
}

// Ids to look at again in one collection since the last call; everything on a new base or map.
function idsToLook(coll, list, known, open) {
  var touchedIds = baseTouchedSet(coll);
  var refs = collected.refs[coll];
  var fresh = collected.base !== base || collected.maps[coll] !== known || !refs;
  // How much of the list is as it was: all of it (same), or all of it with records added at the
  // end (appended, as pulled rows are).
  var sameList = !fresh && collected.lists[coll] === list;
  var kept = 0;
  if (sameList)
    while (kept < refs.length && kept < list.length && list[kept] === refs[kept]) kept++;
  var same = sameList && kept === refs.length && kept === list.length;
  var appended = sameList && !same && kept === refs.length;
  if (appended) indexAppended(collected.index[coll], list, kept, open);
  else if (!same) collected.index[coll] = listIndex(list);
  if (fresh) {
    collected.index[coll].forEach(function (where, id) {
      open.add(id);
    });
    Object.keys(plainBaseMap(known)).forEach(function (id) {
      open.add(id);
    });
  } else if (!same && !appended) {
    var now = new Set(list);
    var before = new Set(refs);
    refs.forEach(function (rec) {
      if (!now.has(rec) && collectable(rec)) open.add(String(rec.id));
    });
    list.forEach(function (rec) {
      if (!before.has(rec) && collectable(rec)) open.add(String(rec.id));
    });
  }
  touchedIds.forEach(function (id) {
    open.add(String(id));
  });
  touchedIds.clear();
  collected.maps[coll] = known;
  collected.lists[coll] = list;
  if (!same) collected.refs[coll] = list.slice();
}

// Records the store saw changed since the last look lose their hashes and are looked at again.
function takeTouched() {
  storeCatchUp();
  store.touched.forEach(function (coll, rec) {
    hashes.delete(rec);
    if (collectable(rec)) openIds(coll).add(String(rec.id));
  });
  store.touched.clear();
}

// The rows still to send: every record whose hash differs from its base entry, and a deletion
// for every base entry without a record (collect keeps its long-standing name). Each meeting row
// names the marks it changes.
export function collect() {
  var rows = rowsToSend();
  withTouchedMarks(rows);
  return rows;
}

// The marks are named only for the rows that go out in a round: a first push of a large service
// collects every record in each of its rounds. Defaults and merge pointers go with them.
export function withTouchedMarks(rows) {
  var known = null;
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].coll !== "meetings") continue;
    if (!rows[i].del) {
      if (!known) known = syncBase("meetings");
      addTouchedMarks(rows[i], known);
    }
    addMeetingParts(rows[i]);
  }
  return rows;
}

export function rowsToSend() {
  takeTouched();
  var rows = [];
  for (var c = 0; c < COLLS.length; c++) {
    var coll = COLLS[c];
    var list = Array.isArray(state[coll]) ? state[coll] : [];
    var known = syncBase(coll);
    var open = openIds(coll);
    idsToLook(coll, list, known, open);
    var index = collected.index[coll];
    var changed = [];
    var deleted = [];
    open.forEach(function (id) {
      var where = index.get(id);
      var due = false;
      if (where) {
        for (var w = 0; w < where.length; w++) {
          var rec = list[where[w]];
          var h = cachedHash(rec);
          if (known[id] === h) continue;
          var row = { coll: coll, rid: rec.id, data: rec };
          row[ROW_HASH] = h;
          changed.push([where[w], row]);
          due = true;
        }
      } else if (known[id] !== undefined && known[id] !== BASE_DELETED) {
        deleted.push({ coll: coll, rid: id, del: 1 });
        due = true;
      }
      if (!due) open.delete(id);
    });
    changed.sort(function (a, b) {
      return a[0] - b[0];
    });
    for (var k = 0; k < changed.length; k++) rows.push(changed[k][1]);
    Array.prototype.push.apply(rows, deleted);
  }
  collected.base = base;
  return rows;
}

// Hashes every record once after start, in slices of a few milliseconds between other work, so
// that the first sync run of the page finds them ready; a round that comes while they are under
// way waits for them rather than hashing the rest in one go. Each slice first takes what the store
// saw changed (its first write after the move from local storage names every record), so that
// the hashes made stay valid. The slices after the first follow each other as messages, which a
// page in the background does not hold back as it does timers.
export var preparing = null; // settles once the hashing after start is done
export function prepareCollect() {
  var c = 0;
  var i = 0;
  var done = null;
  var slice = function () {
    takeTouched();
    var until = performance.now() + HASH_SLICE_MS;
    while (c < COLLS.length) {
      var list = Array.isArray(state[COLLS[c]]) ? state[COLLS[c]] : [];
      if (i >= list.length) {
        c++;
        i = 0;
        continue;
      }
      if (collectable(list[i])) {
        cachedHash(list[i]);
        keepFirstCopy(COLLS[c], list[i]);
      }
      i++;
      if (performance.now() > until) return false;
    }
    return true;
  };
  var step = function () {
    var finished = true;
    try {
      finished = slice();
    } finally {
      // A slice that fails ends the hashing: collect hashes what is left.
      if (finished) {
        preparing = null;
        if (done) done();
      }
    }
    if (finished) return;
    if (!preparing)
      preparing = new Promise(function (resolve) {
        done = resolve;
      });
    nextTask(step);
  };
  setTimeout(step, 0);
}

function openIds(coll) {
  if (!collected.open[coll]) collected.open[coll] = new Set();
  return collected.open[coll];
}
