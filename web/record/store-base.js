import { COLLS, loadFinished, setRecordLoaded } from "./record.js";
import {
  BASE_ENTRIES_PER_BUCKET,
  MARKS_PER_BUCKET,
  STORE_OBJECTS,
  bucketKey,
  bucketsFor,
  parsedBuckets,
  queueFlush,
  store,
  storeValueText,
  textHash,
} from "./store.js";

/* The sync base in the device's store: its maps cut into buckets by key ("base/<part>/<n>"), the
   rest of it under "base". Writes to its maps are watched as they happen (a Proxy per map), so a
   save writes only the buckets of the entries changed and the sync engine looks again only at the
   records whose entries changed. It is read after the first screen (nothing on the way there
   needs it); syncing waits for it. */

export function readBaseParts() {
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
  if (read && store.recordOk) setRecordLoaded(true);
  var waiting = store.baseWaiters;
  store.baseWaiters = [];
  waiting.forEach(function (fn) {
    fn();
  });
}

// Calls `fn` once everything stored, the sync base too, has been read.
export function whenStoreRead(fn) {
  if (loadFinished && store.baseState !== "pending") fn();
  else store.baseWaiters.push(fn);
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
  return COLLS.concat(["_marks", "_fields"]);
}

// The sync base as read: the accounts layer takes it once and then lends it back through `getter`.
export function takeStoredBase(getter, setter) {
  store.baseOf = getter;
  store.baseSet = setter;
  if (store.baseState === "pending") return store.basePlaceholder;
  var read = store.baseRead;
  store.baseRead = null;
  return read;
}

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

export function baseTouchedSet(coll) {
  if (!store.baseTouched[coll]) store.baseTouched[coll] = new Set();
  return store.baseTouched[coll];
}

export function plainBaseMap(map) {
  for (var part in store.baseParts) {
    if (store.baseParts[part].proxy === map) return store.baseParts[part].target;
  }
  return map;
}

// Puts every map of the base under watch; a base or map put in place of the watched one is
// written whole.
export function watchBase(current) {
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

// The hashes of the base's keys, which every write of a part looks up for each of its keys.
var keyHashes = new Map();
function keyHash(key) {
  var h = keyHashes.get(key);
  if (h === undefined) {
    h = textHash(key);
    keyHashes.set(key, h);
  }
  return h;
}

export function baseWrites() {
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
    var per = part === "_marks" || part === "_fields" ? MARKS_PER_BUCKET : BASE_ENTRIES_PER_BUCKET;
    var wanted = bucketsFor(keys.length, per, Math.max(count, 1));
    var buckets = new Set();
    if (entry.whole || wanted !== count) {
      for (var all = 0; all < Math.max(wanted, count); all++) buckets.add(all);
    } else {
      entry.dirty.forEach(function (key) {
        buckets.add(keyHash(String(key)) & (wanted - 1));
      });
    }
    if (wanted !== count) {
      store.layout[layoutKey] = wanted;
      store.pending.set("layout", JSON.stringify(store.layout));
    }
    entry.whole = false;
    entry.dirty.clear();
    // Each bucket's text is made from its entries' texts: an object of hundreds of keys in an
    // order of their own would cost the browser a layout of its own first.
    var parts = new Map();
    buckets.forEach(function (b) {
      if (b < wanted) parts.set(b, []);
      else store.pending.set(bucketKey("base", part, b), null);
    });
    for (var i = 0; i < keys.length; i++) {
      var into = parts.get(keyHash(keys[i]) & (wanted - 1));
      if (!into) continue;
      var value = JSON.stringify(target[keys[i]]);
      if (value !== undefined) into.push(JSON.stringify(keys[i]) + ":" + value);
    }
    parts.forEach(function (entries, b) {
      store.pending.set(bucketKey("base", part, b), "{" + entries.join(",") + "}");
    });
  });
}
