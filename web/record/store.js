import { emit } from "./hooks.js";
import { COLLS, state } from "./record.js";
import { storageCheck } from "./storage-space.js";
import { baseWrites, readBaseParts } from "./store-base.js";
import { listTrack, recordWrites } from "./store-changes.js";
import { NEWER_APP_TEXT } from "./store-writers.js";
import { hasWholeMarks, pairRecord } from "./stored-marks.js";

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

export function byOrder(a, b) {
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

export function isNotRecord(value) {
  return !value || typeof value !== "object";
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
