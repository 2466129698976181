/* The device's store: one IndexedDB database whose values are JSON texts under text keys.

   - "state": the record's fields other than the seven collections (church, settings, seq, v and
     whatever else it carries).
   - "state/<collection>/<n>": one bucket of a collection, a list of [order, record] pairs for the
     records whose id falls in bucket n. A change rewrites only the buckets of the records it
     touched; the order numbers give the list back in its order.
   - "base", "base/<part>/<n>": the sync base the same way, its maps of hashes (and of marks as last
     exchanged) cut into buckets by key.
   - "layout": how many buckets each collection and base part has.
   - any other local-storage key of the app under its own name ("ostira_cfg_v3" and the others).

   Writes are gathered during a task and go out together in one transaction at its end, so a
   sync round's record, base and configuration are stored together or not at all. A write that
   fails leaves everything it carried in memory and waiting: the next save writes it again. */

var STORE_DB = "torvane";
var STORE_OBJECTS = "s";
// In local storage once every key has moved into the store: local-storage values of the app's
// keys written after that (by an older version of the app) are left alone.
var STORE_MARKER = "ostira_store_v1";
var KEY_PREFIX = "ostira_";
var BASE_STORE_KEY = "ostira_sync_base_v1";
var SAVE_FAILED_TEXT = "تعذر الحفظ — مساحة الجهاز ممتلئة";
// Records per bucket at most, on average, before a collection gets twice as many buckets.
var RECORDS_PER_BUCKET = 512;
var BASE_ENTRIES_PER_BUCKET = 512;
var MARKS_PER_BUCKET = 64;
var BUCKET_TEXT_MOST = 262144;

var store = {
  db: null,
  failing: false, // the last write failed and none has succeeded since
  texts: new Map(), // what the store holds, as last read or written
  pending: new Map(), // key -> text, or null to delete; waiting for the next transaction
  flushQueued: false,
  wholeCheck: false, // the next flush compares every bucket (a save that named nothing)
  named: [], // records a save named as changed in place
  recordDirty: false, // a save asked for the record to be written
  writing: 0, // transactions under way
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
};

function textHash(text) {
  var h = 5381;
  for (var i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h;
}

// A record stays in the bucket of the id it had when first seen (ids never change).
var idHashes = new WeakMap();
function recordBucket(rec, count) {
  if (count === 1) return 0;
  if (isNotRecord(rec)) return 0;
  var h = idHashes.get(rec);
  if (h === undefined) {
    h = textHash(String(rec.id !== undefined && rec.id !== null ? rec.id : ""));
    idHashes.set(rec, h);
  }
  return h & (count - 1);
}

function bucketsFor(size, perBucket, current) {
  var count = current || 1;
  while (size > count * perBucket) count *= 2;
  return count;
}

function bucketKey(prefix, part, n) {
  return prefix + "/" + part + "/" + n;
}

// ---- Reading ----

// The page frame (index.html) starts reading the store before this script loads
// (`storeEarly`): everything but the sync base's buckets. load() takes the answer, or waits for it.
function openStore(done) {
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

function readBaseParts() {
  store.baseState = "pending";
  try {
    var objects = store.db.transaction(STORE_OBJECTS, "readonly").objectStore(STORE_OBJECTS);
    var range = IDBKeyRange.bound("base/", "base/\uffff");
    var keys = objects.getAllKeys(range);
    var values = objects.getAll(range);
    values.onsuccess = function () {
      for (var i = 0; i < keys.result.length; i++)
        store.texts.set(keys.result[i], values.result[i]);
      baseArrived(true);
    };
    values.onerror = function () {
      baseArrived(false);
    };
  } catch (e) {
    baseArrived(false);
  }
}

// The sync base has been read: the accounts layer gets it in place of the empty one it held,
// unless it has put another base there meanwhile (then that one is stored). Syncing waits for
// this: until then the record counts as not loaded.
function baseArrived(readable) {
  var read = null;
  try {
    read = readable ? storedBase(store.texts) : null;
  } catch (e) {
    read = null;
  }
  var current = store.baseOf ? store.baseOf() : store.basePlaceholder;
  if (read && current === store.basePlaceholder) {
    store.baseSeen = read;
    watchBase(read);
    for (var part in store.baseParts) store.baseParts[part].whole = false;
    if (store.baseSet) store.baseSet(read);
    else store.baseRead = read;
  }
  store.baseState = "ready";
  if (read && store.recordOk) recordLoaded = true;
  var waiting = store.baseWaiters;
  store.baseWaiters = [];
  waiting.forEach(function (fn) {
    fn();
  });
}

// Calls `fn` once everything stored, the sync base too, has been read.
function whenStoreRead(fn) {
  if (loadFinished && store.baseState !== "pending") fn();
  else store.baseWaiters.push(fn);
}

function parsedBuckets(texts, prefix, part) {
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
    if (typeof text === "string") out.push(JSON.parse(text));
  }
  return out;
}

// The record as the store holds it, or null when it holds none.
function storedRecord(texts) {
  var head = texts.get("state");
  if (typeof head !== "string") return null;
  var record = JSON.parse(head);
  COLLS.forEach(function (coll) {
    var pairs = [].concat.apply([], parsedBuckets(texts, "state", coll));
    pairs.sort(function (a, b) {
      return a[0] - b[0];
    });
    var list = new Array(pairs.length);
    var orders = new Array(pairs.length);
    for (var i = 0; i < pairs.length; i++) {
      list[i] = pairs[i][1];
      orders[i] = pairs[i][0];
    }
    record[coll] = list;
    listTrack(coll).loadedOrders = orders;
  });
  return record;
}

function storedBase(texts) {
  var head = texts.get("base");
  if (typeof head !== "string") return null;
  var result = JSON.parse(head);
  baseMapParts().forEach(function (part) {
    var buckets = parsedBuckets(texts, "base", part);
    if (!buckets.length && !store.layout["base/" + part]) return;
    result[part] = Object.assign.apply(null, [{}].concat(buckets));
  });
  return result;
}

function baseMapParts() {
  return COLLS.concat(["_marks"]);
}

// The record's part of the store is forgotten (the one-time reset).
function dropStoredRecord() {
  store.texts.forEach(function (text, key) {
    if (key === "state" || key.indexOf("state/") === 0) store.pending.set(key, null);
  });
}

// Reads the record and base that the store holds; from then on a save writes only what changed.
function recordFromStore() {
  var texts = store.texts;
  store.layout = JSON.parse(texts.get("layout") || "{}");
  if (texts.has("base")) {
    store.basePlaceholder = {};
    readBaseParts();
  }
  if (store.pending.get("state") === null) return null; // the one-time reset just ran
  var record = storedRecord(texts);
  store.parsedEarly = null;
  return record;
}

// After loading from the store: the lists as loaded are what it holds.
function trackLoaded(record) {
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

// Every local-storage key of the app goes into the store in one transaction, in place of what it
// held; the record text comes back for the load rules.
function moveFromLocalStorage(keys) {
  store.texts.forEach(function (text, key) {
    store.pending.set(key, null);
  });
  store.layout = {};
  keys.forEach(function (key) {
    if (key === KEY) return;
    var text = localStorage.getItem(key);
    if (key !== BASE_STORE_KEY) {
      store.pending.set(key, text);
      return;
    }
    var parsed = null;
    try {
      parsed = JSON.parse(text);
    } catch (e) {
      parsed = null;
    }
    store.baseRead = isPlainObject(parsed) ? parsed : {};
  });
  if (!store.baseRead) store.baseRead = {};
  store.afterWrite.push(function () {
    finishMove(keys);
  });
  queueFlush();
  return localStorage.getItem(KEY);
}

// ---- Values of the accounts layer (rd and wr) ----

function storeValueText(key) {
  if (store.pending.has(key)) return store.pending.get(key);
  var text = store.texts.get(key);
  return typeof text === "string" ? text : null;
}

function storeSetValue(key, text) {
  store.pending.set(key, text);
  queueFlush();
}

// The sync base as read: the accounts layer takes it once and then lends it back through `getter`.
function takeStoredBase(getter, setter) {
  store.baseOf = getter;
  store.baseSet = setter;
  if (store.baseState === "pending") return store.basePlaceholder;
  var read = store.baseRead;
  store.baseRead = null;
  return read;
}

// ---- Finding what changed ----

function queueFlush() {
  if (store.flushQueued) return;
  store.flushQueued = true;
  queueMicrotask(flushStore);
}

// A save names the records it changed in place, or nothing (then every bucket is compared).
function storeSave(changed) {
  store.recordDirty = true;
  if (Array.isArray(changed)) Array.prototype.push.apply(store.named, changed);
  else store.wholeCheck = true;
  queueFlush();
  if (!store.db) {
    toast(SAVE_FAILED_TEXT, true);
    return false;
  }
  return true;
}

function listTrack(coll) {
  var t = store.lists[coll];
  if (!t)
    t = store.lists[coll] = {
      list: null,
      refs: [],
      orders: [],
      buckets: store.layout["state/" + coll] || 1,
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
    dirty.add(recordBucket(refs[g], t.buckets));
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
    if (!isNotRecord(rec)) seen.add(rec);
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
      dirty.add(recordBucket(list[j], t.buckets));
    }
    start = end;
  }
  if (!ok) {
    // Numbers ran too close together: number the list afresh.
    for (var n = 0; n < list.length; n++) orders[n] = n;
    for (var b = 0; b < t.buckets; b++) dirty.add(b);
  }
  t.list = list;
  t.refs = list.slice();
  t.orders = orders;
}

// The common change: records added at the end of the list and nothing else.
function appendedOnly(coll, list, t, dirty) {
  var refs = t.refs;
  if (t.list !== list || list.length <= refs.length) return false;
  for (var i = 0; i < refs.length; i++) if (list[i] !== refs[i]) return false;
  var last = refs.length ? t.orders[refs.length - 1] : 0;
  for (var j = refs.length; j < list.length; j++) {
    t.orders.push(Math.floor(last) + (j - refs.length + 1));
    if (!isNotRecord(list[j])) store.touched.set(list[j], coll);
    dirty.add(recordBucket(list[j], t.buckets));
  }
  t.refs = list.slice();
  return true;
}

function isNotRecord(value) {
  return !value || typeof value !== "object";
}

function collectionWrites(coll, list, t, dirty, compare) {
  var wanted = bucketsFor(list.length, RECORDS_PER_BUCKET, t.buckets);
  if (wanted !== t.buckets) {
    t.buckets = wanted;
    compare = false;
    dirty.clear();
    for (var all = 0; all < wanted; all++) dirty.add(all);
  }
  if (store.layout["state/" + coll] !== t.buckets) {
    store.layout["state/" + coll] = t.buckets;
    store.pending.set("layout", JSON.stringify(store.layout));
  }
  if (!dirty.size) return;
  var parts = new Map();
  dirty.forEach(function (b) {
    parts.set(b, []);
  });
  for (var i = 0; i < list.length; i++) {
    var part = parts.get(recordBucket(list[i], t.buckets));
    if (part) part.push([t.orders[i], list[i]]);
  }
  var total = 0;
  parts.forEach(function (pairs, b) {
    var key = bucketKey("state", coll, b);
    var text = JSON.stringify(pairs);
    total += text.length;
    if (compare && store.texts.get(key) === text) return;
    if (compare)
      pairs.forEach(function (pair) {
        if (!isNotRecord(pair[1])) store.touched.set(pair[1], coll);
      });
    store.pending.set(key, text);
  });
  if (parts.size !== t.buckets) return;
  // Buckets of large records (meetings with long rosters) are made smaller at once, so that a
  // change keeps writing little.
  var fitting = t.buckets;
  while (total / fitting > BUCKET_TEXT_MOST && list.length > fitting * 8) fitting *= 2;
  if (fitting === t.buckets) return;
  t.buckets = fitting;
  var every = new Set();
  for (var n = 0; n < fitting; n++) every.add(n);
  collectionWrites(coll, list, t, every, false);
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
    orderChanges(coll, list, t, dirty);
    if (whole) for (var b = 0; b < t.buckets; b++) dirty.add(b);
    else
      named.forEach(function (rec) {
        // A named record belongs to the list that holds it.
        if (isNotRecord(rec) || list.indexOf(rec) < 0) return;
        store.touched.set(rec, coll);
        dirty.add(recordBucket(rec, t.buckets));
      });
    collectionWrites(coll, list, t, dirty, whole);
  });
}

// ---- The sync base ----

// Writes to a map of the base are seen as they happen, so that only their buckets are written and
// the sync engine looks again only at the records whose entries changed.
function trackedBaseMap(part, target) {
  var entry = store.baseParts[part];
  if (entry && (entry.proxy === target || entry.target === target)) return entry.proxy;
  var dirty = new Set();
  var forEngine = COLLS.indexOf(part) >= 0 ? baseTouchedSet(part) : null;
  var proxy = new Proxy(target, {
    set: function (obj, key, value) {
      obj[key] = value;
      dirty.add(key);
      if (forEngine) forEngine.add(key);
      queueFlush();
      return true;
    },
    deleteProperty: function (obj, key) {
      delete obj[key];
      dirty.add(key);
      if (forEngine) forEngine.add(key);
      queueFlush();
      return true;
    },
  });
  store.baseParts[part] = { target: target, proxy: proxy, dirty: dirty, whole: true };
  return proxy;
}

function baseTouchedSet(coll) {
  if (!store.baseTouched[coll]) store.baseTouched[coll] = new Set();
  return store.baseTouched[coll];
}

function plainBaseMap(map) {
  for (var part in store.baseParts) {
    if (store.baseParts[part].proxy === map) return store.baseParts[part].target;
  }
  return map;
}

// Puts every map of the base under watch; a base or map put in place of the watched one is
// written whole.
function watchBase(current) {
  if (!current || typeof current !== "object") return;
  if (store.baseSeen !== current) {
    store.baseSeen = current;
    store.baseParts = {};
  }
  baseMapParts().forEach(function (part) {
    var map = current[part];
    if (!map || typeof map !== "object" || Array.isArray(map)) return;
    var watched = trackedBaseMap(part, map);
    if (current[part] !== watched) current[part] = watched;
  });
}

function baseWrites() {
  var current = store.baseOf ? store.baseOf() : store.baseRead;
  if (!current || typeof current !== "object") return;
  if (store.baseState === "pending" && current === store.basePlaceholder) return;
  watchBase(current);
  var head = {};
  Object.keys(current).forEach(function (field) {
    if (baseMapParts().indexOf(field) < 0) head[field] = current[field];
  });
  var headText = JSON.stringify(head);
  if (storeValueText("base") !== headText) store.pending.set("base", headText);
  baseMapParts().forEach(function (part) {
    var entry = store.baseParts[part];
    var layoutKey = "base/" + part;
    var count = store.layout[layoutKey] || 0;
    if (!entry) {
      // A part gone from the base: its buckets are emptied.
      for (var gone = 0; gone < count; gone++)
        if (store.texts.has(bucketKey("base", part, gone)))
          store.pending.set(bucketKey("base", part, gone), null);
      return;
    }
    if (!entry.whole && !entry.dirty.size) return;
    var target = entry.target;
    var keys = Object.keys(target);
    var per = part === "_marks" ? MARKS_PER_BUCKET : BASE_ENTRIES_PER_BUCKET;
    var wanted = bucketsFor(keys.length, per, Math.max(count, 1));
    var buckets = new Set();
    if (entry.whole || wanted !== count) {
      for (var all = 0; all < Math.max(wanted, count); all++) buckets.add(all);
    } else {
      entry.dirty.forEach(function (key) {
        buckets.add(textHash(String(key)) & (wanted - 1));
      });
    }
    if (wanted !== count) {
      store.layout[layoutKey] = wanted;
      store.pending.set("layout", JSON.stringify(store.layout));
    }
    entry.whole = false;
    entry.dirty.clear();
    var parts = new Map();
    buckets.forEach(function (b) {
      if (b < wanted) parts.set(b, {});
      else store.pending.set(bucketKey("base", part, b), null);
    });
    for (var i = 0; i < keys.length; i++) {
      var into = parts.get(textHash(keys[i]) & (wanted - 1));
      if (into) into[keys[i]] = target[keys[i]];
    }
    parts.forEach(function (entries, b) {
      store.pending.set(bucketKey("base", part, b), JSON.stringify(entries));
    });
  });
}

// ---- Writing ----

// A save asked for in this task is written now, so that what the sync engine reads next is seen.
function storeCatchUp() {
  if (store.flushQueued) flushStore();
}

function flushStore() {
  store.flushQueued = false;
  if (!store.db) return;
  try {
    recordWrites();
    baseWrites();
  } catch (e) {
    storeFailed(e);
    return;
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
  } catch (e) {
    giveBack(batch);
    storeFailed(e);
    return;
  }
  store.writing++;
  tx.oncomplete = function () {
    store.writing--;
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
    store.writing--;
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
  toast(SAVE_FAILED_TEXT, true);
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
function storeIdle() {
  return new Promise(function (resolve) {
    store.idleWaiters.push(resolve);
    settleIdle();
  });
}

// ---- Moving the local-storage keys in ----

function movedKeys() {
  var keys = [];
  for (var i = 0; i < localStorage.length; i++) {
    var key = localStorage.key(i);
    if (key.indexOf(KEY_PREFIX) !== 0) continue;
    if (key === RESET_KEY || key === LEGACY_KEY || key === STORE_MARKER) continue;
    keys.push(key);
  }
  return keys;
}

// Once the store holds them, the local-storage copies go: the marker first, the sync base before
// anything else and the record last, so an older version of the app never finds a base without
// its record.
function finishMove(keys) {
  try {
    localStorage.setItem(STORE_MARKER, "moved");
    var order = keys.slice().sort(function (a, b) {
      var rank = function (key) {
        return key === BASE_STORE_KEY ? 0 : key === KEY ? 2 : 1;
      };
      return rank(a) - rank(b);
    });
    order.forEach(function (key) {
      if (key === KEY && !store.texts.has("state")) return; // an unreadable record stays
      localStorage.removeItem(key);
    });
  } catch (e) {
    /* the copies stay; the marker, if written, keeps them from being read again */
  }
}

// ---- Space on the device ----

var STORAGE_WARN_KEY = "ostira_space_warned_v1";
var storageUse = null;

function storageEstimate() {
  try {
    if (navigator.storage && navigator.storage.estimate) return navigator.storage.estimate();
  } catch (e) {
    /* no estimate */
  }
  return Promise.resolve(null);
}

// After a write: less than a fifth of the quota left warns, once a day.
var storageChecking = false;
var storageCheckedAt = 0;
var STORAGE_CHECK_GAP_MS = 60000;
function storageCheck() {
  if (storageChecking || Date.now() - storageCheckedAt < STORAGE_CHECK_GAP_MS) return;
  storageChecking = true;
  storageCheckedAt = Date.now();
  storageEstimate().then(
    function (estimate) {
      storageChecking = false;
      if (!estimate || !(estimate.quota > 0)) return;
      storageUse = { usage: estimate.usage || 0, quota: estimate.quota };
      if ((estimate.quota - storageUse.usage) / estimate.quota >= 0.2) return;
      var today = todayISO();
      if (storeValueText(STORAGE_WARN_KEY) === JSON.stringify(today)) return;
      storeSetValue(STORAGE_WARN_KEY, JSON.stringify(today));
      toast("مساحة التخزين على الجهاز قربت تخلص — اعمل نسخة احتياطية وفضّي مساحة", true);
    },
    function () {
      storageChecking = false;
    },
  );
}

function askPersistentStorage() {
  try {
    if (navigator.storage && navigator.storage.persist) navigator.storage.persist().catch(noop);
  } catch (e) {
    /* the browser decides alone */
  }
}

function noop() {}

function megabytes(bytes) {
  return (Math.round((bytes / 1048576) * 10) / 10).toFixed(1) + " م.ب";
}

function storageUseText(estimate) {
  if (!estimate || !(estimate.quota > 0)) return "مساحة التخزين مش معروفة على المتصفح ده";
  var share = Math.round((estimate.usage / estimate.quota) * 1000) / 10;
  return (
    "البيانات واخدة " +
    megabytes(estimate.usage) +
    " من " +
    megabytes(estimate.quota) +
    " متاحة على الجهاز (" +
    share +
    "٪)"
  );
}

// Fills the settings line once the browser has answered.
function showStorageUse() {
  storageEstimate().then(function (estimate) {
    var line = document.getElementById("storageUse");
    if (line) line.textContent = storageUseText(estimate);
  }, noop);
  return '<div class="xs muted mt8" id="storageUse">…</div>';
}
