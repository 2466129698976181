// Which buckets of the record a save writes: each record keeps the bucket it was first written to,
// new records fill the last bucket in order, and a list change marks only the buckets it touches.

import { COLLS, state } from "./record.js";
import {
  BUCKET_TEXT_MOST,
  bucketKey,
  byOrder,
  isNotRecord,
  store,
  storeValueText,
} from "./store.js";
import { storedPair } from "./stored-marks.js";

// A bucket takes new records until it holds this many, or this many characters.
var RECORDS_PER_BUCKET = 512;

// A record's bucket goes by its id (ids never change, and a pulled record comes as a new object);
// one placed without an id by the object itself; a value that is not a record lives in bucket 0.
export function placeOf(t, rec) {
  if (isNotRecord(rec)) return 0;
  var b = t.objects.get(rec);
  if (b === undefined && rec.id !== undefined && rec.id !== null) b = t.places.get(String(rec.id));
  return b === undefined ? -1 : b;
}

export function setPlace(t, rec, b) {
  if (rec.id !== undefined && rec.id !== null) t.places.set(String(rec.id), b);
  else t.objects.set(rec, b);
}

// Marks the bucket of `rec` for writing (it is one of the bucket's records), or the record as
// waiting for a bucket.
export function dirtyPlace(t, rec, dirty) {
  var b = placeOf(t, rec);
  if (isNotRecord(rec)) t.odd = true;
  if (b >= 0) {
    dirty.add(b);
    if (!isNotRecord(rec)) bucketMembers(t, b).add(rec);
  } else {
    t.unplaced = true;
    t.fresh.push(rec);
  }
}

// A record gone from the list leaves its bucket, which is written again.
export function dropPlace(t, rec, dirty) {
  var b = placeOf(t, rec);
  if (b < 0) return;
  dirty.add(b);
  if (!isNotRecord(rec)) bucketMembers(t, b).delete(rec);
}

export function bucketMembers(t, b) {
  return t.members[b] || (t.members[b] = new Set());
}

// The records read from the store are in the buckets they were read from (built at the first
// write, so that a start does not pay for it). A store filled by hash is placed afresh.
export function knownPlaces(t) {
  if (t.places) return;
  t.places = new Map();
  t.objects = new WeakMap();
  t.members = [];
  t.orderOf = new WeakMap();
  var refs = t.refs;
  for (var r = 0; r < refs.length; r++) {
    if (isNotRecord(refs[r]) || t.orderOf.has(refs[r])) t.odd = true;
    else t.orderOf.set(refs[r], t.orders[r]);
  }
  var loaded = t.loaded || [];
  t.loaded = null;
  if (store.renewing && loaded.length) {
    t.renewFrom = loaded.length;
    t.unplaced = true;
    t.scanOnce = true;
    return;
  }
  for (var n = 0; n < loaded.length; n++) {
    var pairs = loaded[n];
    for (var i = 0; i < pairs.length; i++)
      if (!isNotRecord(pairs[i][1])) setPlace(t, pairs[i][1], n);
  }
  t.buckets = loaded.length;
  // A bucket's members are the list's own records.
  for (var k = 0; k < refs.length; k++) {
    if (isNotRecord(refs[k])) continue;
    var b = placeOf(t, refs[k]);
    if (b >= 0) bucketMembers(t, b).add(refs[k]);
    else {
      t.unplaced = true;
      t.fresh.push(refs[k]);
    }
  }
  t.tail = Math.max(0, t.buckets - 1);
  t.tailCount = loaded.length ? loaded[t.tail].length : 0;
  var tailText = storeValueText(bucketKey("state", t.coll, t.tail));
  t.tailText = typeof tailText === "string" ? tailText.length : 0;
}

export function listTrack(coll) {
  var t = store.lists[coll];
  if (!t)
    t = store.lists[coll] = {
      coll: coll,
      list: null,
      refs: [],
      orders: [],
      loaded: null, // the buckets' pairs as read, until the places are known
      places: null, // id -> bucket
      objects: null, // record without an id -> bucket
      members: null, // bucket -> Set of its records
      orderOf: null, // record -> its order number
      unplaced: false, // the list holds records in no bucket yet
      fresh: [], // those records, in the list's order
      odd: false, // the list holds values that are not records, or a record twice: buckets are found by going through the list
      scanOnce: false, // the next write goes through the list (a store filled by hash is placed afresh)
      buckets: 0,
      tail: 0, // the bucket that takes new records, holding tailCount of them in tailText characters
      tailCount: 0,
      tailText: 0,
      renewFrom: 0, // buckets of the store filled by hash, all written again or emptied
    };
  return t;
}

// New order numbers for the records that have none, or whose number no longer follows the one
// before; the buckets of every record added, moved or gone get rewritten. `t.orders` holds the
// order number of each entry of `t.refs`, the list as last written.
export function orderChanges(coll, list, t, dirty) {
  var refs = t.refs;
  var same = t.list === list && refs.length === list.length;
  for (var i = 0; same && i < list.length; i++) if (list[i] !== refs[i]) same = false;
  if (same) return;
  if (appendedOnly(coll, list, t, dirty)) return;
  var known = new Map();
  for (var r = 0; r < refs.length; r++) if (!isNotRecord(refs[r])) known.set(refs[r], t.orders[r]);
  var now = new Set(list);
  for (var g = 0; g < refs.length; g++) {
    if (now.has(refs[g])) continue;
    dropPlace(t, refs[g], dirty);
    if (!isNotRecord(refs[g])) store.touched.set(refs[g], coll);
  }
  var orders = new Array(list.length);
  var kept = new Array(list.length);
  var last = -Infinity;
  var seen = new Set();
  for (var k = 0; k < list.length; k++) {
    var rec = list[k];
    var order = isNotRecord(rec) ? undefined : known.get(rec);
    if (order !== undefined && order > last && !seen.has(rec)) {
      kept[k] = true;
      orders[k] = last = order;
    }
    if (isNotRecord(rec) || seen.has(rec)) t.odd = true;
    else seen.add(rec);
  }
  var ok = true;
  var start = 0;
  while (start < list.length && ok) {
    if (kept[start]) {
      start++;
      continue;
    }
    var end = start;
    while (end < list.length && !kept[end]) end++;
    var low = start > 0 ? orders[start - 1] : -Infinity;
    var high = end < list.length ? orders[end] : Infinity;
    for (var j = start; j < end; j++) {
      var step = j - start + 1;
      var value;
      if (high === Infinity) value = (low === -Infinity ? 0 : Math.floor(low)) + step;
      else if (low === -Infinity) value = high - (end - start) - 1 + step;
      else value = low + ((high - low) * step) / (end - start + 1);
      if (!(value > (j > 0 ? orders[j - 1] : -Infinity)) || !(value < high)) ok = false;
      orders[j] = value;
      if (!isNotRecord(list[j])) store.touched.set(list[j], coll);
      dirtyPlace(t, list[j], dirty);
    }
    start = end;
  }
  if (!ok) {
    // Numbers ran too close together: number the list afresh.
    for (var n = 0; n < list.length; n++) orders[n] = n;
    for (var b = 0; b < t.buckets; b++) dirty.add(b);
  }
  for (var o = 0; o < list.length; o++)
    if (!isNotRecord(list[o])) t.orderOf.set(list[o], orders[o]);
  t.list = list;
  t.refs = list.slice();
  t.orders = orders;
}

// The common change: records added at the end of the list and nothing else.
export function appendedOnly(coll, list, t, dirty) {
  var refs = t.refs;
  if (t.list !== list || list.length <= refs.length) return false;
  for (var i = 0; i < refs.length; i++) if (list[i] !== refs[i]) return false;
  var from = refs.length;
  var last = from ? t.orders[from - 1] : 0;
  for (var j = from; j < list.length; j++) {
    var order = Math.floor(last) + (j - from + 1);
    t.orders.push(order);
    if (!isNotRecord(list[j])) {
      if (t.orderOf.has(list[j])) t.odd = true;
      t.orderOf.set(list[j], order);
      store.touched.set(list[j], coll);
    }
    dirtyPlace(t, list[j], dirty);
    // The copy grows with the list rather than being made again (a first sync appends often).
    refs.push(list[j]);
  }
  return true;
}

// Record -> [order, text] of the pair last written for it. A bucket is the texts of its records'
// pairs, so a bucket written again because of one record writes the others' texts as they were:
// a save names what it changed in place (those are written afresh), and a save that names
// nothing writes every record afresh.
export var pairTexts = new WeakMap();

export function pairText(order, rec, fresh) {
  if (isNotRecord(rec)) return JSON.stringify([order, rec]);
  var kept = fresh ? null : pairTexts.get(rec);
  if (kept && kept[0] === order) return kept[1];
  var text = JSON.stringify(storedPair(order, rec));
  pairTexts.set(rec, [order, text]);
  return text;
}

export function collectionWrites(coll, list, t, dirty, compare, fresh) {
  if (!dirty.size && !t.unplaced) return;
  if (!t.buckets && list.length) t.buckets = 1;
  var parts =
    t.odd || t.scanOnce ? bucketsByScan(list, t, dirty, fresh) : bucketsByMembers(t, dirty, fresh);
  t.scanOnce = false;
  t.fresh = [];
  t.unplaced = false;
  if (store.layout["state/" + coll] !== t.buckets) {
    store.layout["state/" + coll] = t.buckets;
    store.pending.set("layout", JSON.stringify(store.layout));
  }
  parts.forEach(function (members, b) {
    var key = bucketKey("state", coll, b);
    var text =
      "[" +
      members
        .map(function (m) {
          return pairText(m[0], m[1], fresh);
        })
        .join(",") +
      "]";
    if (b === t.tail) {
      t.tailCount = members.length;
      t.tailText = text.length;
    }
    if (compare && storeValueText(key) === text) return;
    if (compare)
      members.forEach(function (m) {
        if (!isNotRecord(m[1])) store.touched.set(m[1], coll);
      });
    store.pending.set(key, text);
  });
  // The buckets of a store filled by hash that the records in order did not need.
  for (var gone = t.buckets; gone < t.renewFrom; gone++) {
    var old = bucketKey("state", coll, gone);
    if (storeValueText(old) !== null) store.pending.set(old, null);
  }
  t.renewFrom = 0;
}

// The records of each bucket to write, as [order, record] in order, from the buckets' members;
// the records waiting for a bucket get one first.
export function bucketsByMembers(t, dirty, fresh) {
  var chosen = new Set();
  dirty.forEach(function (b) {
    if (b < t.buckets) chosen.add(b);
  });
  if (t.unplaced) chosen.add(t.tail);
  for (var i = 0; i < t.fresh.length; i++) {
    var rec = t.fresh[i];
    if (placeOf(t, rec) >= 0) continue;
    var order = t.orderOf.get(rec);
    var b = newPlace(t, rec, pairText(order, rec, fresh).length);
    bucketMembers(t, b).add(rec);
    chosen.add(b);
  }
  var parts = new Map();
  chosen.forEach(function (b) {
    var pairs = [];
    bucketMembers(t, b).forEach(function (rec) {
      pairs.push([t.orderOf.get(rec), rec]);
    });
    pairs.sort(byOrder);
    parts.set(b, pairs);
  });
  return parts;
}

// The same found by going through the whole list, for a list that holds values other than
// records or a record twice; the buckets' members are found again on the way.
export function bucketsByScan(list, t, dirty, fresh) {
  var parts = new Map();
  dirty.forEach(function (b) {
    if (b < t.buckets) parts.set(b, []);
  });
  // The last bucket is written again whole when records join it.
  if (t.unplaced && !parts.has(t.tail)) parts.set(t.tail, []);
  t.members = [];
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    var b = placeOf(t, rec);
    if (b < 0) {
      b = newPlace(t, rec, pairText(t.orders[i], rec, fresh).length);
      if (!parts.has(b)) parts.set(b, []);
    }
    if (!isNotRecord(rec)) bucketMembers(t, b).add(rec);
    var part = parts.get(b);
    if (part) part.push([t.orders[i], rec]);
  }
  return parts;
}

// The bucket of a record new to the store: the last one while it has room, else a new one.
export function newPlace(t, rec, size) {
  if (t.tailCount && (t.tailCount >= RECORDS_PER_BUCKET || t.tailText + size > BUCKET_TEXT_MOST)) {
    t.tail = t.buckets++;
    t.tailCount = 0;
    t.tailText = 0;
  }
  t.tailCount++;
  t.tailText += size + 1;
  setPlace(t, rec, t.tail);
  return t.tail;
}

export function recordWrites() {
  if (!store.recordDirty) return;
  store.recordDirty = false;
  var whole = store.wholeCheck || store.lastState !== state;
  var named = store.named;
  store.wholeCheck = false;
  store.named = [];
  store.lastState = state;
  var head = {};
  Object.keys(state).forEach(function (field) {
    if (COLLS.indexOf(field) < 0) head[field] = state[field];
  });
  var headText = JSON.stringify(head);
  if (storeValueText("state") !== headText) store.pending.set("state", headText);
  COLLS.forEach(function (coll) {
    var list = Array.isArray(state[coll]) ? state[coll] : [];
    var t = listTrack(coll);
    var dirty = new Set();
    knownPlaces(t);
    orderChanges(coll, list, t, dirty);
    if (whole) for (var b = 0; b < t.buckets; b++) dirty.add(b);
    else {
      // A named record belongs to the list that holds it; many names look it up in a set.
      var holds = named.length > 8 ? new Set(list) : null;
      named.forEach(function (rec) {
        if (isNotRecord(rec) || !(holds ? holds.has(rec) : list.indexOf(rec) >= 0)) return;
        pairTexts.delete(rec);
        store.touched.set(rec, coll);
        dirtyPlace(t, rec, dirty);
      });
    }
    collectionWrites(coll, list, t, dirty, whole, whole);
  });
}
