import { COLLS, loadFinished, setRecordLoaded } from "./record.js";
import {
  BASE_ENTRIES_PER_BUCKET,
  BUCKET_TEXT_MOST,
  MARKS_PER_BUCKET,
  STORE_OBJECTS,
  bucketKey,
  parsedBuckets,
  queueFlush,
  store,
  storeValueText,
} from "./store.js";

/* The sync base in the device's store: its maps cut into buckets ("base/<part>/<n>"), a key staying
   in the bucket it was first written to and new keys filling the last bucket, the rest of it under
   "base". Writes to its maps are watched as they happen (a Proxy per map), so a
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
  var spots = {};
  try {
    read = readable ? storedBase(store.texts, spots) : null;
  } catch (e) {
    read = null;
  }
  var current = store.baseOf ? store.baseOf() : store.basePlaceholder;
  var taken = read && current === store.basePlaceholder;
  // The stored buckets stay where they are for the base read; under another base they go.
  for (var name in spots) {
    if (taken) placesOf[name] = spots[name];
    else basePlaces(name).renewFrom = Math.max(basePlaces(name).renewFrom, spots[name].read);
  }
  if (taken) {
    store.baseSeen = read;
    watchBase(read);
    for (var part in store.baseParts) store.baseParts[part].whole = false;
    if (store.baseSet) store.baseSet(read);
    else store.baseRead = read;
  }
  store.baseState = "ready";
  // A base filled by hash is written again, in order, at once.
  if (read && store.renewing) {
    for (var moved in store.baseParts) store.baseParts[moved].whole = true;
    queueFlush();
  }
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

// The base as stored; `places` gets where each part's keys are.
function storedBase(texts, places) {
  var head = texts.get("base");
  if (typeof head !== "string") return null;
  var result = JSON.parse(head);
  baseMapParts().forEach(function (part) {
    var buckets = parsedBuckets(texts, "base", part);
    var spots = (places[part] = newPlaces());
    spots.read = buckets.length;
    if (store.renewing) spots.renewFrom = buckets.length;
    else {
      for (var n = 0; n < buckets.length; n++) {
        var keys = Object.keys(buckets[n]);
        var members = new Set(keys);
        for (var i = 0; i < keys.length; i++) spots.places.set(keys[i], n);
        spots.members[n] = members;
      }
      spots.buckets = buckets.length;
      spots.tail = Math.max(0, buckets.length - 1);
      spots.tailCount = spots.members[spots.tail] ? spots.members[spots.tail].size : 0;
      var tailText = storeValueText(bucketKey("base", part, spots.tail));
      spots.tailText = typeof tailText === "string" ? tailText.length : 0;
    }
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

// Where each key of a base part is stored: key -> bucket, and each bucket's keys. Kept across
// bases put in place of the one before, so that a key stays in its bucket.
var placesOf = {};
function basePlaces(part) {
  if (!placesOf[part]) placesOf[part] = newPlaces();
  return placesOf[part];
}

function newPlaces() {
  return {
    places: new Map(),
    members: [],
    buckets: 0,
    tail: 0,
    tailCount: 0,
    tailText: 0,
    renewFrom: 0, // buckets up to here that are not in use are emptied at the next write
    read: 0,
  };
}

var hasOwn = Object.prototype.hasOwnProperty;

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
    partWrites(part, store.baseParts[part]);
  });
}

function partWrites(part, entry) {
  var layoutKey = "base/" + part;
  var spots = basePlaces(part);
  var count = Math.max(store.layout[layoutKey] || 0, spots.buckets, spots.renewFrom);
  if (!entry) {
    // A part gone from the base: its buckets are emptied.
    for (var gone = 0; gone < count; gone++)
      if (store.texts.has(bucketKey("base", part, gone)))
        store.pending.set(bucketKey("base", part, gone), null);
    placesOf[part] = null;
    return;
  }
  if (!entry.whole && !entry.dirty.size) return;
  var target = entry.target;
  var per = part === "_marks" || part === "_fields" ? MARKS_PER_BUCKET : BASE_ENTRIES_PER_BUCKET;
  var keys = entry.whole ? Object.keys(target) : Array.from(entry.dirty, String);
  var buckets = new Set();
  if (!spots.buckets) spots.buckets = 1;
  if (entry.whole) for (var all = 0; all < spots.buckets; all++) buckets.add(all);
  entry.whole = false;
  entry.dirty.clear();
  // Each bucket's text is made from its entries' texts: an object of hundreds of keys in an
  // order of their own would cost the browser a layout of its own first.
  var texts = new Map();
  for (var i = 0; i < keys.length; i++) {
    var key = keys[i];
    var b = spots.places.get(key);
    if (b === undefined) {
      if (!hasOwn.call(target, key)) continue;
      var value = JSON.stringify(target[key]);
      if (value === undefined) continue;
      var entryText = JSON.stringify(key) + ":" + value;
      texts.set(key, entryText);
      if (
        spots.tailCount &&
        (spots.tailCount >= per || spots.tailText + entryText.length > BUCKET_TEXT_MOST)
      ) {
        spots.tail = spots.buckets++;
        spots.tailCount = 0;
        spots.tailText = 0;
      }
      b = spots.tail;
      spots.places.set(key, b);
      if (!spots.members[b]) spots.members[b] = new Set();
      spots.members[b].add(key);
      spots.tailCount++;
      spots.tailText += entryText.length + 1;
    }
    buckets.add(b);
  }
  if (store.layout[layoutKey] !== spots.buckets) {
    store.layout[layoutKey] = spots.buckets;
    store.pending.set("layout", JSON.stringify(store.layout));
  }
  buckets.forEach(function (n) {
    var entries = [];
    var members = spots.members[n] || new Set();
    members.forEach(function (key) {
      var text = texts.get(key);
      if (text === undefined) {
        var value = hasOwn.call(target, key) ? JSON.stringify(target[key]) : undefined;
        if (value === undefined) {
          // A key gone from the map leaves its bucket; should it come back, it goes last.
          members.delete(key);
          spots.places.delete(key);
          return;
        }
        text = JSON.stringify(key) + ":" + value;
      }
      entries.push(text);
    });
    var bucketText = "{" + entries.join(",") + "}";
    if (n === spots.tail) {
      spots.tailCount = members.size;
      spots.tailText = bucketText.length;
    }
    store.pending.set(bucketKey("base", part, n), bucketText);
  });
  // Buckets beyond the ones in use: those of a base filled by hash.
  for (var extra = spots.buckets; extra < count; extra++)
    if (storeValueText(bucketKey("base", part, extra)) !== null)
      store.pending.set(bucketKey("base", part, extra), null);
  spots.renewFrom = 0;
}
