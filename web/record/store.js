import { emit } from "./hooks.js";
import { COLLS, state } from "./record.js";
import { storageCheck } from "./storage-space.js";
import { baseWrites, readBaseParts } from "./store-base.js";
import { NEWER_APP_TEXT } from "./store-writers.js";
import { hasWholeMarks, pairRecord, storedPair } from "./stored-marks.js";

/* The device's store: one IndexedDB database whose values are JSON texts under text keys.

   - "state": the record's fields other than the seven collections (church, settings, seq, v and
     whatever else it carries).
   - "state/<collection>/<n>": one bucket of a collection, a list of [order, record] pairs (a
     meeting's marks apart, see stored-marks.js). A record stays in the bucket it was first written
     to; records new to the store fill the last bucket, in the list's order, and then a new one, so
     that records pulled or added together are written together (a first sync appends bucket after
     bucket). A change rewrites only the buckets of the records it touched; the order numbers give
     the list back in its order.
   - "base", "base/<part>/<n>": the sync base the same way, its maps of hashes (and of marks as last
     exchanged) cut into buckets, each key staying in the bucket it was first written to.
   - "layout": how many buckets each collection and base part has, and "kind": "order" once the
     buckets are filled in that way. Buckets of a store written before (by a hash of the id, so that
     every page of a first sync touched nearly every bucket) read the same and are written again
     once, in order (the database's version 3 keeps an app from before out of the moved store).
   - any other local-storage key of the app under its own name ("ostira_cfg_v3" and the others).

   Writes are gathered during a task and go out together in one transaction at its end, so a
   sync round's record, base and configuration are stored together or not at all. A write that
   fails leaves everything it carried in memory and waiting: the next save writes it again. */

// The page frame (site/index.html) opens the database ("torvane") and reads the same keys.
export var STORE_OBJECTS = "s";
// In local storage once every key has moved into the store: local-storage values of the app's
// keys written after that (by an older version of the app) are left alone.
export var STORE_MARKER = "ostira_store_v1";
export var KEY_PREFIX = "ostira_";
export var BASE_STORE_KEY = "ostira_sync_base_v1";
var SAVE_FAILED_TEXT = "تعذر الحفظ — مساحة الجهاز ممتلئة";
// A bucket takes new records until it holds this many, or this many characters.
var RECORDS_PER_BUCKET = 512;
export var BASE_ENTRIES_PER_BUCKET = 512;
export var MARKS_PER_BUCKET = 64;
export var BUCKET_TEXT_MOST = 262144;
export var BY_ORDER = "order";

export var store = {
  db: null,
  failing: false, // the last write failed and none has succeeded since
  readOnly: false, // a newer version of the app wrote the store: this one writes nothing
  texts: new Map(), // what the store holds, as last read or written
  pending: new Map(), // key -> text, or null to delete; waiting for the next transaction
  flushQueued: false,
  wholeCheck: false, // the next flush compares every bucket (a save that named nothing)
  named: [], // records a save named as changed in place
  recordDirty: false, // a save asked for the record to be written
  writing: 0, // transactions under way
  inflight: [], // their batches, oldest first
  idleWaiters: [],
  afterWrite: [], // called once after the next confirmed write
  layout: {},
  lists: {}, // collection -> { list, refs, buckets }
  lastState: null,
  baseRead: null, // the base as read, until the accounts layer takes it
  baseOf: null, // gives the accounts layer's base
  baseSeen: null,
  baseParts: {}, // part -> { target, proxy, dirty: Set }
  touched: new Map(), // record -> collection: records changed, for the sync engine
  baseTouched: {}, // collection -> Set of ids whose base entry changed, for the sync engine
  baseState: "none", // "pending" while the base's buckets are being read after the first screen
  basePlaceholder: null,
  baseWaiters: [],
  recordOk: false,
  renewing: false, // the store's buckets were filled by hash: everything is written again in order
  wholeMarks: [], // records read with their marks inside, as written before the marks were apart
};

export function textHash(text) {
  var h = 5381;
  for (var i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h;
}

// A record's bucket goes by its id (ids never change, and a pulled record comes as a new object);
// one placed without an id by the object itself; a value that is not a record lives in bucket 0.
function placeOf(t, rec) {
  if (isNotRecord(rec)) return 0;
  var b = t.objects.get(rec);
  if (b === undefined && rec.id !== undefined && rec.id !== null) b = t.places.get(String(rec.id));
  return b === undefined ? -1 : b;
}

function setPlace(t, rec, b) {
  if (rec.id !== undefined && rec.id !== null) t.places.set(String(rec.id), b);
  else t.objects.set(rec, b);
}

// Marks the bucket of `rec` for writing (it is one of the bucket's records), or the record as
// waiting for a bucket.
function dirtyPlace(t, rec, dirty) {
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
function dropPlace(t, rec, dirty) {
  var b = placeOf(t, rec);
  if (b < 0) return;
  dirty.add(b);
  if (!isNotRecord(rec)) bucketMembers(t, b).delete(rec);
}

function bucketMembers(t, b) {
  return t.members[b] || (t.members[b] = new Set());
}

// The records read from the store are in the buckets they were read from (built at the first
// write, so that a start does not pay for it). A store filled by hash is placed afresh.
function knownPlaces(t) {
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

export function bucketKey(prefix, part, n) {
  return prefix + "/" + part + "/" + n;
}

// ---- Reading ----

// The page frame (index.html) starts reading the store before this script loads
// (`storeEarly`): everything but the sync base's buckets. load() takes the answer, or waits for it.
export function openStore(done) {
  var early = typeof storeEarly === "object" && storeEarly ? storeEarly : null;
  if (!early) {
    done(null);
    return;
  }
  var take = function () {
    store.db = early.db;
    if (early.texts) store.texts = early.texts;
    store.parsedEarly = early.parsed;
    done(early.db ? early.texts : null);
  };
  if (early.done) take();
  else early.waiting = take;
}

// Bucket n of the answer is bucket n of the store (an empty one where the store has none).
export function parsedBuckets(texts, prefix, part) {
  var out = [];
  var count = store.layout[prefix + "/" + part] || 0;
  var early = store.parsedEarly;
  for (var n = 0; n < count; n++) {
    var key = bucketKey(prefix, part, n);
    if (early && early.has(key)) {
      out.push(early.get(key));
      continue;
    }
    var text = texts.get(key);
    out.push(typeof text === "string" ? JSON.parse(text) : prefix === "state" ? [] : {});
  }
  return out;
}

function byOrder(a, b) {
  return a[0] - b[0];
}

// The pairs of every bucket in one list by order. Each bucket is written in order, so the buckets
// are merged two at a time rather than sorted as one.
function inOrder(buckets) {
  var runs = buckets.map(function (pairs) {
    for (var i = 1; i < pairs.length; i++)
      if (!(pairs[i - 1][0] <= pairs[i][0])) return pairs.slice().sort(byOrder);
    return pairs;
  });
  if (!runs.length) return [];
  while (runs.length > 1) {
    var next = [];
    for (var r = 0; r < runs.length; r += 2)
      next.push(r + 1 < runs.length ? mergedRuns(runs[r], runs[r + 1]) : runs[r]);
    runs = next;
  }
  return runs[0];
}

function mergedRuns(a, b) {
  var out = new Array(a.length + b.length);
  var i = 0,
    j = 0,
    k = 0;
  while (i < a.length && j < b.length) out[k++] = b[j][0] < a[i][0] ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

// The record as the store holds it, or null when it holds none.
function storedRecord(texts) {
  var head = texts.get("state");
  if (typeof head !== "string") return null;
  var record = JSON.parse(head);
  COLLS.forEach(function (coll) {
    var buckets = parsedBuckets(texts, "state", coll);
    var pairs = inOrder(buckets);
    var list = new Array(pairs.length);
    var orders = new Array(pairs.length);
    for (var i = 0; i < pairs.length; i++) {
      list[i] = pairRecord(pairs[i]);
      orders[i] = pairs[i][0];
      if (pairs[i].length === 2 && hasWholeMarks(list[i])) store.wholeMarks.push(list[i]);
    }
    record[coll] = list;
    var t = listTrack(coll);
    t.loadedOrders = orders;
    t.loaded = buckets.map(function (pairs) {
      return Array.isArray(pairs) ? pairs : [];
    });
  });
  return record;
}

// The record's part of the store is forgotten (the one-time reset).
export function dropStoredRecord() {
  store.texts.forEach(function (text, key) {
    if (key === "state" || key.indexOf("state/") === 0) store.pending.set(key, null);
  });
}

// Reads the record and base that the store holds; from then on a save writes only what changed.
export function recordFromStore() {
  var texts = store.texts;
  store.layout = JSON.parse(texts.get("layout") || "{}");
  var held = texts.has("state") || texts.has("base");
  store.renewing = held && store.layout.kind !== BY_ORDER && !store.readOnly;
  if (texts.has("base")) {
    store.basePlaceholder = {};
    readBaseParts();
  }
  if (store.pending.get("state") === null) return null; // the one-time reset just ran
  var record = storedRecord(texts);
  store.parsedEarly = null;
  if (store.renewing && record) {
    store.recordDirty = true;
    queueFlush();
  }
  return record;
}

// After loading from the store: the lists as loaded are what it holds.
export function trackLoaded(record) {
  if (!record) return;
  store.lastState = state;
  COLLS.forEach(function (coll) {
    var t = listTrack(coll);
    t.list = state[coll];
    t.refs = state[coll].slice();
    t.orders = t.loadedOrders || [];
    t.loadedOrders = null;
  });
}

// ---- Values of the accounts layer (rd and wr) ----

export function storeValueText(key) {
  if (store.pending.has(key)) return store.pending.get(key);
  // A value on its way to the store reads as written.
  for (var i = store.inflight.length - 1; i >= 0; i--)
    if (store.inflight[i].has(key)) return store.inflight[i].get(key);
  var text = store.texts.get(key);
  return typeof text === "string" ? text : null;
}

export function storeSetValue(key, text) {
  store.pending.set(key, text);
  queueFlush();
}

// ---- Finding what changed ----

export function queueFlush() {
  if (store.flushQueued) return;
  store.flushQueued = true;
  queueMicrotask(flushStore);
}

// A save names the records it changed in place, or nothing (then every bucket is compared).
export function storeSave(changed) {
  store.recordDirty = true;
  if (Array.isArray(changed)) Array.prototype.push.apply(store.named, changed);
  else store.wholeCheck = true;
  queueFlush();
  if (store.readOnly) {
    emit("message", NEWER_APP_TEXT, true);
    return false;
  }
  if (!store.db) {
    emit("message", SAVE_FAILED_TEXT, true);
    return false;
  }
  return true;
}

function listTrack(coll) {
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
function orderChanges(coll, list, t, dirty) {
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
function appendedOnly(coll, list, t, dirty) {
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

export function isNotRecord(value) {
  return !value || typeof value !== "object";
}

// Record -> [order, text] of the pair last written for it. A bucket is the texts of its records'
// pairs, so a bucket written again because of one record writes the others' texts as they were:
// a save names what it changed in place (those are written afresh), and a save that names
// nothing writes every record afresh.
var pairTexts = new WeakMap();
function pairText(order, rec, fresh) {
  if (isNotRecord(rec)) return JSON.stringify([order, rec]);
  var kept = fresh ? null : pairTexts.get(rec);
  if (kept && kept[0] === order) return kept[1];
  var text = JSON.stringify(storedPair(order, rec));
  pairTexts.set(rec, [order, text]);
  return text;
}

function collectionWrites(coll, list, t, dirty, compare, fresh) {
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
function bucketsByMembers(t, dirty, fresh) {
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
function bucketsByScan(list, t, dirty, fresh) {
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
function newPlace(t, rec, size) {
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

function recordWrites() {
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

// ---- Writing ----

// A save asked for in this task is written now, so that what the sync engine reads next is seen.
export function storeCatchUp() {
  if (store.flushQueued) flushStore();
}

export function flushStore() {
  store.flushQueued = false;
  if (!store.db || store.readOnly) return;
  try {
    recordWrites();
    baseWrites();
  } catch (e) {
    storeFailed(e);
    return;
  }
  // The layout is marked as in order with the first write, once the base is read (a store filled
  // by hash has both its record and its base written again by then).
  if (store.pending.size && store.layout.kind !== BY_ORDER && store.baseState !== "pending") {
    store.layout.kind = BY_ORDER;
    store.pending.set("layout", JSON.stringify(store.layout));
  }
  if (!store.pending.size) {
    settleIdle();
    return;
  }
  var batch = store.pending;
  store.pending = new Map();
  var tx;
  try {
    tx = store.db.transaction(STORE_OBJECTS, "readwrite");
    var objects = tx.objectStore(STORE_OBJECTS);
    batch.forEach(function (text, key) {
      if (text === null) objects.delete(key);
      else objects.put(text, key);
    });
    // Committed now rather than when this task ends: a window closed right after a mark would
    // otherwise take the uncommitted write with it.
    if (typeof tx.commit === "function") tx.commit();
  } catch (e) {
    giveBack(batch);
    storeFailed(e);
    return;
  }
  store.writing++;
  store.inflight.push(batch);
  var landed = function () {
    store.writing--;
    store.inflight.splice(store.inflight.indexOf(batch), 1);
  };
  tx.oncomplete = function () {
    landed();
    batch.forEach(function (text, key) {
      if (text === null) store.texts.delete(key);
      else store.texts.set(key, text);
    });
    var wasFailing = store.failing;
    store.failing = false;
    var after = store.afterWrite;
    store.afterWrite = [];
    after.forEach(function (fn) {
      try {
        fn();
      } catch (e) {
        /* a follow-up step never undoes the write */
      }
    });
    if (wasFailing && store.pending.size) queueFlush();
    storageCheck();
    settleIdle();
  };
  tx.onabort = function () {
    landed();
    giveBack(batch);
    storeFailed(tx.error);
    settleIdle();
  };
}

// A batch that did not reach the store waits again, behind anything written since.
function giveBack(batch) {
  batch.forEach(function (text, key) {
    if (!store.pending.has(key)) store.pending.set(key, text);
  });
}

function storeFailed() {
  store.failing = true;
  emit("message", SAVE_FAILED_TEXT, true);
}

function settleIdle() {
  if (store.writing || store.flushQueued) return;
  var waiters = store.idleWaiters;
  store.idleWaiters = [];
  waiters.forEach(function (fn) {
    fn(!store.pending.size);
  });
}

// Resolves once nothing is being written: true when everything is stored, false when something
// still waits after a failed write.
export function storeIdle() {
  return new Promise(function (resolve) {
    store.idleWaiters.push(resolve);
    settleIdle();
  });
}
