/* Everything the app calls by name below is a global declared with `function` or `var`, and every
   call looks it up at the moment it runs, so the accounts layer (sync.js) can wrap or replace any of
   them after this script has started. Listeners therefore never hold a function reference. */

// The version of these web files, set on this line when the site ships (scripts/ship-site.mjs); the
// device's store remembers the newest version that wrote it (store-writers.js).
var APP_VERSION = 0; // site version

var KEY = "ostira_state_v2";
var LEGACY_KEY = "ostira_state_v1";
var RESET_KEY = "ostira_data_reset_v2";
var SKEY = "ostira_session_v1"; // the session record, in session storage

var MTYPES = ["مدارس أحد", "اجتماع أسرة", "قداس", "نهضة", "اجتماع خدمة"];
var FSTAT = {
  open: { label: "مطلوب", badge: "processing" },
  called: { label: "تم الاتصال", badge: "new" },
  visited: { label: "زيارة", badge: "sub" },
  done: { label: "تم", badge: "ready" },
};
var FSTAT_KEYS = ["open", "called", "visited", "done"];
var REASONS = [
  "غياب متكرر",
  "مرض",
  "ظروف عائلية",
  "امتحانات",
  "افتقاد دوري",
  "مناسبة سعيدة",
  "مشكلة تحتاج متابعة",
];
var DON_TYPES = ["عطاء", "بخور", "تبرع للخدمة", "أنشطة", "رحلات", "بناء وتعمير"];
var METHODS = ["نقدي", "فودافون كاش", "انستاباي", "تحويل بنكي"];
var STAGES = [
  "حضانة",
  "أولى",
  "تانية",
  "ثالثة",
  "رابعة",
  "خامسة",
  "سادسة",
  "أولى إعدادي",
  "تانية إعدادي",
  "ثالثة إعدادي",
  "أولى ثانوي",
  "تانية ثانوي",
  "ثالثة ثانوي",
  "جامعة",
];
// The seven collections, in the order a sync round pushes them.
var COLLS = ["members", "servants", "families", "classes", "meetings", "followups", "donations"];

var AR_M = [
  "يناير",
  "فبراير",
  "مارس",
  "أبريل",
  "مايو",
  "يونيو",
  "يوليو",
  "أغسطس",
  "سبتمبر",
  "أكتوبر",
  "نوفمبر",
  "ديسمبر",
];
var AR_D = ["الأحد", "الإثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت"];

var DEFAULT_CHURCH_NAME = "نوريفا";

function defaultChurch() {
  return {
    name: DEFAULT_CHURCH_NAME,
    tagline: "خدمة الشباب ومدارس الأحد — كنيسة السيدة العذراء",
    priest: "",
    phone: "",
    address: "",
    logo: DEFAULT_CHURCH_NAME.charAt(0),
    footer: "«مَنْ يَثْبُتْ فِيَّ وَأَنَا فِيهِ هَذَا يَأْتِي بِثَمَرٍ كَثِيرٍ» (يو ١٥: ٥)",
  };
}

function defaultSettings() {
  return {
    currency: "ج.م",
    absentThreshold: 3,
    stages: STAGES.slice(),
    donTypes: DON_TYPES.slice(),
    methods: METHODS.slice(),
    reasons: REASONS.slice(),
  };
}

function defaultState() {
  return {
    v: 2,
    church: defaultChurch(),
    families: [],
    classes: [],
    servants: [],
    members: [],
    meetings: [],
    followups: [],
    donations: [],
    settings: defaultSettings(),
    seq: { receipt: 1 },
  };
}

var state = defaultState();
var session = null;

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Lays a stored record over a fresh default: stored fields win, extra fields stay, missing ones
// come from the defaults. A sub-record of the wrong shape counts as missing rather than losing the
// whole record over it.
function completeState(stored) {
  if (!isPlainObject(stored)) throw new Error("stored record is not an object");
  var next = Object.assign(defaultState(), stored);
  next.church = Object.assign(defaultChurch(), isPlainObject(stored.church) ? stored.church : {});
  next.settings = Object.assign(
    defaultSettings(),
    isPlainObject(stored.settings) ? stored.settings : {},
  );
  next.seq = Object.assign({ receipt: 1 }, isPlainObject(stored.seq) ? stored.seq : {});
  COLLS.forEach(function (name) {
    if (!Array.isArray(next[name])) next[name] = [];
  });
  return next;
}

// False while the stored record could not be read: the empty record in its place must never be
// taken for the service's (a sync from it would send a deletion for everything ever sent).
var recordLoaded = false;

// The store answers after the scripts have run: what needs the record waits for it, in the order
// it asked.
var loadWaiters = [];
var loadFinished = false;
function whenLoaded(fn) {
  if (loadFinished) fn();
  else loadWaiters.push(fn);
}

function loadFinish() {
  loadFinished = true;
  var waiting = loadWaiters;
  loadWaiters = [];
  waiting.forEach(function (fn) {
    try {
      fn();
    } catch (e) {
      setTimeout(function () {
        throw e;
      }, 0);
    }
  });
}

function load() {
  recordLoaded = false;
  openStore(function (texts) {
    loadRecord(texts);
    loadSession();
    loadFinish();
    askPersistentStorage();
  });
}

function loadRecord(texts) {
  try {
    if (!texts) throw new Error("the store could not be opened");
    // A newer version of the app wrote the store: it is read as it is and nothing is written.
    if (writtenByNewerApp(texts)) {
      store.readOnly = true;
      var newer = recordFromStore();
      state = newer !== null ? completeState(newer) : defaultState();
      whenLoaded(showNewerAppNote);
      return;
    }
    if (localStorage.getItem(RESET_KEY) !== "done") {
      // The marker goes first: a device whose storage refuses writes keeps its data.
      localStorage.setItem(RESET_KEY, "done");
      localStorage.removeItem(LEGACY_KEY);
      localStorage.removeItem(KEY);
      sessionStorage.removeItem(SKEY);
      dropStoredRecord();
    }
    // Local storage holds the keys of a version before the store: they move in, once, and only into
    // a store that nothing has written yet.
    var moving = mayMoveIntoStore(texts) ? movedKeys() : [];
    var raw = null;
    var stored = null;
    if (moving.length) raw = moveFromLocalStorage(moving);
    else stored = recordFromStore();
    if (raw !== null) {
      state = completeState(JSON.parse(raw));
      store.recordDirty = true;
    } else if (stored !== null) {
      state = completeState(stored);
      trackLoaded(stored);
      setAsideOlderAppRecord(state);
    } else {
      // A base without its record is a record that could not be read, not a new device.
      if (!moving.length && store.texts.has("base") && store.pending.get("state") !== null)
        throw new Error("the store holds a sync base without its record");
      state = defaultState();
      save();
      if (!moving.length) setAsideOlderAppRecord(state);
    }
    markStore(texts);
    // With the sync base still on its way, syncing waits for it (baseArrived).
    store.recordOk = true;
    if (store.baseState === "pending") return;
    recordLoaded = true;
  } catch (e) {
    state = defaultState();
  }
}

function loadSession() {
  try {
    var text = sessionStorage.getItem(SKEY);
    var parsed = text === null ? null : JSON.parse(text);
    session = isPlainObject(parsed) ? parsed : null;
  } catch (e) {
    session = null;
  }
}

// Takes the change into the store, which writes it at the end of the task. `changed` names the
// records changed in place (a record added, removed or put in another's place is found without
// being named); without it every record is compared. True once the store has taken the change:
// the sheets close as after any save. A write that fails later shows the same message as a
// failed save always did, and everything stays in memory and goes out with the next save that
// succeeds. False only when the store could not be opened at all (the message at once; a sheet
// then keeps its form open and withdraws a record it added).
function save(changed) {
  return storeSave(changed);
}

function saveSession() {
  try {
    if (session === null || session === undefined) sessionStorage.removeItem(SKEY);
    else sessionStorage.setItem(SKEY, JSON.stringify(session));
  } catch (e) {
    /* a session that cannot be stored lasts as long as this page */
  }
}

/* A meeting's marks as the store keeps them: the pair of a record whose `att` is an object is
   [order, record with att 0, member ids, marks]. Parsing tens of thousands of marks as objects
   costs the browser a new object layout for nearly every meeting (each roster and marking order
   differs), most of a start on a slow laptop; two plain texts parse in a fraction of it. The ids
   are one text joined by commas unless an id is empty or holds a comma, the marks one text of a
   character each unless a mark is something else; otherwise each is a list. The marks become an
   object again when first read, so a start makes only those that its first screen reads. A pair
   of two (written before) reads as it always did. */

// Record -> [ids, marks] as stored, while its marks were not read since it was loaded.
var unreadMarks = new WeakMap();

// An own field even under the one name that a plain assignment takes for the prototype.
function putOwn(target, name, value) {
  if (name === "__proto__")
    Object.defineProperty(target, name, {
      value: value,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  else target[name] = value;
}

function marksObject(storedIds, storedMarks) {
  var att = {};
  var ids = typeof storedIds === "string" ? (storedIds ? storedIds.split(",") : []) : storedIds;
  if (!Array.isArray(ids)) return att;
  var one = typeof storedMarks === "string";
  for (var i = 0; i < ids.length; i++)
    putOwn(att, ids[i], one ? storedMarks.charAt(i) : storedMarks[i]);
  return att;
}

function idsText(ids) {
  for (var i = 0; i < ids.length; i++)
    if (typeof ids[i] !== "string" || !ids[i] || ids[i].indexOf(",") >= 0) return ids;
  return ids.join(",");
}

function marksText(marks) {
  for (var i = 0; i < marks.length; i++)
    if (typeof marks[i] !== "string" || marks[i].length !== 1) return marks;
  return marks.join("");
}

function settleMarks(rec, att) {
  unreadMarks.delete(rec);
  Object.defineProperty(rec, "att", {
    value: att,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  return att;
}

var MARKS_WHEN_READ = {
  get: function () {
    var kept = unreadMarks.get(this);
    return settleMarks(this, kept ? marksObject(kept[0], kept[1]) : {});
  },
  set: function (value) {
    settleMarks(this, value);
  },
  enumerable: true,
  configurable: true,
};

// The record of a stored pair.
function pairRecord(pair) {
  var rec = pair[1];
  if (pair.length === 4 && rec && typeof rec === "object") {
    unreadMarks.set(rec, [pair[2], pair[3]]);
    Object.defineProperty(rec, "att", MARKS_WHEN_READ);
  }
  return rec;
}

// The pair that stores a record: its marks, when they are an object, apart.
function storedPair(order, rec) {
  if (isNotRecord(rec)) return [order, rec];
  var kept = unreadMarks.get(rec);
  var ids, marks;
  if (kept) {
    ids = kept[0];
    marks = kept[1];
  } else {
    var att = rec.att;
    if (!isPlainObject(att)) return [order, rec];
    var keys = Object.keys(att);
    var values = new Array(keys.length);
    for (var i = 0; i < keys.length; i++) values[i] = att[keys[i]];
    ids = idsText(keys);
    marks = marksText(values);
  }
  var copy = {};
  for (var field in rec) {
    if (Object.prototype.hasOwnProperty.call(rec, field))
      putOwn(copy, field, field === "att" ? 0 : rec[field]);
  }
  return [order, copy, ids, marks];
}

function hasWholeMarks(rec) {
  return !isNotRecord(rec) && isPlainObject(rec.att);
}

// The buckets of meetings read in the form written before are written again once, with their
// marks apart, so that the next start reads them quickly. Only the store hears of it: nothing
// changed for the sync engine.
function rewriteWholeMarks() {
  var records = store.wholeMarks;
  store.wholeMarks = [];
  if (records.length && store.db) storeSave(records);
}

// Makes every loaded meeting's marks an object, a few hundred meetings a task, then calls `done`:
// a screen that reads them all then finds them made.
function settleAllMarks(list, from, done) {
  var count = Array.isArray(list) ? list.length : 0;
  var end = Math.min(count, from + 200);
  for (var i = from; i < end; i++) {
    var rec = list[i];
    if (rec && typeof rec === "object" && unreadMarks.has(rec)) void rec.att;
  }
  if (end < count)
    setTimeout(function () {
      settleAllMarks(list, end, done);
    }, 0);
  else done();
}

/* The device's store: one IndexedDB database whose values are JSON texts under text keys.

   - "state": the record's fields other than the seven collections (church, settings, seq, v and
     whatever else it carries).
   - "state/<collection>/<n>": one bucket of a collection, a list of [order, record] pairs for the
     records whose id falls in bucket n (a meeting's marks apart, see stored-marks.js). A change
     rewrites only the buckets of the records it touched; the order numbers give the list back in
     its order.
   - "base", "base/<part>/<n>": the sync base the same way, its maps of hashes (and of marks as last
     exchanged) cut into buckets by key.
   - "layout": how many buckets each collection and base part has.
   - any other local-storage key of the app under its own name ("ostira_cfg_v3" and the others).

   Writes are gathered during a task and go out together in one transaction at its end, so a
   sync round's record, base and configuration are stored together or not at all. A write that
   fails leaves everything it carried in memory and waiting: the next save writes it again. */

// The page frame (site/index.html) opens the database ("torvane") and reads the same keys.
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
  wholeMarks: [], // records read with their marks inside, as written before the marks were apart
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
    var pairs = inOrder(parsedBuckets(texts, "state", coll));
    var list = new Array(pairs.length);
    var orders = new Array(pairs.length);
    for (var i = 0; i < pairs.length; i++) {
      list[i] = pairRecord(pairs[i]);
      orders[i] = pairs[i][0];
      if (pairs[i].length === 2 && hasWholeMarks(list[i])) store.wholeMarks.push(list[i]);
    }
    record[coll] = list;
    listTrack(coll).loadedOrders = orders;
  });
  return record;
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

// ---- Values of the accounts layer (rd and wr) ----

function storeValueText(key) {
  if (store.pending.has(key)) return store.pending.get(key);
  // A value on its way to the store reads as written.
  for (var i = store.inflight.length - 1; i >= 0; i--)
    if (store.inflight[i].has(key)) return store.inflight[i].get(key);
  var text = store.texts.get(key);
  return typeof text === "string" ? text : null;
}

function storeSetValue(key, text) {
  store.pending.set(key, text);
  queueFlush();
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
  if (store.readOnly) {
    toast(NEWER_APP_TEXT, true);
    return false;
  }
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
    if (part) part.push(i);
  }
  var total = 0;
  parts.forEach(function (members, b) {
    var key = bucketKey("state", coll, b);
    var text =
      "[" +
      members
        .map(function (i) {
          return pairText(t.orders[i], list[i], fresh);
        })
        .join(",") +
      "]";
    total += text.length;
    if (compare && storeValueText(key) === text) return;
    if (compare)
      members.forEach(function (i) {
        if (!isNotRecord(list[i])) store.touched.set(list[i], coll);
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
  collectionWrites(coll, list, t, every, false, fresh);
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
    else {
      // A named record belongs to the list that holds it; many names look it up in a set.
      var holds = named.length > 8 ? new Set(list) : null;
      named.forEach(function (rec) {
        if (isNotRecord(rec) || !(holds ? holds.has(rec) : list.indexOf(rec) >= 0)) return;
        pairTexts.delete(rec);
        store.touched.set(rec, coll);
        dirty.add(recordBucket(rec, t.buckets));
      });
    }
    collectionWrites(coll, list, t, dirty, whole, whole);
  });
}

// ---- Writing ----

// A save asked for in this task is written now, so that what the sync engine reads next is seen.
function storeCatchUp() {
  if (store.flushQueued) flushStore();
}

function flushStore() {
  store.flushQueued = false;
  if (!store.db || store.readOnly) return;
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

/* The sync base in the device's store: its maps cut into buckets by key ("base/<part>/<n>"), the
   rest of it under "base". Writes to its maps are watched as they happen (a Proxy per map), so a
   save writes only the buckets of the entries changed and the sync engine looks again only at the
   records whose entries changed. It is read after the first screen (nothing on the way there
   needs it); syncing waits for it. */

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
function takeStoredBase(getter, setter) {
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

/* The one-time move of every local-storage key of the app (the record, the sync base and
   configuration, the previous owner's stash, and whatever else the app stored there) into the
   device's store, in one transaction; the local-storage copies stay until the store has confirmed
   the write. */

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

/* Which versions of the app wrote the device's store, and what older ones left beside it.

   Every start marks the store with this version (kept when a newer one is there): an app that finds
   a newer version's mark reads the store but writes nothing, and says to update. An older copy of the
   app from before the store (the same web origin, so the same local storage) writes its record into
   local storage; that record is never moved over the store, but the records it holds that the store
   lacks are kept in the store apart, and offered to the user once. */

// Keys of the store, both read by the page frame before the app starts (they sort after "layout").
var WRITER_KEY = "writer"; // {"version": the newest version of the app that wrote the store}
var OLDER_APP_KEY = "older-app-records"; // {collection: [records]}, waiting for the user's word

var NEWER_APP_TEXT = "البيانات دي اتكتبت بنسخة أحدث من البرنامج — حدّث البرنامج عشان تقدر تعدّل";
var OLDER_APP_QUESTION = "في بيانات اتكتبت بنسخة قديمة من البرنامج — تضيفها؟";

function storedWriterVersion(texts) {
  try {
    var mark = JSON.parse(texts.get(WRITER_KEY) || "null");
    return isPlainObject(mark) && typeof mark.version === "number" ? mark.version : null;
  } catch (e) {
    return null;
  }
}

function writtenByNewerApp(texts) {
  var version = storedWriterVersion(texts);
  return version !== null && version > APP_VERSION;
}

// Only a store that no version of the app has written takes the keys of local storage.
function mayMoveIntoStore(texts) {
  return (
    localStorage.getItem(STORE_MARKER) === null && !texts.has(WRITER_KEY) && !texts.has("state")
  );
}

// Written with the start's other writes. Local storage gets the marker too, for a version of the
// app that knows only that one, once the store holds the mark (a move that could not be stored is
// made again by the next start).
function markStore(texts) {
  var markLocalStorage = function () {
    try {
      localStorage.setItem(STORE_MARKER, "moved");
    } catch (e) {
      /* the store's mark is the one that counts */
    }
  };
  var version = storedWriterVersion(texts);
  if (version !== null && version >= APP_VERSION) {
    markLocalStorage();
    return;
  }
  storeSetValue(WRITER_KEY, JSON.stringify({ version: APP_VERSION }));
  store.afterWrite.push(markLocalStorage);
}

function olderAppRecords() {
  try {
    var kept = JSON.parse(storeValueText(OLDER_APP_KEY) || "null");
    return isPlainObject(kept) ? kept : {};
  } catch (e) {
    return {};
  }
}

function countOf(kept) {
  return COLLS.reduce(function (total, coll) {
    return total + (Array.isArray(kept[coll]) ? kept[coll].length : 0);
  }, 0);
}

// A record that an older copy wrote into local storage: what it holds that `record` and the records
// already set aside lack goes into the store apart; the local-storage text goes once that is stored.
function setAsideOlderAppRecord(record) {
  var text = localStorage.getItem(KEY);
  if (text === null) return;
  var older;
  try {
    older = JSON.parse(text);
  } catch (e) {
    older = null;
  }
  var kept = olderAppRecords();
  var added = 0;
  if (isPlainObject(older)) {
    COLLS.forEach(function (coll) {
      if (!Array.isArray(older[coll])) return;
      var known = new Set();
      (record[coll] || []).concat(kept[coll] || []).forEach(function (rec) {
        if (!isNotRecord(rec)) known.add(String(rec.id));
      });
      older[coll].forEach(function (rec) {
        if (isNotRecord(rec) || rec.id === undefined || known.has(String(rec.id))) return;
        known.add(String(rec.id));
        if (!kept[coll]) kept[coll] = [];
        kept[coll].push(rec);
        added++;
      });
    });
  }
  var forget = function () {
    if (localStorage.getItem(KEY) === text) localStorage.removeItem(KEY);
  };
  if (!added) {
    forget();
    return;
  }
  storeSetValue(OLDER_APP_KEY, JSON.stringify(kept));
  store.afterWrite.push(forget);
}

// Once, after the first screen: the records an older copy wrote are added to the record, or left.
function offerOlderAppRecords() {
  if (store.readOnly || !store.recordOk) return;
  var kept = olderAppRecords();
  if (!countOf(kept)) return;
  storeSetValue(OLDER_APP_KEY, null);
  if (!window.confirm(OLDER_APP_QUESTION)) return;
  var changed = [];
  COLLS.forEach(function (coll) {
    if (!Array.isArray(kept[coll])) return;
    var list = state[coll];
    var known = new Set(
      list.map(function (rec) {
        return isNotRecord(rec) ? "" : String(rec.id);
      }),
    );
    kept[coll].forEach(function (rec) {
      if (known.has(String(rec.id))) return;
      list.push(rec);
      changed.push(rec);
    });
  });
  if (save(changed)) toast("اتضافت البيانات ✓");
  render();
}

// While a newer version's mark stands: a note above every screen, and the message at each save.
function showNewerAppNote() {
  var note = document.createElement("div");
  note.className = "newer-app-note";
  note.setAttribute("role", "alert");
  note.textContent = NEWER_APP_TEXT;
  document.body.insertBefore(note, document.body.firstChild);
}

/* The space the record takes on the device: the line of the settings screen, the warning once a
   day when less than a fifth of the quota the browser reports is left, and the request for
   persistent storage. */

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

// Joined from web/roles.json; edit that file.
var ROLE_TABLE = {
  roles: ["admin", "stage", "servant"],
  rules: {
    members: {
      create: { admin: ["all"], stage: ["own"], servant: ["own"] },
      edit: { admin: ["all"], stage: ["own"], servant: ["own"] },
      delete: { admin: ["all"] },
    },
    classes: {
      create: { admin: ["all"], stage: ["own"] },
      edit: { admin: ["all"], stage: ["own"], servant: ["own"] },
      delete: { admin: ["all"] },
    },
    servants: { create: { admin: ["all"] }, edit: { admin: ["all"] }, delete: { admin: ["all"] } },
    families: { create: { admin: ["all"] }, edit: { admin: ["all"] }, delete: { admin: ["all"] } },
    meetings: {
      create: { admin: ["all"], stage: ["own", "shared"], servant: ["own", "shared"] },
      edit: { admin: ["all"], stage: ["own"], servant: ["own"] },
      mark: { admin: ["all"], stage: ["own", "shared"], servant: ["own", "shared"] },
      delete: { admin: ["all"], stage: ["own"], servant: ["own"] },
    },
    followups: {
      create: { admin: ["all"], stage: ["own"], servant: ["own"] },
      edit: { admin: ["all"], stage: ["own"], servant: ["own"] },
      delete: { admin: ["all"], stage: ["own"], servant: ["own"] },
    },
    donations: {
      create: { admin: ["all"], stage: ["own"], servant: ["own"] },
      edit: { admin: ["all"], stage: ["own"], servant: ["own"] },
      delete: { admin: ["all"] },
    },
    service: { edit: { admin: ["all"] } },
    deletionLog: { read: { admin: ["all"] } },
    heldRecords: { read: { admin: ["all"] }, drop: { admin: ["all"] } },
  },
};

// What the session's role may do, from the role table that the sync server enforces (ROLE_TABLE,
// joined from web/roles.json). Every screen asks `may` before it offers an action. A session under
// no role of the table (no account) may do everything.
//
// may(coll, action, record): without a record, whether the role may take the action on some
// record of the collection (an add button); with one, whether on that record, by where it lies:
// in the account's classes ("own"), among the records every role reads ("shared"), or elsewhere.
function may(coll, action, record) {
  var role = session && typeof session.role === "string" ? session.role : "";
  if (ROLE_TABLE.roles.indexOf(role) < 0) return true;
  var actions = hasOwn(ROLE_TABLE.rules, coll) ? ROLE_TABLE.rules[coll] : null;
  var reaches = actions && hasOwn(actions, action) && actions[action][role];
  if (!Array.isArray(reaches) || !reaches.length) return false;
  if (reaches.indexOf("all") >= 0 || record === undefined) return true;
  return reaches.indexOf(recordReach(coll, record || {})) >= 0;
}

function ownClass(classId) {
  var id = refText(classId);
  var own = Array.isArray(session.classes) ? session.classes.map(refText) : [];
  return !!id && id !== "*" && own.indexOf(id) >= 0;
}

function stageOwns(cls) {
  return !!(cls && session.role === "stage" && session.stage && cls.stage === session.stage);
}

// A record filed under a class: a stage leader also reaches the classes of his stage.
function classReach(classId) {
  var id = refText(classId);
  if (!id || id === "*") return "outside";
  return ownClass(id) || stageOwns(clsOf(id)) ? "own" : "outside";
}

function recordReach(coll, record) {
  if (coll === "servants" || coll === "families" || coll === "service") return "shared";
  if (coll === "members") return classReach(record.classId);
  if (coll === "meetings") return record.type === MT_CLASS ? classReach(record.groupId) : "shared";
  if (coll === "followups" || coll === "donations") {
    var member = record.memberId ? mem(record.memberId) : null;
    return member ? classReach(member.classId) : "outside";
  }
  // A class is judged as given, so a stage leader cannot move one of his out of his stage.
  if (coll === "classes") return ownClass(record.id) || stageOwns(record) ? "own" : "outside";
  return "outside";
}

// Stored text fields may be missing or null; they read as empty text.
function asText(value) {
  return value === undefined || value === null ? "" : String(value);
}

function $(selector, root) {
  return (root || document).querySelector(selector);
}

function $$(selector, root) {
  return Array.prototype.slice.call((root || document).querySelectorAll(selector));
}

var ESC_MAP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, function (c) {
    return ESC_MAP[c];
  });
}

// The random tails given out in the current millisecond: records made together (a whole list at
// once) never share an id, which four random characters alone allow about once in a hundred
// lists of 200.
var uidTails = { at: 0, given: new Set() };
function uid(prefix) {
  var head = prefix === undefined || prefix === null ? "id" : String(prefix);
  var now = Date.now();
  if (uidTails.at !== now) uidTails = { at: now, given: new Set() };
  var tail;
  do tail = Math.random().toString(36).slice(2, 6);
  while (uidTails.given.has(tail));
  uidTails.given.add(tail);
  return head + now.toString(36) + tail;
}

// Arabic-Indic (٠-٩) and Eastern Arabic-Indic (۰-۹) digits as ASCII digits; everything else as it is.
// Every place where digits are typed or read goes through this one helper.
function asciiDigits(value) {
  return asText(value).replace(/[\u0660-\u0669\u06f0-\u06f9]/g, function (c) {
    var code = c.charCodeAt(0);
    return String(code - (code >= 0x06f0 ? 0x06f0 : 0x0660));
  });
}

function num(value) {
  // A number stands as it is: its text form may carry an exponent (5.5e-17), whose digits read wrong.
  if (typeof value === "number") return isFinite(value) ? value : 0;
  // The Arabic decimal separator reads as a full stop.
  var text = asciiDigits(value).replace(/\u066b/g, ".");
  var match = text.replace(/[^0-9.\-]/g, "").match(/^-?\d+(?:\.\d+)?/);
  if (!match) return 0;
  var n = parseFloat(match[0]);
  return isFinite(n) ? n : 0;
}

function round2(value) {
  var rounded = Math.round((num(value) + Number.EPSILON) * 100) / 100;
  // A tiny negative rounds to -0, which the number format would show as "-0".
  return rounded === 0 ? 0 : rounded;
}

function sum(list, pick) {
  var total = 0;
  (list || []).forEach(function (item) {
    total += num(pick ? pick(item) : item);
  });
  return round2(total);
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

function todayISO(value) {
  var d = value === undefined ? new Date() : new Date(value);
  return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate());
}

// Local midnight of a YYYY-MM-DD text (a date-time text without an offset is read as local time).
function localMidnight(text) {
  return new Date(String(text).slice(0, 10) + "T00:00:00");
}

function fmtDate(text) {
  if (text === null || text === undefined || text === "") return "—";
  var parts = String(text).slice(0, 10).split("-");
  if (parts.length !== 3) return String(text);
  var month = AR_M[Number(parts[1]) - 1];
  return parts[2] + " " + (month === undefined ? parts[1] : month) + " " + parts[0];
}

function fmtDay(text) {
  if (text === null || text === undefined || text === "") return "—";
  var d = localMidnight(text);
  // The date object rolls an impossible day (02-30) into the next month; that is no date either.
  if (isNaN(d.getTime()) || todayISO(d) !== String(text).slice(0, 10)) return "—";
  return AR_D[d.getDay()] + " " + fmtDate(text);
}

function addDays(text, days) {
  var d = localMidnight(text);
  d.setDate(d.getDate() + Number(days));
  return todayISO(d);
}

// Number formats are made on first use: making one costs tens of milliseconds on a slow laptop,
// and the first screen needs at most one of them.
var NUMBER_FORMATS = {};
function numberFormat(minDigits, maxDigits) {
  var key = minDigits + "-" + maxDigits;
  if (!NUMBER_FORMATS[key]) {
    NUMBER_FORMATS[key] = new Intl.NumberFormat("en-US", {
      minimumFractionDigits: minDigits,
      maximumFractionDigits: maxDigits,
    });
  }
  return NUMBER_FORMATS[key];
}

function money(value) {
  var v = round2(value);
  var currency =
    state && state.settings && state.settings.currency
      ? String(state.settings.currency).trim()
      : "";
  return (
    (v % 1 === 0 ? numberFormat(0, 0) : numberFormat(2, 2)).format(v) + " " + (currency || "ج.م")
  );
}

function fmtQ(value) {
  return numberFormat(0, 2).format(round2(value));
}

function digits(value) {
  return asciiDigits(value).replace(/[^0-9]/g, "");
}

// The text a search compares: digits as ASCII, the alef forms as a bare alef, final ya and ta
// marbuta as ya and ha, tatweel and short vowels gone, Latin letters in lower case.
var FOLD_LETTERS = { أ: "ا", إ: "ا", آ: "ا", ٱ: "ا", ى: "ي", ة: "ه" };
function foldText(value) {
  return asciiDigits(value)
    .replace(/[\u0640\u064b-\u065f\u0670]/g, "")
    .replace(/[أإآٱىة]/g, function (c) {
      return FOLD_LETTERS[c];
    })
    .toLowerCase();
}

// A query as search matches it: the folded text, and its digits when it holds nothing but digits,
// spaces and phone punctuation (so "01011112222" finds "010 1111 2222").
function searchQuery(text) {
  var folded = foldText(text).trim();
  return { text: folded, digits: /^[0-9\s+()-]+$/.test(folded) ? digits(folded) : "" };
}

// The folded name and phone digits of a record, kept beside it while they stay the same, so a
// record is folded once however many searches and drawings look at it.
var foldedRecords = new WeakMap();
function searchKey(record) {
  var name = asText(record.name);
  var phone = asText(record.phone);
  var kept = foldedRecords.get(record);
  if (!kept || kept.name !== name || kept.phone !== phone) {
    kept = { name: name, phone: phone, text: foldText(name), digits: digits(phone) };
    foldedRecords.set(record, kept);
  }
  return kept;
}

function matchesSearch(record, query) {
  if (!query.text) return true;
  var key = searchKey(record);
  if (key.text.indexOf(query.text) >= 0) return true;
  return !!query.digits && key.digits.indexOf(query.digits) >= 0;
}

// Numbers, codes, phones and Latin text inside an Arabic line, isolated so they keep their own
// order: `ltrHTML` for what reads left to right (phones, codes, receipt numbers), `isoHTML` for a
// value of either direction (a name).
function ltrHTML(value) {
  return '<bdi dir="ltr">' + esc(value) + "</bdi>";
}
function isoHTML(value) {
  return "<bdi>" + esc(value) + "</bdi>";
}

// A count before its noun, with Arabic agreement: the singular for one and for eleven and up,
// the dual for two when the noun has one, the plural for three to ten.
// Made on first use, off the way to the first screen.
var pluralRules = null;
function countedText(n, forms) {
  if (!pluralRules) pluralRules = new Intl.PluralRules("ar");
  var kind = pluralRules.select(n);
  if (kind === "two" && forms[2]) return forms[2];
  var noun = kind === "few" ? forms[1] : forms[0];
  return n + " " + noun;
}

function waNum(phone) {
  var d = digits(phone);
  if (!d) return "";
  if (d.indexOf("00") === 0) d = d.slice(2);
  if (d.charAt(0) === "0") d = "20" + d.slice(1);
  if (d.length === 10 && d.charAt(0) === "1") d = "20" + d;
  return d;
}

function initials(name) {
  var words = String(name === null || name === undefined ? "" : name)
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  var first = words[0] ? Array.from(words[0])[0] : "";
  var second = words[1] ? Array.from(words[1])[0] : "";
  return first + second;
}

var toastTimer = null;

function toast(message, isError) {
  var el = document.getElementById("toast");
  if (!el) return;
  el.textContent = message === null || message === undefined ? "" : String(message);
  el.className = isError ? "show err" : "show";
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    el.className = "";
    el.textContent = "";
  }, 2600);
}

// Line icons on a 24 grid, stroked in the text colour.
var ICONS = {
  home: '<path d="M3.5 11 12 4l8.5 7"/><path d="M5.5 9.5V20h13V9.5"/><path d="M10 20v-5.5h4V20"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  check: '<path d="m4.5 12.5 5 5 10-11"/>',
  x: '<path d="M6 6l12 12M18 6 6 18"/>',
  users:
    '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20c.6-3.6 3.2-5.5 6.5-5.5s5.9 1.9 6.5 5.5"/><path d="M15.5 4.8a3.3 3.3 0 0 1 0 6.4"/><path d="M17.5 14.8c2.2.6 3.6 2.3 4 5.2"/>',
  more: '<circle cx="5" cy="12" r="1.3"/><circle cx="12" cy="12" r="1.3"/><circle cx="19" cy="12" r="1.3"/>',
  chart: '<path d="M4 4v16h16"/><path d="M8.5 16v-4"/><path d="M13 16V8"/><path d="M17.5 16v-6"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/><circle cx="12" cy="12" r="6.6"/>',
  print:
    '<path d="M7 8V3.5h10V8"/><rect x="3.5" y="8" width="17" height="8.5" rx="2"/><path d="M7 13.5h10V20.5H7z"/><path d="M16.5 11h.01"/>',
  wa: '<path d="M4.2 19.8 5.3 16A8.5 8.5 0 1 1 8.4 19z"/><path d="M9.2 8.4c-.3 2.5 1.9 5.6 4.6 6.4l1.3-1.2-1.7-1.1-.8.7c-1-.4-2-1.5-2.4-2.5l.7-.8-1.1-1.7z"/>',
  phone:
    '<path d="M5 3.5h3.5l1.7 4.3-2.2 1.4a10.5 10.5 0 0 0 6.8 6.8l1.4-2.2 4.3 1.7V19a1.8 1.8 0 0 1-1.8 1.8A16.5 16.5 0 0 1 3.2 5.3 1.8 1.8 0 0 1 5 3.5z"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  trash:
    '<path d="M4 7h16"/><path d="M9.5 7V4.5h5V7"/><path d="M6 7l1 13h10l1-13"/><path d="M10 11v5.5M14 11v5.5"/>',
  edit: '<path d="M4 20h4L19 9a2.1 2.1 0 0 0-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  back: '<path d="M9 5l7 7-7 7"/>',
  logout: '<path d="M13 4H6v16h7"/><path d="M10.5 12H21"/><path d="M17.5 8.5 21 12l-3.5 3.5"/>',
  card: '<rect x="3" y="5.5" width="18" height="13" rx="2"/><path d="M3 10h18"/><path d="M6.5 14.5h4"/>',
  key: '<circle cx="8" cy="14" r="4"/><path d="M11 11.2 19.5 3"/><path d="M16 6.5l2.5 2.5"/><path d="M18.3 4.2l2 2"/>',
  bell: '<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z"/><path d="M10 20.5a2.2 2.2 0 0 0 4 0"/>',
  heart:
    '<path d="M12 20s-7.5-4.6-7.5-10.2A4.3 4.3 0 0 1 12 7.3a4.3 4.3 0 0 1 7.5 2.5C19.5 15.4 12 20 12 20z"/>',
  book: '<path d="M4 5.5A2 2 0 0 1 6 3.5h13.5v15H6a2 2 0 0 0-2 2z"/><path d="M4 20.5a2 2 0 0 1 2-2h13.5v2H6"/><path d="M9 8h6"/>',
  home2: '<path d="M4 10.5 12 4l8 6.5V20H4z"/>',
  cake: '<path d="M4 20h16"/><path d="M5 20v-7.5h14V20"/><path d="M5 15.5c1.2 1 2.3 1 3.5 0s2.3-1 3.5 0 2.3 1 3.5 0 2.3-1 3.5 0"/><path d="M12 12.5V9"/><path d="M12 6.8c-.9-.9-.4-2.2 0-3 .4.8.9 2.1 0 3z"/>',
  download: '<path d="M12 4v11"/><path d="M7.5 10.5 12 15l4.5-4.5"/><path d="M5 20h14"/>',
  upload: '<path d="M12 20V9"/><path d="M7.5 13.5 12 9l4.5 4.5"/><path d="M5 4h14"/>',
  cross: '<path d="M12 3v18"/><path d="M7 8.5h10"/>',
};

function icon(name, cls) {
  var shapes = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : "";
  return (
    '<svg class="' +
    esc(cls || "") +
    '" viewBox="0 0 24 24" fill="none" stroke="currentColor"' +
    ' stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    shapes +
    "</svg>"
  );
}

var APP = { name: "نوريفا", tagline: "حضور · افتقاد · تبرعات · مدارس أحد", ver: "1.0.2" };

var SCREENS = {};
var ACTIONS = {};

var NAV = [
  { screen: "home", label: "الرئيسية", icon: "home" },
  { screen: "att", label: "الحضور", icon: "check" },
  { screen: "follow", label: "الافتقاد", icon: "heart" },
  { screen: "donations", label: "التبرعات", icon: "card" },
  { screen: "more", label: "المزيد", icon: "more" },
];

var MORE = [
  {
    screen: "members",
    label: "المخدومين",
    icon: "users",
    sub: "كل المخدومين في الخدمة",
    admin: false,
  },
  {
    screen: "servants",
    label: "الخدام",
    icon: "heart",
    sub: "خدام الخدمة ومسؤولياتهم",
    admin: false,
  },
  {
    screen: "families",
    label: "الأسر",
    icon: "home2",
    sub: "أسر الخدمة ومواعيد اجتماعاتها",
    admin: false,
  },
  {
    screen: "classes",
    label: "مدارس الأحد",
    icon: "book",
    sub: "الفصول والمراحل والخدام",
    admin: false,
  },
  { screen: "reports", label: "التقارير", icon: "chart", sub: "حضور وافتقاد وتبرعات", admin: true },
  { screen: "settings", label: "الإعدادات", icon: "gear", sub: "بيانات الخدمة", admin: true },
];

var UI = { fFilter: "all", attSearch: "", donMonth: todayISO().slice(0, 7), mSearch: "" };

// RN and RA (long-standing short names): the current screen's name and its arguments.
var RN = "home";
var RA = {};
var sheetOpenedAt = 0;

function hasOwn(table, name) {
  return (
    table !== null && typeof table === "object" && Object.prototype.hasOwnProperty.call(table, name)
  );
}

function isAdmin() {
  return !!session && session.role === "admin";
}

// Stands in until the accounts layer brings the real login screen.
function loginHTML() {
  return (
    '<div class="auth"><div class="auth-card center">' +
    '<div class="auth-logo">' +
    icon("cross") +
    "</div>" +
    '<div class="page-title mt8">' +
    esc((state.church && state.church.name) || APP.name) +
    "</div>" +
    '<div class="page-sub">' +
    esc(APP.tagline) +
    "</div>" +
    "</div></div>"
  );
}

function headerHTML() {
  var church = state.church || {};
  return (
    '<header id="topbar">' +
    '<div class="tb-brand" data-act="go" data-screen="home">' +
    '<div class="tb-logo">' +
    icon("cross") +
    "</div>" +
    '<div class="tb-text">' +
    '<div class="tb-name">' +
    esc(church.name || APP.name) +
    "</div>" +
    '<div class="tb-sub">' +
    esc(church.tagline || APP.tagline) +
    "</div>" +
    "</div></div>" +
    '<div class="tb-actions">' +
    '<button type="button" class="tb-user" data-act="go" data-screen="more">' +
    (isAdmin() ? "أ" : "خ") +
    "</button>" +
    "</div></header>"
  );
}

// `lit`: the screen whose tab is lit (the current one unless told).
function navHTML(lit) {
  var on = lit === undefined ? RN : lit;
  return (
    '<nav id="tabbar">' +
    NAV.map(function (entry) {
      return (
        '<button type="button" class="tab' +
        (entry.screen === on ? " on" : "") +
        '" data-act="go" data-screen="' +
        esc(entry.screen) +
        '"><span class="tab-ic">' +
        icon(entry.icon) +
        "</span><span>" +
        esc(entry.label) +
        "</span></button>"
      );
    }).join("") +
    "</nav>"
  );
}

// The header and the tab bar stay on the page while their markup stays the same, and a screen
// change replaces only the screen: on a slow laptop every element laid out again costs about a
// tenth of a millisecond. `frameDrawn` holds the two elements and the markup they were made from
// (the tab bar's without a lit tab, which is lit on the kept buttons).
var frameDrawn = { header: null, headerHTML: "", nav: null, navHTML: "" };

function render() {
  var host = document.getElementById("app");
  if (!host) return;
  if (!session) {
    host.innerHTML = loginHTML();
    return;
  }
  var draw = hasOwn(SCREENS, RN) ? SCREENS[RN] : SCREENS.home;
  var header = headerHTML();
  var screen = typeof draw === "function" ? draw(RA) : "";
  var view = keptView(host);
  if (view) {
    view.innerHTML = screen;
    keepHeader(header);
    keepNav();
  } else {
    host.innerHTML = header + '<main id="view">' + screen + "</main>" + navHTML();
    frameDrawn.header = host.firstElementChild;
    frameDrawn.headerHTML = header;
    frameDrawn.nav = host.lastElementChild;
    frameDrawn.navHTML = navHTML("");
    view = document.getElementById("view");
  }
  echoDates(view);
}

// The screen's element when the header, the screen and the tab bar that the last drawing made
// are still the app's only children, else null.
function keptView(host) {
  var header = frameDrawn.header;
  if (!header || header.parentNode !== host || host.firstElementChild !== header) return null;
  var view = header.nextElementSibling;
  if (!view || view.id !== "view" || view.nextElementSibling !== frameDrawn.nav) return null;
  return frameDrawn.nav.nextElementSibling ? null : view;
}

function keepHeader(html) {
  if (html === frameDrawn.headerHTML) return;
  frameDrawn.header = replacedElement(frameDrawn.header, html);
  frameDrawn.headerHTML = html;
}

function keepNav() {
  var html = navHTML("");
  if (html !== frameDrawn.navHTML) {
    frameDrawn.nav = replacedElement(frameDrawn.nav, navHTML());
    frameDrawn.navHTML = html;
    return;
  }
  Array.prototype.forEach.call(frameDrawn.nav.children, function (tab) {
    var on = tab.getAttribute("data-screen") === RN;
    if (tab.classList.contains("on") !== on) tab.classList.toggle("on", on);
  });
}

function replacedElement(old, html) {
  old.insertAdjacentHTML("beforebegin", html);
  var made = old.previousElementSibling;
  old.remove();
  return made;
}

// The screen lives in the address too, so the browser's Back goes to the previous screen and a
// reload keeps the screen: one path segment for the screen ("/members", "/" for home) and its
// record in the query ("/member?id=m1"); "/?s=member&id=m1" reads the same. Deeper paths would
// not reach the page's scripts, which load by relative paths.
function routeAddress(name, args) {
  var id = args && args.id !== undefined && args.id !== null ? String(args.id) : "";
  return (
    (name === "home" ? "/" : "/" + encodeURIComponent(name)) +
    (id ? "?id=" + encodeURIComponent(id) : "")
  );
}

function routeFromAddress(where) {
  var params = new URLSearchParams(where.search || "");
  var segment = "";
  try {
    segment = decodeURIComponent(String(where.pathname || "/").replace(/^\/+/, ""));
  } catch (e) {
    segment = "";
  }
  var name = params.get("s") || segment || "home";
  if (!/^[A-Za-z]+$/.test(name)) name = "home";
  var id = params.get("id");
  return { name: name, args: id ? { id: id } : {} };
}

// The address alone says the screen; an entry is written only when it changes (each write costs
// a third of a millisecond).
function writeAddress(name, args, replace) {
  try {
    var address = routeAddress(name, args);
    if (location.pathname + location.search === address) return;
    if (replace) history.replaceState(null, "", address);
    else history.pushState(null, "", address);
  } catch (e) {
    /* a page without history keeps working from memory */
  }
}

function route(name, args) {
  RN = name;
  RA = args || {};
  writeAddress(RN, RA, false);
  render();
  try {
    window.scrollTo(0, 0);
  } catch (e) {
    /* nothing to scroll */
  }
}

// At start: the screen the address names, so a reload stays where it was.
function routeToAddress() {
  var target = routeFromAddress(location);
  RN = target.name;
  RA = target.args;
  writeAddress(RN, RA, true);
  render();
}

// Back and Forward: an open sheet closes first and the screen stays; otherwise the screen of the
// address is drawn.
window.addEventListener("popstate", function () {
  if (sheetElement()) {
    writeAddress(RN, RA, false);
    closeSheetAsked();
    return;
  }
  var target = routeFromAddress(location);
  RN = target.name;
  RA = target.args;
  render();
  try {
    window.scrollTo(0, 0);
  } catch (e) {
    /* nothing to scroll */
  }
});

function logout() {
  session = null;
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {
    /* the in-memory session is gone either way */
  }
  route("home");
}

// What a sheet knows beyond its markup: the control that opened it (focus goes back there), the
// field values it opened with (typed changes are asked about before they are thrown away), and
// when and where it closed (a second click of the same press never reaches what lay under it).
var sheetFocus = { opener: null, act: "", id: "" };
var sheetValuesAtOpen = "";
var sheetClosedAt = 0;
var sheetLastClick = { x: -1, y: -1 };
var lastActionElement = null;

function sheetElement() {
  var root = document.getElementById("sheetRoot");
  return root ? root.querySelector(".sheet") : null;
}

function fieldValues(root) {
  return $$("input, select, textarea", root)
    .map(function (field) {
      return field.type === "checkbox" || field.type === "radio"
        ? String(field.checked)
        : field.value;
    })
    .join("\u0000");
}

// The open sheet's values count as saved from now on (a field that saves on change).
function markSheetSaved() {
  var sheet = sheetElement();
  if (sheet) sheetValuesAtOpen = fieldValues(sheet);
}

function sheetHasUnsavedValues() {
  var sheet = sheetElement();
  return !!sheet && fieldValues(sheet) !== sheetValuesAtOpen;
}

function closeSheet() {
  var root = document.getElementById("sheetRoot");
  if (!root || !root.firstChild) return;
  root.innerHTML = "";
  sheetClosedAt = Date.now();
  // After the handler that closed the sheet has redrawn the screen, focus returns to the opener,
  // or to the control that took its place in the new drawing.
  var wanted = sheetFocus;
  setTimeout(function () {
    if (sheetElement()) return;
    var target = wanted.opener;
    if (!target || !target.isConnected) {
      target = null;
      if (wanted.act) {
        $$('[data-act="' + wanted.act + '"]').some(function (el) {
          if (asText(el.getAttribute("data-id")) !== wanted.id) return false;
          target = el;
          return true;
        });
      }
    }
    if (target && typeof target.focus === "function") target.focus({ preventScroll: true });
  }, 0);
}

var UNSAVED_QUESTION = "اللي كتبته في الشاشة دي هيضيع. تقفلها من غير حفظ؟";

// Closing by the backdrop, Escape or the browser's Back: typed values are asked about first.
function closeSheetAsked() {
  if (sheetHasUnsavedValues() && !window.confirm(UNSAVED_QUESTION)) return false;
  closeSheet();
  return true;
}

function firstField(sheet) {
  var fields = $$("input, select, textarea", sheet);
  for (var i = 0; i < fields.length; i++) {
    var field = fields[i];
    if (field.type !== "hidden" && !field.disabled && field.offsetParent !== null) return field;
  }
  return null;
}

function runAction(name, el, event) {
  if (hasOwn(ACTIONS, name) && typeof ACTIONS[name] === "function") ACTIONS[name](el, event);
}

function openSheet(title, body, onMount, actions) {
  var root = document.getElementById("sheetRoot");
  if (!root) return;
  if (!sheetElement()) {
    var active = document.activeElement;
    var opener =
      lastActionElement && lastActionElement.isConnected
        ? lastActionElement
        : active && active !== document.body
          ? active
          : null;
    sheetFocus = {
      opener: opener,
      act: opener ? asText(opener.getAttribute("data-act")) : "",
      id: opener ? asText(opener.getAttribute("data-id")) : "",
    };
  }
  lastActionElement = null;
  sheetOpenedAt = Date.now();
  root.innerHTML =
    '<div class="sheet-backdrop"><div class="sheet" role="dialog" aria-modal="true">' +
    '<button type="button" class="sheet-x" data-act="closeSheet" aria-label="إغلاق">' +
    icon("x") +
    "</button>" +
    "<h3></h3>" +
    (body || "") +
    (actions || "") +
    "</div></div>";
  var backdrop = root.firstChild;
  backdrop.querySelector("h3").textContent =
    title === null || title === undefined ? "" : String(title);

  // A click closes the sheet only when its press also began on the backdrop: a press that starts
  // in a field and drifts out, or a stray click after the keyboard or a date picker closes, does not.
  var pressBegan = false;
  var notePress = function (e) {
    pressBegan = e.target === backdrop;
  };
  ["pointerdown", "mousedown", "touchstart"].forEach(function (type) {
    backdrop.addEventListener(type, notePress, { capture: true, passive: true });
  });
  backdrop.addEventListener("click", function (e) {
    // Clicks in the sheet are the sheet's own; the document dispatcher never sees them.
    e.stopPropagation();
    sheetLastClick = { x: e.clientX, y: e.clientY };
    var began = pressBegan;
    pressBegan = false;
    if (e.target === backdrop) {
      if (began) closeSheetAsked();
      return;
    }
    var el = e.target.closest ? e.target.closest("[data-act]") : null;
    if (!el || !backdrop.contains(el)) return;
    var name = el.getAttribute("data-act");
    if (name === "closeSheet") {
      closeSheet();
      return;
    }
    if (name === "go" || name === "logout") return;
    runAction(name, el, e);
  });

  if (typeof onMount === "function") onMount(root);
  var sheet = backdrop.firstChild;
  echoDates(sheet);
  sheetValuesAtOpen = fieldValues(sheet);
  var field = firstField(sheet);
  if (field) field.focus({ preventScroll: true });
  syncKeyboard();
}

// A second click of a double click, or of a press that closed the sheet, lands where the sheet
// was: within a moment of the closing and at the same spot, it is dropped before it reaches the
// screen under the sheet.
var SECOND_CLICK_MS = 500;
function isSecondClick(e) {
  if (Date.now() - sheetClosedAt > SECOND_CLICK_MS) return false;
  var root = document.getElementById("sheetRoot");
  if (root && root.contains(e.target)) return false;
  if (e.detail > 1) return true;
  return Math.abs(e.clientX - sheetLastClick.x) < 24 && Math.abs(e.clientY - sheetLastClick.y) < 24;
}
["pointerdown", "mousedown", "mouseup", "click", "dblclick"].forEach(function (type) {
  window.addEventListener(
    type,
    function (e) {
      if (!isSecondClick(e)) return;
      e.stopPropagation();
      e.preventDefault();
    },
    true,
  );
});

function onDocumentClick(e) {
  var root = document.getElementById("sheetRoot");
  if (root && root.contains(e.target)) return;
  var el = e.target && e.target.closest ? e.target.closest("[data-act]") : null;
  if (!el) return;
  var name = el.getAttribute("data-act");
  lastActionElement = el;
  if (name === "go") {
    route(
      el.getAttribute("data-screen"),
      el.hasAttribute("data-id") ? { id: el.getAttribute("data-id") } : {},
    );
    return;
  }
  if (name === "closeSheet") {
    if (Date.now() - sheetOpenedAt < 450) return;
    closeSheet();
    return;
  }
  if (name === "logout") {
    if (window.confirm("تسجيل الخروج من البرنامج؟")) logout();
    return;
  }
  runAction(name, el, e);
}

// Refills one list box from the current screen's own drawing, so a live search lists exactly what
// the screen would, while the field (outside the box) keeps its focus and caret.
function refillFromScreen(boxId) {
  var box = document.getElementById(boxId);
  if (!box || !hasOwn(SCREENS, RN) || typeof SCREENS[RN] !== "function") return;
  var scratch = document.createElement("template");
  scratch.innerHTML = SCREENS[RN](RA);
  var fresh = scratch.content.getElementById(boxId);
  var rows = document.createDocumentFragment();
  while (fresh && fresh.firstChild) rows.appendChild(fresh.firstChild);
  box.replaceChildren(rows);
}

// Fields that hold digits: phones, amounts, PINs, codes, counts.
function isDigitField(el) {
  if (!el || el.tagName !== "INPUT" || el.type === "date" || el.type === "month") return false;
  return (
    el.type === "tel" ||
    /^(numeric|decimal|tel)$/.test(el.inputMode || "") ||
    el.hasAttribute("data-pin") ||
    el.hasAttribute("data-code") ||
    el.classList.contains("num")
  );
}

// Arabic-Indic digits typed into a digit field become ASCII digits at once; the caret stays.
function normaliseTypedDigits(el) {
  if (!isDigitField(el) || !/[\u0660-\u0669\u06f0-\u06f9]/.test(el.value)) return;
  var start = null;
  var end = null;
  try {
    start = el.selectionStart;
    end = el.selectionEnd;
  } catch (e) {
    /* a field without a caret */
  }
  el.value = asciiDigits(el.value);
  try {
    if (start !== null) el.setSelectionRange(start, end);
  } catch (e) {
    /* a field without a caret */
  }
}

function onDocumentInput(e) {
  var el = e.target;
  if (!el) return;
  if (el.type === "date" || el.type === "month") echoDate(el);
  if (el.hasAttribute && el.hasAttribute("data-find-for")) {
    filterPicker(el);
    return;
  }
  if (!el.id) return;
  if (el.id === "mSearch") {
    UI.mSearch = el.value;
    if (document.getElementById("mList")) refillFromScreen("mList");
    return;
  }
  if (el.id === "attSearch") {
    UI.attSearch = el.value;
    var meetingId = RA && RA.id;
    var exists = (state.meetings || []).some(function (m) {
      return m && m.id === meetingId;
    });
    if (document.getElementById("attList") && exists) refillFromScreen("attList");
    return;
  }
  if (el.id === "donMonth") {
    UI.donMonth = el.value;
    render();
  }
}

function syncKeyboard() {
  var offset = 0;
  var vv = window.visualViewport;
  if (vv && vv.scale <= 1.01) {
    var inner = window.innerHeight;
    offset = Math.round(inner - vv.height - vv.offsetTop);
    if (offset < 80 || offset > 0.7 * inner) offset = 0;
  }
  document.documentElement.style.setProperty("--kbh", offset + "px");
}

document.addEventListener("click", function (e) {
  onDocumentClick(e);
});
document.addEventListener(
  "input",
  function (e) {
    normaliseTypedDigits(e.target);
  },
  true,
);
document.addEventListener("input", function (e) {
  onDocumentInput(e);
});
document.addEventListener("change", function (e) {
  var el = e.target;
  if (el && (el.type === "date" || el.type === "month")) echoDate(el);
});
document.addEventListener("keydown", function (e) {
  onDocumentKey(e);
});
window.addEventListener("beforeunload", function (e) {
  if (!sheetHasUnsavedValues()) return;
  e.preventDefault();
  e.returnValue = "";
});
window.addEventListener("resize", function () {
  syncKeyboard();
});
window.addEventListener("orientationchange", function () {
  setTimeout(function () {
    syncKeyboard();
  }, 250);
});
if (window.visualViewport) {
  window.visualViewport.addEventListener("resize", function () {
    syncKeyboard();
  });
  window.visualViewport.addEventListener("scroll", function () {
    syncKeyboard();
  });
}

// Single-line fields, where Enter submits; a text area takes Enter as a new line.
var ENTER_TYPES = ["text", "tel", "search", "email", "number", "password", "url", "date", "month"];

// The button that Enter presses for a field: the sheet's primary button, else the first plain
// button of the login card or the card the field sits in.
function primaryButtonFor(field) {
  var sheet = field.closest(".sheet");
  if (sheet) {
    var saves = $$(".sheet-actions button", sheet).filter(function (b) {
      return !b.classList.contains("gray") && !b.disabled;
    });
    return saves.length ? saves[saves.length - 1] : null;
  }
  var box = field.closest(".auth-card, .card");
  if (!box) return null;
  var buttons = $$("button.btn[data-act]", box).filter(function (b) {
    return !b.classList.contains("gray") && !b.classList.contains("ghost") && !b.disabled;
  });
  return buttons.length ? buttons[0] : null;
}

function onDocumentKey(e) {
  if (e.defaultPrevented || e.isComposing) return;
  if (e.key === "Escape") {
    if (!sheetElement()) return;
    e.preventDefault();
    closeSheetAsked();
    return;
  }
  if (e.key !== "Enter" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
  var field = e.target;
  if (!field || field.tagName !== "INPUT" || ENTER_TYPES.indexOf(field.type) < 0) return;
  var button = primaryButtonFor(field);
  if (!button) return;
  e.preventDefault();
  button.click();
}

// Dates picked with the browser's own field are also written out in the app's Arabic form beside
// it, since the picker's words follow the browser's language.
function dateWords(field) {
  var value = asText(field.value);
  if (!value) return "";
  if (field.type === "month") {
    var parts = value.split("-");
    var month = AR_M[Number(parts[1]) - 1];
    return month ? month + " " + parts[0] : "";
  }
  var day = fmtDay(value);
  return day === "—" ? "" : day;
}

function echoDate(field) {
  var echo = field.nextElementSibling;
  if (!echo || !echo.classList.contains("date-ar")) {
    echo = document.createElement("div");
    echo.className = "date-ar";
    field.insertAdjacentElement("afterend", echo);
  }
  echo.textContent = dateWords(field);
}

function echoDates(root) {
  $$('input[type="date"], input[type="month"]', root).forEach(echoDate);
}

// A member picker: a search field over a select of the members sorted by name.
function memberPickerHTML(id, selected, emptyLabel) {
  return (
    '<input class="inp picker-find" id="' +
    id +
    'Find" data-find-for="' +
    id +
    '" placeholder="دور بالاسم أو الموبايل…" autocomplete="off">' +
    '<select class="inp" id="' +
    id +
    '"' +
    (emptyLabel === undefined ? "" : ' data-empty="' + esc(emptyLabel) + '"') +
    ">" +
    pickerOptionsHTML(membersByName(selected), selected, emptyLabel) +
    "</select>"
  );
}

// Archived members are left out, but for `keepId`; the whole list is put in name order, as the
// members screen puts it, so both reuse one order.
function membersByName(keepId) {
  return sortedByName(state.members.filter(Boolean)).filter(function (m) {
    return !isArchived(m) || m.id === keepId;
  });
}

function pickerOptionsHTML(list, selected, emptyLabel) {
  var found = list.some(function (m) {
    return m.id === selected;
  });
  var html = emptyLabel === undefined ? "" : optionHTML("", emptyLabel, !found);
  return (
    html +
    list
      .map(function (m, index) {
        return optionHTML(
          m.id,
          m.name,
          found ? m.id === selected : emptyLabel === undefined && index === 0,
        );
      })
      .join("")
  );
}

// Refills a picker with the members the search text finds; the first found is chosen unless the
// chosen one is still among them.
function filterPicker(field) {
  var select = document.getElementById(field.getAttribute("data-find-for"));
  if (!select) return;
  var query = searchQuery(field.value);
  var list = membersByName(select.value).filter(function (m) {
    return matchesSearch(m, query);
  });
  var current = select.value;
  var keep = list.some(function (m) {
    return m.id === current;
  });
  var emptyLabel = select.hasAttribute("data-empty")
    ? select.getAttribute("data-empty")
    : undefined;
  var chosen = keep ? current : list.length && query.text ? list[0].id : current;
  select.innerHTML = pickerOptionsHTML(list, chosen, query.text ? undefined : emptyLabel);
  if (query.text && emptyLabel !== undefined && !list.length)
    select.innerHTML = optionHTML("", emptyLabel, true);
}

var MT_CLASS = "مدارس أحد";
var MT_FAMILY = "اجتماع أسرة";
var MT_LITURGY = "قداس";
var ABSENCE_REASON = "غياب متكرر";

// Lookups scan the collection each time: the record changes under every screen and
// there is nothing to invalidate.
function firstWithId(list, id) {
  for (var i = 0; i < list.length; i++) {
    var r = list[i];
    if (r && r.id === id) return r;
  }
  return null;
}
// mem and svt (long-standing short names): a member and a servant by id.
function mem(id) {
  return firstWithId(state.members, id);
}
function svt(id) {
  return firstWithId(state.servants, id);
}
function famOf(id) {
  return firstWithId(state.families, id);
}
function clsOf(id) {
  return firstWithId(state.classes, id);
}
function meetOf(id) {
  return firstWithId(state.meetings, id);
}
function caseOf(id) {
  return firstWithId(state.followups, id);
}

// A missing reference field is the same as an empty one.
function refText(value) {
  return value === undefined || value === null ? "" : value;
}
function ownMark(meeting, memberId) {
  var att = meeting && meeting.att;
  if (!att || typeof att !== "object") return "";
  return hasOwn(att, memberId) ? att[memberId] : "";
}

function inGroup(meeting, member) {
  if (meeting.type === MT_FAMILY) return refText(member.familyId) === refText(meeting.groupId);
  if (meeting.type === MT_CLASS) return refText(member.classId) === refText(meeting.groupId);
  return true;
}
function onRoster(meeting, member) {
  return (
    inGroup(meeting, member) &&
    (!member.archivedAt || !isArchived(member) || heldBeforeArchive(meeting, member))
  );
}

function groupName(meeting) {
  if (meeting.type === MT_FAMILY) {
    var family = famOf(meeting.groupId);
    return family ? family.name : "أسرة";
  }
  var cls = clsOf(meeting.groupId);
  if (cls) return cls.name;
  return meeting.type === MT_LITURGY ? "الكنيسة" : "الخدمة";
}

// The roster of `meeting` when given (an archived member is on it when it was held before the
// archiving); otherwise the roster of a meeting of the group held now.
function groupMembers(type, groupId, meeting) {
  var probe = meeting || { type: type, groupId: groupId, date: todayISO(), at: Date.now() };
  return state.members.filter(function (m) {
    return m && onRoster(probe, m);
  });
}

// Every group's roster from one pass over the members, for figures over many meetings: the set of
// members that groupMembers gives for a meeting's type and group.
function rosterOfMeeting() {
  var byFamily = new Map();
  var byClass = new Map();
  var everyone = new Set();
  var none = new Set();
  var archived = [];
  var add = function (map, key, member) {
    var set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    set.add(member);
  };
  for (var i = 0; i < state.members.length; i++) {
    var m = state.members[i];
    if (!m) continue;
    if (isArchived(m)) {
      archived.push(m);
      continue;
    }
    everyone.add(m);
    add(byFamily, refText(m.familyId), m);
    add(byClass, refText(m.classId), m);
  }
  var archivedOf = archivedOnRoster(archived);
  var activeOf = function (meeting) {
    if (meeting.type === MT_FAMILY) return byFamily.get(refText(meeting.groupId)) || none;
    if (meeting.type === MT_CLASS) return byClass.get(refText(meeting.groupId)) || none;
    return everyone;
  };
  return function (meeting) {
    var active = activeOf(meeting);
    var kept = archived.length ? archivedOf(meeting) : [];
    if (!kept.length) return active;
    var roster = new Set(active);
    kept.forEach(function (m) {
      roster.add(m);
    });
    return roster;
  };
}

// Newest date first; Array.prototype.sort is stable, so one date keeps stored order.
function byDateNewestFirst(a, b) {
  var x = asText(a.date),
    y = asText(b.date);
  return x < y ? 1 : x > y ? -1 : 0;
}
function meetingsNewestFirst() {
  return state.meetings.filter(Boolean).sort(byDateNewestFirst);
}

function lastMeetings(n) {
  return meetingsNewestFirst().slice(0, n || 3);
}

// A day of twin meetings counts once, with the twins' marks together.
function memberMeetings(id) {
  var member = mem(id);
  if (!member) return [];
  return countedMeetings(
    state.meetings
      .filter(function (mt) {
        return mt && onRoster(mt, member);
      })
      .sort(byDateNewestFirst),
  );
}

// Figures of many meetings from one pass over the members and one over each meeting's
// marks, instead of building every roster: the meeting list would otherwise cost
// meetings x members.
function attStatsMany(meetings) {
  return meetings.map(rosterCounter());
}

// Counts the members once per family and class, so each meeting's figures then cost only a
// pass over its own marks.
function rosterCounter() {
  var members = state.members;
  var byId = new Map();
  var dupes = new Map();
  var perFamily = new Map();
  var perClass = new Map();
  var everyone = 0;
  var archived = [];
  for (var i = 0; i < members.length; i++) {
    var m = members[i];
    if (!m) continue;
    // Records sharing an id are each on the roster; they are rare, so they wait in a side list.
    if (!byId.has(m.id)) byId.set(m.id, m);
    else if (dupes.has(m.id)) dupes.get(m.id).push(m);
    else dupes.set(m.id, [m]);
    if (isArchived(m)) {
      archived.push(m);
      continue;
    }
    everyone++;
    var f = refText(m.familyId),
      c = refText(m.classId);
    perFamily.set(f, (perFamily.get(f) || 0) + 1);
    perClass.set(c, (perClass.get(c) || 0) + 1);
  }
  var archivedOf = archivedOnRoster(archived);
  // A meeting with twins counts the day's marks, each member once.
  var twins = twinSets();
  return function (mt) {
    var stats = { p: 0, a: 0, e: 0, total: 0, pct: 0 };
    var group = refText(mt.groupId);
    if (mt.type === MT_FAMILY) stats.total = perFamily.get(group) || 0;
    else if (mt.type === MT_CLASS) stats.total = perClass.get(group) || 0;
    else stats.total = everyone;
    if (archived.length) stats.total += archivedOf(mt).length;
    var att = twins.size ? dayMarks(mt, twins) : mt.att && typeof mt.att === "object" ? mt.att : {};
    var keys = Object.keys(att);
    for (var k = 0; k < keys.length; k++) {
      var mark = att[keys[k]];
      if (mark !== "p" && mark !== "a" && mark !== "e") continue;
      var holder = byId.get(keys[k]);
      if (!holder) continue;
      // The archive test only where some member is archived: it is most of a mark's cost.
      var counted = archived.length ? onRoster : inGroup;
      if (counted(mt, holder)) stats[mark]++;
      var more = dupes.size ? dupes.get(keys[k]) : null;
      if (more) for (var h = 0; h < more.length; h++) if (counted(mt, more[h])) stats[mark]++;
    }
    stats.pct = stats.total ? Math.round((100 * stats.p) / stats.total) : 0;
    return stats;
  };
}
// One meeting's figures from its roster (groupMembers for the meeting, when the caller has it),
// with the marks of its day when it has twins.
function attStats(meeting, roster) {
  var members = roster || groupMembers(meeting.type, meeting.groupId, meeting);
  var stats = { p: 0, a: 0, e: 0, total: members.length, pct: 0 };
  var day = { att: dayMarks(meeting) };
  for (var i = 0; i < members.length; i++) {
    var mark = ownMark(day, members[i].id);
    if (mark === "p" || mark === "a" || mark === "e") stats[mark]++;
  }
  stats.pct = stats.total ? Math.round((100 * stats.p) / stats.total) : 0;
  return stats;
}

// Streaks of the given member ids (every member when none are given) in one pass over the
// meetings, newest first, stopping for each member at its first present mark and for the
// whole walk once every member has stopped. Each member's roster test uses its first record,
// as absenceStreak(id) does.
var FEW_MEMBERS = 16;
function absenceStreaks(ids) {
  var few = !!ids && ids.length <= FEW_MEMBERS;
  var track = new Map();
  var follow = function (id, member) {
    track.set(id, { member: member, count: 0, done: false, archived: isArchived(member) });
  };
  if (few)
    ids.forEach(function (id) {
      var member = track.has(id) ? null : mem(id);
      if (member) follow(id, member);
    });
  else {
    // With ids given, only their first records are kept.
    var wanted = ids ? new Set(ids) : null;
    for (var r = 0; r < state.members.length; r++) {
      var m = state.members[r];
      if (m && (!wanted || wanted.has(m.id)) && !track.has(m.id)) follow(m.id, m);
    }
  }
  var entries = Array.from(track.values());
  var open = entries.length;
  var ordered = open ? countedMeetings(meetingsNewestFirst()) : [];
  // With ids given, the marks of a class's or family's meeting are read only while some member
  // of that group still walks: a roster's walk passes the other groups' meetings by.
  var walking = ids ? groupsWalking(entries) : null;
  for (var n = 0; n < ordered.length && open > 0; n++) {
    var mt = ordered[n];
    if (walking && !walking.any(mt)) continue;
    var att = mt.att;
    if (!att || typeof att !== "object") continue;
    if (few) {
      for (var i = 0; i < entries.length; i++) {
        var one = entries[i];
        if (!one.done && hasOwn(att, one.member.id) && countMark(one, att[one.member.id], mt)) {
          open--;
          walking.stop(one);
        }
      }
      continue;
    }
    var keys = Object.keys(att);
    for (var k = 0; k < keys.length; k++) {
      var entry = track.get(keys[k]);
      if (entry && !entry.done && countMark(entry, att[keys[k]], mt)) {
        open--;
        if (walking) walking.stop(entry);
      }
    }
  }
  var result = new Map();
  track.forEach(function (entry, id) {
    result.set(id, entry.count);
  });
  return result;
}

// How many walking members each class and family holds: a meeting of a group with none left
// counts nothing, since countMark counts only the members of the meeting's group.
function groupsWalking(entries) {
  var byClass = new Map();
  var byFamily = new Map();
  var add = function (entry, step) {
    var c = refText(entry.member.classId),
      f = refText(entry.member.familyId);
    byClass.set(c, (byClass.get(c) || 0) + step);
    byFamily.set(f, (byFamily.get(f) || 0) + step);
  };
  entries.forEach(function (entry) {
    add(entry, 1);
  });
  return {
    any: function (meeting) {
      var group = refText(meeting.groupId);
      if (meeting.type === MT_CLASS) return byClass.get(group) > 0;
      if (meeting.type === MT_FAMILY) return byFamily.get(group) > 0;
      return true;
    },
    stop: function (entry) {
      add(entry, -1);
    },
  };
}

// Gives true when the mark ends the member's walk.
function countMark(entry, mark, meeting) {
  if (mark !== "a" && mark !== "p") return false;
  if (!inGroup(meeting, entry.member)) return false;
  if (entry.archived && !heldBeforeArchive(meeting, entry.member)) return false;
  if (mark === "a") {
    entry.count++;
    return false;
  }
  entry.done = true;
  return true;
}

function absenceStreak(id) {
  return absenceStreaks([id]).get(id) || 0;
}

function openFollow(id) {
  return state.followups.filter(function (f) {
    return f && f.memberId === id && f.status !== "done";
  });
}

function followThreshold() {
  return num(state.settings.absentThreshold) || 3;
}

function needsFollow() {
  return followNeeds().members;
}

// The members who need a visit and every member's streak, from one walk over the meetings.
function followNeeds() {
  var threshold = followThreshold();
  var held = new Set();
  state.followups.forEach(function (f) {
    if (f && f.status !== "done") held.add(f.memberId);
  });
  var streaks = absenceStreaks();
  var members = state.members.filter(function (m) {
    return m && !isArchived(m) && !held.has(m.id) && (streaks.get(m.id) || 0) >= threshold;
  });
  return { members: members, streaks: streaks };
}

function birthParts(birth) {
  var text = asText(birth);
  var first = text.indexOf("-");
  var second = first < 0 ? -1 : text.indexOf("-", first + 1);
  return {
    month: first < 0 ? "" : text.slice(first + 1, first + 3),
    day: second < 0 ? "" : text.slice(second + 1, second + 3),
  };
}

function bdText(member) {
  if (!member || !member.birth) return "";
  var parts = asText(member.birth).split("-");
  var monthName = AR_M[Number(parts[1]) - 1] || "";
  return num(parts[2]) + " " + monthName;
}

function birthdaysThisMonth() {
  return birthdaysOfMonth(todayISO().slice(5, 7));
}

// Members born in a month (its two digits, "03"), by day of month, ties in stored order.
function birthdaysOfMonth(month) {
  return state.members
    .filter(function (m) {
      return m && m.birth && !isArchived(m) && birthParts(m.birth).month === month;
    })
    .sort(function (a, b) {
      var x = birthParts(a.birth).day,
        y = birthParts(b.birth).day;
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

function monthDons(month) {
  var prefix = String(month === undefined || month === null ? "" : month);
  return state.donations.filter(function (d) {
    return d && asText(d.date).indexOf(prefix) === 0;
  });
}

function donTotal(list) {
  return sum(list, function (d) {
    return d && d.amount;
  });
}

function isLate(f, today) {
  return f.status !== "done" && !!f.nextAt && asText(f.nextAt) < today;
}
function lateFollows() {
  var today = todayISO();
  return state.followups.filter(function (f) {
    return f && isLate(f, today);
  });
}

// One collator for every member list (one per comparison or drawing makes sorting 2,000 Arabic
// names slow), made on first use: making it costs tens of milliseconds on a slow laptop, which
// the first screen would otherwise wait for. Numbers in names go by their value ("متبرع 2" before
// "متبرع 10").
var arCollator = null;
function nameCollator() {
  if (!arCollator) arCollator = new Intl.Collator("ar", { numeric: true });
  return arCollator;
}

const SERVANT_ROLES = ["أمين الخدمة", "خادم", "خادمة", "مسؤول أسرة", "مسؤول مدارس أحد", "شماس"];
const MARK_BADGE = {
  p: ["حاضر", "ready"],
  a: ["غايب", "canceled"],
  e: ["بعذر", "processing"],
};
const NO_MARK_BADGE = ["مسجلش", "trial"];
const DEFAULT_CURRENCY = "ج.م";
const SIGNATURE_DOTS = "....................";

// Counted nouns: singular, plural (three to ten), and the dual when the noun has one.
const NOUN = {
  meeting: ["اجتماع", "اجتماعات", "اجتماعين"],
  member: ["مخدوم", "مخدومين"],
  servant: ["خادم", "خدام"],
  family: ["أسرة", "أسر", "أسرتين"],
  cls: ["فصل", "فصول", "فصلين"],
  donation: ["تبرع", "تبرعات", "تبرعين"],
  times: ["مرة", "مرات", "مرتين"],
  newRequest: ["طلب جديد", "طلبات جديدة", "طلبين جداد"],
  joinRequest: ["طلب انضمام جديد", "طلبات انضمام جديدة", "طلبين انضمام جداد"],
};

function trimmed(value) {
  return asText(value).trim();
}

// A class as the user reads it: "فصل " and its name, unless the name already starts with the word.
function classLabel(cls) {
  var name = trimmed(cls && cls.name);
  return /^(ال)?فصل(\s|$)/.test(name) ? name : "فصل " + name;
}

function fieldHTML(label, control, extraClass) {
  return (
    '<div class="field' +
    (extraClass ? " " + extraClass : "") +
    '"><label>' +
    esc(label) +
    "</label>" +
    control +
    "</div>"
  );
}

function pairHTML(first, second) {
  return '<div class="row pair" style="align-items:flex-start">' + first + second + "</div>";
}

function inputHTML(id, value, attrs) {
  return (
    '<input class="inp' +
    (attrs && attrs.num ? " num" : "") +
    '" id="' +
    id +
    '"' +
    (attrs && attrs.type ? ' type="' + attrs.type + '"' : "") +
    (attrs && attrs.extra ? " " + attrs.extra : "") +
    (attrs && attrs.hint ? ' placeholder="' + esc(attrs.hint) + '"' : "") +
    ' value="' +
    esc(value) +
    '">'
  );
}

// choices: [value, label] pairs; the first choice is selected when none matches.
// One choice of a select; `selected` is a flag.
function optionHTML(value, label, selected) {
  return (
    '<option value="' +
    esc(value) +
    '"' +
    (selected ? " selected" : "") +
    ">" +
    esc(label) +
    "</option>"
  );
}

// The choices of a list of items, marking the one whose value is `selected`.
function optionsHTML(items, valueOf, labelOf, selected) {
  return items
    .map(function (item) {
      var value = valueOf(item);
      return optionHTML(value, labelOf(item), value === selected);
    })
    .join("");
}

// A select of [value, label] pairs with `selected` chosen, or the first pair when none matches.
function selectHTML(id, choices, selected) {
  const found = choices.some(function (choice) {
    return choice[0] === selected;
  });
  return (
    '<select class="inp" id="' +
    id +
    '">' +
    choices
      .map(function (choice, index) {
        return optionHTML(choice[0], choice[1], found ? choice[0] === selected : index === 0);
      })
      .join("") +
    "</select>"
  );
}

function plainChoices(list) {
  return (Array.isArray(list) ? list : []).map(function (item) {
    return [asText(item), asText(item)];
  });
}

function recordChoices(list, emptyLabel) {
  const choices = emptyLabel === undefined ? [] : [["", emptyLabel]];
  (Array.isArray(list) ? list : []).forEach(function (record) {
    choices.push([asText(record.id), asText(record.name)]);
  });
  return choices;
}

function sheetActionsHTML(saveId, saveLabel) {
  return (
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn" id="' +
    saveId +
    '">' +
    esc(saveLabel) +
    "</button></div>"
  );
}

function pageHeadHTML(options) {
  return (
    '<div class="page-head">' +
    (options.back
      ? '<button class="btn-ic" data-act="go" data-screen="' +
        options.back +
        '">' +
        icon("back") +
        "</button>"
      : "") +
    '<div class="grow"><div class="page-title ellip">' +
    esc(options.title) +
    "</div>" +
    (options.sub !== undefined ? '<div class="page-sub">' + esc(options.sub) + "</div>" : "") +
    "</div>" +
    (options.action || "") +
    "</div>"
  );
}

function addButtonHTML(act, label) {
  return '<button class="btn sm" data-act="' + act + '">' + icon("plus") + esc(label) + "</button>";
}

function emptyHTML(iconName, message) {
  return '<div class="empty">' + icon(iconName) + "<div>" + esc(message) + "</div></div>";
}

function badgeHTML(style, label) {
  return '<span class="badge ' + style + '">' + esc(label) + "</span>";
}

// A form field's value by id, inside `host` or else the page; "" for a missing field.
function inputValue(id, host) {
  const element = $("#" + id, host);
  return element ? String(element.value || "") : "";
}

function removeRecord(list, record) {
  const index = list.indexOf(record);
  if (index >= 0) list.splice(index, 1);
}

function pctStyle(pct) {
  return pct >= 70 ? "ready" : pct >= 40 ? "processing" : "canceled";
}
function pctBadge(pct, id) {
  return (
    '<span class="badge ' +
    pctStyle(pct) +
    '"' +
    (id ? ' id="' + id + '"' : "") +
    ">" +
    pct +
    "%</span>"
  );
}

function caseState(status) {
  return hasOwn(FSTAT, status) ? status : "open";
}
function caseBadge(status) {
  var info = FSTAT[caseState(status)];
  return '<span class="badge ' + info.badge + '">' + esc(info.label) + "</span>";
}

// Hands a file to the browser's downloads. A sheet's button calls it before closing the sheet: the
// guard against a second click drops a click that comes right after a sheet closes.
function downloadFile(blob, name) {
  const address = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () {
    URL.revokeObjectURL(address);
  }, 1000);
}

// Archived records. A class, family, servant or member that is archived carries `archivedAt`, the
// instant of its archiving in milliseconds: it stays for history and reports, and leaves pickers
// and lists, where a filter shows it again. A record without the field is active, so a record of
// an older app is active and an older app shows an archived record as it shows any other.
function isArchived(record) {
  return !!record && Number(record.archivedAt) > 0;
}

// The active records of a list; `keepId` keeps one archived record that a field already holds, so
// that editing a record never drops its archived class or family silently.
function activeRecords(list, keepId) {
  return (Array.isArray(list) ? list : []).filter(function (record) {
    return record && (!isArchived(record) || (!!keepId && record.id === keepId));
  });
}

// Local days of archive instants, worked out once each: archives are few, rosters are asked often.
var archiveDays = new Map();
function archiveDay(at) {
  var day = archiveDays.get(at);
  if (day === undefined) archiveDays.set(at, (day = todayISO(at)));
  return day;
}

// An archived member stays on the rosters of the meetings held before the archiving (those of an
// earlier day, and those of that day recorded before it), so their figures never change; the
// meetings after it leave the member out.
function heldBeforeArchive(meeting, member) {
  var at = Number(member.archivedAt);
  var day = archiveDay(at);
  var date = asText(meeting.date);
  if (date !== day) return date < day;
  return Number(meeting.at) < at;
}

// The archived members of each family and class, and all of them: for a meeting, the archived
// members still on its roster. Figures over many meetings ask it once per meeting, so its cost is
// the archived members of that meeting's group, not every member.
function archivedOnRoster(archived) {
  var byFamily = new Map();
  var byClass = new Map();
  var add = function (map, key, member) {
    var list = map.get(key);
    if (!list) map.set(key, (list = []));
    list.push(member);
  };
  archived.forEach(function (m) {
    add(byFamily, refText(m.familyId), m);
    add(byClass, refText(m.classId), m);
  });
  return function (meeting) {
    var group = refText(meeting.groupId);
    var list =
      meeting.type === MT_FAMILY
        ? byFamily.get(group)
        : meeting.type === MT_CLASS
          ? byClass.get(group)
          : archived;
    if (!list) return [];
    return list.filter(function (m) {
      return heldBeforeArchive(meeting, m);
    });
  };
}

// What each list screen shows: its active records, or its archived ones while the filter is on.
var ARCHIVE_VIEW = { members: false, servants: false, families: false, classes: false };

// One pass over the list: the records to show and the filter's markup (none while nothing is
// archived). A filter left on after the last archived record came back turns itself off.
function archiveShown(kind, list) {
  var active = [];
  var archived = [];
  (Array.isArray(list) ? list : []).forEach(function (record) {
    if (record) (isArchived(record) ? archived : active).push(record);
  });
  if (!archived.length) ARCHIVE_VIEW[kind] = false;
  var showing = !!ARCHIVE_VIEW[kind];
  return {
    list: showing ? archived : active,
    active: active.length,
    filterHTML: archived.length
      ? '<div class="seg mb8" id="archiveFilter">' +
        archiveTabHTML(kind, "", "الحاليين " + active.length, !showing) +
        archiveTabHTML(kind, "1", "الأرشيف " + archived.length, showing) +
        "</div>"
      : "",
  };
}

function archiveTabHTML(kind, value, label, on) {
  return (
    '<button type="button" class="' +
    (on ? "on" : "") +
    '" data-act="archiveView" data-kind="' +
    kind +
    '" data-show="' +
    value +
    '">' +
    esc(label) +
    "</button>"
  );
}

ACTIONS.archiveView = function (element) {
  var kind = element.getAttribute("data-kind");
  if (!hasOwn(ARCHIVE_VIEW, kind)) return;
  ARCHIVE_VIEW[kind] = element.getAttribute("data-show") === "1";
  render();
};

// Long lists: a drawing holds the rows that fill the window (at most 60) and a marker, and the
// remaining rows follow in slices between tasks, so that a screen of 2,000 rows shows within a
// frame. The figures are worked out with the drawing; only the row markup of later slices is
// written later. Each drawing restarts the slices; a marker left by an earlier drawing is off the
// page and ends them. Rows sit in blocks of 50 that the browser skips while off screen: blocks
// rather than single rows keep the per-frame bookkeeping small, and small blocks keep the repaint
// of a mark small.
var FIRST_ROWS = 60;
var SLICE_ROWS = 200;
var BLOCK_ROWS = 50;
// The least height of the header and a page head, above a screen's first card.
var SCREEN_TOP = 120;
var slices = { token: 0, items: null, rowOf: null, rowHeight: 0, next: 0, plain: false, timer: 0 };

// `above`, where given: the least height in pixels of what the page shows above the first row
// (header included), so that only the rows the window has room for below it come first.
function slicedRows(items, rowOf, rowHeight, above) {
  if (items.length <= FIRST_ROWS) return viewportRows(items, rowOf, rowHeight, above);
  var first = Math.min(FIRST_ROWS, windowRows(rowHeight, above));
  startSlices(items, rowOf, rowHeight, first, false);
  return blocksHTML(0, first) + moreMarkerHTML();
}

// The rows that fill the window, and two more; one more when what sits above them is known.
function windowRows(rowHeight, above) {
  var room = Math.max(0, (window.innerHeight || 800) - (above || 0));
  return Math.ceil(room / rowHeight) + (above ? 1 : 2);
}

// A shorter list: the rows that fill the window come with the drawing and the others, plain rows
// as well (so their text is on the page like any other), in the next task.
function viewportRows(items, rowOf, rowHeight, above) {
  var first = windowRows(rowHeight, above);
  if (items.length <= first) return items.map(rowOf).join("");
  startSlices(items, rowOf, rowHeight, first, true);
  var html = "";
  for (var i = 0; i < first; i++) html += rowOf(items[i], i);
  return html + moreMarkerHTML();
}

function startSlices(items, rowOf, rowHeight, first, plain) {
  slices.token++;
  slices.items = items;
  slices.rowOf = rowOf;
  slices.rowHeight = rowHeight;
  slices.next = first;
  slices.plain = plain;
  if (!slices.timer)
    slices.timer = setTimeout(function () {
      appendSlice();
    }, 0);
}

function moreMarkerHTML() {
  return '<i class="rows-more" hidden data-token="' + slices.token + '"></i>';
}

function blocksHTML(start, end) {
  var html = "";
  for (var from = start; from < end; from += BLOCK_ROWS) {
    var to = Math.min(from + BLOCK_ROWS, end);
    html +=
      '<div class="rows-chunk" style="contain-intrinsic-size:auto ' +
      (to - from) * slices.rowHeight +
      'px">';
    for (var i = from; i < to; i++) html += slices.rowOf(slices.items[i], i);
    html += "</div>";
  }
  return html;
}

function appendSlice() {
  slices.timer = 0;
  var marker =
    slices.items && document.querySelector('.rows-more[data-token="' + slices.token + '"]');
  if (!marker) {
    slices.items = null;
    return;
  }
  var end = Math.min(slices.next + SLICE_ROWS, slices.items.length);
  var html = "";
  if (slices.plain)
    for (var i = slices.next; i < end; i++) html += slices.rowOf(slices.items[i], i);
  else html = blocksHTML(slices.next, end);
  marker.insertAdjacentHTML("beforebegin", html);
  slices.next = end;
  if (end < slices.items.length) {
    slices.timer = setTimeout(function () {
      appendSlice();
    }, 0);
    return;
  }
  marker.remove();
  slices.items = null;
}

// A card of one row per record, below the first screen: with many rows it is drawn in the task
// after the screen change (in a box of about its height), with few at once.
var FEW_CARD_ROWS = 12;
function belowWhenLong(rows, rowHeight, draw) {
  return rows > FEW_CARD_ROWS ? drawnLaterHTML(draw, rows * rowHeight) : draw();
}

// Markup below a list begun after listToken() gave `token`: when rows of that list follow in
// later tasks it is out of the window as well, and is drawn after them (in a box of `height`
// pixels until then).
function listToken() {
  return slices.token;
}
function belowListHTML(token, height, draw) {
  return slices.token !== token ? drawnLaterHTML(draw, height) : draw();
}

// Markup that starts at least `above` pixels down the page: below the window it is drawn in the
// task after the screen change, like the rows of a list that does not fit.
function belowWindowHTML(above, height, draw) {
  return above >= (window.innerHeight || 800) ? drawnLaterHTML(draw, height) : draw();
}

/* A start draws its first screen before anything else: the work that screen does not need (making
   every meeting's marks, the parts of screens drawn for later) waits for its first frame. */

var startWork = { settled: false, waiting: [] };

// Runs `fn` in a task after the next frame; a page that draws no frames (hidden) runs it anyway.
function afterNextFrame(fn) {
  var ran = false;
  var run = function () {
    if (ran) return;
    ran = true;
    setTimeout(fn, 0);
  };
  requestAnimationFrame(run);
  setTimeout(run, 100);
}

// Runs `fn` in a task of its own: at once after the start's own work, else when that is done.
function afterStart(fn) {
  if (startWork.settled) setTimeout(fn, 0);
  else startWork.waiting.push(fn);
}

function startSettled() {
  startWork.settled = true;
  var waiting = startWork.waiting;
  startWork.waiting = [];
  waiting.forEach(function (fn) {
    setTimeout(fn, 0);
  });
}

// A newer executable than the one serving this page, as the shell read it from a signed manifest
// and handed it to the page in the overlay's configuration: web updates never change the program
// itself, so only this tells a laptop that one is out.
function newProgramOffer() {
  var cfg = window.__VELTO_CFG;
  if (!cfg || typeof cfg.newShellUrl !== "string" || !/^https?:\/\//i.test(cfg.newShellUrl))
    return null;
  if (!(Number(cfg.newShellVersion) > Number(cfg.shellVersion))) return null;
  return { url: cfg.newShellUrl };
}

function newProgramHTML() {
  var offer = newProgramOffer();
  if (!offer) return "";
  return (
    '<div class="card new-program"><div class="row between center"><div>' +
    '<div class="b">في نسخة جديدة من البرنامج</div>' +
    '<div class="small">نزّلها وشغّلها مكان دي، وبياناتك هتفضل زي ما هي</div></div>' +
    '<a class="btn sm" href="' +
    esc(offer.url) +
    '" target="_blank" rel="noopener">تحميل</a></div></div>'
  );
}

// The overlay's configuration comes with its script, after the app's first screen.
window.addEventListener("load", function () {
  if (newProgramOffer() && RN === "home") render();
});

SCREENS.home = function () {
  // One order of the meetings and one count of the rosters serve the newest meetings and the
  // newest one's change against those before it.
  var ordered = meetingsNewestFirst();
  var statsOf = rosterCounter();
  var recent = ordered.slice(0, 3);
  var recentStats = recent.map(statsOf);
  var newest = recent[0];
  var newestStats = recentStats[0];
  var openCount = state.followups.filter(function (f) {
    return f && f.status !== "done";
  }).length;
  var late = lateFollows();
  var dons = monthDons(todayISO().slice(0, 7));

  var html =
    '<div class="page-head"><div><div class="page-title">أهلاً بيك</div><div class="page-sub">' +
    esc(fmtDay(todayISO())) +
    '</div></div><button class="btn sm" data-act="newMeeting">' +
    icon("plus") +
    " حضور</button></div>";
  html += newProgramHTML();

  html +=
    '<div class="stats">' +
    statTile(
      "b1",
      "المخدومين",
      String(activeRecords(state.members).length),
      countedText(activeRecords(state.servants).length, NOUN.servant),
      "",
    ) +
    statTile(
      "b2",
      "حضور آخر اجتماع",
      newestStats ? newestStats.pct + "%" : "—",
      newest ? groupName(newest) : "مفيش اجتماعات",
      "",
      newestTrendHTML(newest, ordered, statsOf),
    ) +
    statTile("b4", "افتقاد مفتوح", String(openCount), late.length + " متأخر", "") +
    statTile(
      "b3",
      "تبرعات الشهر",
      money(donTotal(dons)),
      countedText(dons.length, NOUN.donation),
      "font-size:16px",
    ) +
    "</div>";

  html +=
    '<div class="quick">' +
    quickButton("check", "تسجيل حضور", 'data-act="newMeeting"') +
    quickButton("heart", "افتقاد جديد", 'data-act="newFollow"') +
    quickButton("card", "تسجيل تبرع", 'data-act="newDonation"') +
    quickButton("users", "المخدومين", 'data-act="go" data-screen="members"') +
    "</div>";

  // The alerts walk every meeting and every member: their card follows in the next task.
  html += drawnLaterHTML(homeAlertsHTML, 0);

  html +=
    '<div class="card"><div class="card-h"><div class="card-t">آخر الاجتماعات</div>' +
    '<button class="card-a" data-act="go" data-screen="att">الكل ' +
    icon("back") +
    "</button></div>";
  if (!recent.length) {
    html += emptyHTML("check", "لسه مفيش اجتماعات — سجّل أول حضور");
  } else {
    html +=
      '<div class="list">' +
      recent
        .map(function (mt, i) {
          var s = recentStats[i];
          return (
            '<div class="item" data-act="openMeeting" data-id="' +
            esc(mt.id) +
            '">' +
            '<div class="row between"><div class="t ellip grow">' +
            esc(mt.type) +
            " — " +
            esc(groupName(mt)) +
            "</div>" +
            pctBadge(s.pct) +
            "</div>" +
            '<div class="s">' +
            esc(fmtDay(mt.date)) +
            " · حاضر " +
            s.p +
            " · غايب " +
            s.a +
            " · بعذر " +
            s.e +
            "</div></div>"
          );
        })
        .join("") +
      "</div>";
  }
  return html + "</div>";
};

function homeAlertsHTML() {
  var late = lateFollows();
  var needs = needsFollow();
  var birthdays = birthdaysThisMonth();
  // This week's birthdays may reach into next month, whose list the row shows when this month's
  // is empty.
  var soon = birthdaysThisWeek(birthdays);
  var html = "";
  if (needs.length || late.length || birthdays.length || soon.length) {
    html += '<div class="card"><div class="card-h"><div class="card-t">تنبيهات الخدمة</div></div>';
    if (needs.length) {
      html += alertRow(
        "bell",
        "var(--danger-bg)",
        "var(--danger)",
        needs.length + " محتاجين افتقاد",
        "غايبين " + countedText(followThreshold(), NOUN.times) + " ورا بعض",
        true,
      );
    }
    if (late.length) {
      html += alertRow(
        "clock",
        "var(--warn-bg)",
        "var(--warn)",
        late.length + " افتقاد متأخر",
        "فات ميعاده — محتاج متابعة",
        true,
      );
    }
    if (birthdays.length || soon.length) {
      var shown = birthdays.length
        ? birthdays
        : soon.map(function (entry) {
            return entry.member;
          });
      var named = shown
        .slice(0, 4)
        .map(function (m) {
          return m.name + " — " + bdText(m);
        })
        .join(" · ");
      html += alertRow(
        "cake",
        "#efe8fb",
        "#6a3fb8",
        (birthdays.length ? "أعياد ميلاد الشهر (" : "أعياد ميلاد الأسبوع (") + shown.length + ")",
        named,
        false,
        birthdayButtonHTML(soon),
      );
    }
    html += "</div>";
  }
  return html;
}

function statTile(style, label, value, small, valueStyle, moreHTML) {
  return (
    '<div class="stat ' +
    style +
    '"><div class="lbl">' +
    esc(label) +
    '</div><div class="val"' +
    (valueStyle ? ' style="' + valueStyle + '"' : "") +
    ">" +
    esc(value) +
    '</div><div class="sub">' +
    esc(small) +
    "</div>" +
    (moreHTML || "") +
    "</div>"
  );
}

function quickButton(iconName, label, attrs) {
  return (
    "<button " +
    attrs +
    '><span class="qi">' +
    icon(iconName) +
    "</span>" +
    esc(label) +
    "</button>"
  );
}

// The icon carries its own colour: the row styles would paint every icon in the brand colour.
function alertRow(iconName, background, colour, title, line, opensFollow, endHTML) {
  var open = opensFollow
    ? '<button class="setrow" data-act="go" data-screen="follow">'
    : '<div class="setrow" style="align-items:flex-start">';
  var tinted = icon(iconName).replace("<svg", '<svg style="color:' + colour + '"');
  return (
    open +
    '<span class="btn-ic" style="background:' +
    background +
    '">' +
    tinted +
    '</span><div class="grow">' +
    '<div class="b">' +
    esc(title) +
    '</div><div class="xs muted">' +
    esc(line) +
    "</div></div>" +
    (endHTML || "") +
    (opensFollow ? icon("back") + "</button>" : "</div>")
  );
}

// Within one drawing many meetings share a date or a group; their texts are worked out once.
function remembered(compute) {
  var seen = new Map();
  return function (key) {
    if (!seen.has(key)) seen.set(key, compute(key));
    return seen.get(key);
  };
}

function meetingListItem(mt, s, dayText, groupText) {
  return (
    '<div class="item" data-act="openMeeting" data-id="' +
    esc(mt.id) +
    '">' +
    '<div class="row between"><div class="t ellip grow">' +
    esc(mt.type) +
    "</div>" +
    pctBadge(s.pct) +
    "</div>" +
    '<div class="s">' +
    isoHTML(groupText) +
    " · " +
    esc(dayText) +
    "</div>" +
    '<div class="progress mt8"><i style="width:' +
    s.pct +
    '%"></i></div>' +
    '<div class="xs muted mt8">حاضر ' +
    s.p +
    " من " +
    s.total +
    " · غايب " +
    s.a +
    " · بعذر " +
    s.e +
    "</div></div>"
  );
}

SCREENS.att = function () {
  var meetings = meetingsNewestFirst();
  var html =
    '<div class="page-head"><div><div class="page-title">الحضور</div><div class="page-sub">' +
    esc(countedText(state.meetings.length, NOUN.meeting)) +
    " مسجّل</div></div>" +
    exportButtonHTML("exportAttendance", "تنزيل شيت الحضور") +
    '<button class="btn sm" data-act="newMeeting">' +
    icon("plus") +
    " اجتماع</button></div>";
  if (!meetings.length)
    return html + '<div class="card">' + emptyHTML("check", "ابدأ بتسجيل اجتماع جديد") + "</div>";
  html += twinListHTML();
  // Figures of rows drawn in later slices are counted when their slice is written.
  var statsOf = rosterCounter();
  var dayOf = remembered(fmtDay);
  var groupsOfType = remembered(function (type) {
    return remembered(function (groupId) {
      return groupName({ type: type, groupId: groupId });
    });
  });
  return (
    html +
    '<div class="list">' +
    slicedRows(
      meetings,
      function (mt) {
        return meetingListItem(mt, statsOf(mt), dayOf(mt.date), groupsOfType(mt.type)(mt.groupId));
      },
      120,
    ) +
    "</div>"
  );
};

// The rows of the roster box (the meeting's roster: groupMembers for it); the live search refills
// the box with these for each text typed.
function attRowsHTML(meeting, text, roster) {
  var query = searchQuery(text);
  var listed = query.text
    ? roster.filter(function (m) {
        return matchesSearch(m, query);
      })
    : roster;
  if (!listed.length) return '<div class="empty">مفيش مخدومين في المجموعة دي</div>';
  var streaks = absenceStreaks(
    listed.map(function (m) {
      return m.id;
    }),
  );
  var meetingId = esc(meeting.id);
  return slicedRows(
    listed,
    function (m) {
      var mark = ownMark(meeting, m.id);
      var streak = streaks.get(m.id) || 0;
      var id = esc(m.id);
      var line =
        (m.phone ? ltrHTML(m.phone) : esc(m.gender)) +
        (streak >= 2 ? " · غايب " + countedText(streak, NOUN.times) : "");
      return (
        '<div class="att"><div class="av">' +
        esc(initials(m.name)) +
        '</div><div class="grow"><div class="nm">' +
        esc(m.name) +
        '</div><div class="sub">' +
        line +
        '</div></div><div class="st3">' +
        markButton(meetingId, id, "p", "ح", mark) +
        markButton(meetingId, id, "a", "غ", mark) +
        markButton(meetingId, id, "e", "ع", mark) +
        "</div></div>"
      );
    },
    53,
    ROSTER_ABOVE,
  );
}

// The least height above the roster's first row: the header, the page head, the figures card, the
// search field and the roster card's own head.
var ROSTER_ABOVE = SCREEN_TOP + 180;

function markButton(meetingId, memberId, value, label, current) {
  return (
    "<button" +
    (current === value ? ' class="' + value + '"' : "") +
    ' data-act="attSet" data-id="' +
    meetingId +
    '" data-mid="' +
    memberId +
    '" data-v="' +
    value +
    '">' +
    label +
    "</button>"
  );
}

SCREENS.meeting = function (args) {
  var mt = meetOf(args && args.id);
  if (!mt) return emptyHTML("check", "الاجتماع مش موجود");
  var roster = groupMembers(mt.type, mt.groupId, mt);
  var s = attStats(mt, roster);
  var id = esc(mt.id);
  var twins = twinsOf(mt);
  var html =
    '<div class="page-head"><button class="btn-ic" data-act="go" data-screen="att">' +
    icon("back") +
    '</button><div class="grow"><div class="page-title ellip" style="max-width:52vw">' +
    esc(mt.type) +
    '</div><div class="page-sub">' +
    esc(groupName(mt)) +
    " · " +
    esc(fmtDay(mt.date)) +
    "</div></div>" +
    pctBadge(s.pct, "attPct") +
    "</div>" +
    twinNoticeHTML(mt, twins);
  html +=
    '<div class="card" id="attSum"><div class="row between center">' +
    sumColumn("p", s.p, "var(--ok)", "حاضر") +
    sumColumn("a", s.a, "var(--danger)", "غايب") +
    sumColumn("e", s.e, "var(--warn)", "بعذر") +
    sumColumn("", s.total, "var(--ink)", "العدد") +
    '</div><div class="progress mt8"><i style="width:' +
    s.pct +
    '%"></i></div>' +
    ownMembersNote(mt) +
    "</div>";
  html +=
    '<div class="field"><input class="inp" id="attSearch" placeholder="دور على مخدوم…" value="' +
    esc(UI.attSearch) +
    '"></div>';
  var listed = listToken();
  html +=
    '<div class="card"><div class="card-h"><div class="card-t">كشف الحضور</div><div class="xs muted grow">ح / غ / ع</div>' +
    '<button class="btn xs ghost" data-act="allPresent" data-id="' +
    id +
    '">' +
    icon("check") +
    "الكل حاضر</button></div>" +
    '<div id="attList">' +
    attRowsHTML(mt, UI.attSearch, roster) +
    "</div></div>";
  return (
    html +
    belowListHTML(listed, 110, function () {
      return meetingActionsHTML(mt);
    })
  );
};

function meetingActionsHTML(meeting) {
  var id = esc(meeting.id);
  return (
    '<div class="card"><div class="row"><button class="btn grow" data-act="followAbsent" data-id="' +
    id +
    '">' +
    icon("heart") +
    ' افتقاد الغائبين</button><button class="btn ghost" data-act="printAtt" data-id="' +
    id +
    '">' +
    icon("print") +
    " كشف</button></div>" +
    meetingChangeButtons(meeting) +
    "</div>"
  );
}

// Editing the date and notes, and deleting, as far as the role may: a servant marks a meeting of
// the whole church but changes nothing else of it.
function meetingChangeButtons(meeting) {
  var id = esc(meeting.id);
  var buttons =
    (may("meetings", "edit", meeting)
      ? '<button class="btn gray sm grow" data-act="editMeeting" data-id="' +
        id +
        '">' +
        icon("edit") +
        " تعديل</button>"
      : "") +
    '<button class="btn gray sm grow" data-act="absentMessages" data-id="' +
    id +
    '">' +
    icon("wa") +
    " رسايل للغايبين</button>" +
    (may("meetings", "delete", meeting)
      ? '<button class="btn danger-soft sm" data-act="delMeeting" data-id="' +
        id +
        '">' +
        icon("trash") +
        "</button>"
      : "");
  return buttons ? '<div class="row mt8">' + buttons + "</div>" : "";
}

// A servant or stage leader holds only the members of his classes, so the figures of a meeting
// of the whole church are those of his own members.
function ownMembersNote(meeting) {
  if (!session || isAdmin() || meeting.type === MT_FAMILY || meeting.type === MT_CLASS) return "";
  var whose = session.role === "stage" ? "مخدومين مرحلتك" : "مخدومين فصلك";
  return '<div class="xs muted mt8 own-note">الأرقام دي ل' + whose + " بس، مش للكنيسة كلها</div>";
}

function sumColumn(key, value, colour, label) {
  return (
    '<div class="grow"><div class="b" ' +
    (key ? 'data-k="' + key + '" ' : "") +
    'style="font-size:20px;color:' +
    colour +
    '">' +
    value +
    '</div><div class="xs muted">' +
    label +
    "</div></div>"
  );
}

ACTIONS.openMeeting = function (el) {
  UI.attSearch = "";
  route("meeting", { id: el.dataset.id });
};

// The whole-record save costs tens of milliseconds on a large service, so a mark is drawn
// first and saved right after the next frame. Any press, key or page hide before then
// saves at once, so the next input never runs ahead of the save and closing loses nothing.
var markSavePending = false;
var markedMeetings = [];
function flushMarkSave() {
  if (!markSavePending) return;
  markSavePending = false;
  save(markedMeetings.splice(0));
}
function queueMarkSave(meeting) {
  if (markedMeetings.indexOf(meeting) < 0) markedMeetings.push(meeting);
  if (markSavePending) return;
  markSavePending = true;
  requestAnimationFrame(function () {
    setTimeout(flushMarkSave, 0);
  });
  // A hidden page draws no frames.
  setTimeout(flushMarkSave, 250);
}
["pointerdown", "mousedown", "touchstart", "keydown", "beforeinput", "click"].forEach(
  function (type) {
    window.addEventListener(
      type,
      function () {
        flushMarkSave();
      },
      true,
    );
  },
);
["pagehide", "beforeunload"].forEach(function (type) {
  window.addEventListener(type, function () {
    flushMarkSave();
  });
});
document.addEventListener("visibilitychange", function () {
  flushMarkSave();
});

// Who hears of marks beyond the record itself ({ kind, meetingId, ids }): "defaults" for the marks
// of one-tap marking, "explicit" for members marked or unmarked one by one since, and "merged"
// for a twin merged into the meeting `into`, whose marks of `ids` it took. The accounts layer
// registers here to send them as the server expects.
var MARK_WATCHERS = [];
function watchMarks(fn) {
  MARK_WATCHERS.push(fn);
}
function tellMarkWatchers(event) {
  MARK_WATCHERS.forEach(function (fn) {
    fn(event);
  });
}

ACTIONS.attSet = function (el) {
  var mt = meetOf(el.dataset.id);
  if (!mt) return;
  var memberId = el.dataset.mid;
  var pressed = el.dataset.v;
  if (!mt.att || typeof mt.att !== "object") mt.att = {};
  var next = ownMark(mt, memberId) === pressed ? "" : pressed;
  if (next) mt.att[memberId] = next;
  else delete mt.att[memberId];
  tellMarkWatchers({ kind: "explicit", meetingId: mt.id, ids: [memberId] });
  queueMarkSave(mt);
  var group = el.closest(".st3");
  if (group) {
    $$("button", group).forEach(function (b) {
      b.className = b.dataset.v === next ? next : "";
    });
  }
  var s = attStats(mt);
  var box = $("#attSum");
  if (!box) return;
  $$("[data-k]", box).forEach(function (n) {
    n.textContent = String(s[n.dataset.k]);
  });
  var bar = $(".progress i", box);
  if (bar) bar.style.width = s.pct + "%";
  var badge = $("#attPct");
  if (badge) {
    badge.className = "badge " + pctStyle(s.pct);
    badge.textContent = s.pct + "%";
  }
};

function fillGroupChoices(host) {
  var type = $("#nType", host).value;
  var choices = "";
  if (type === MT_FAMILY)
    choices = optionsHTML(
      activeRecords(state.families),
      function (f) {
        return f.id;
      },
      function (f) {
        return f.name;
      },
    );
  else if (type === MT_CLASS)
    choices = optionsHTML(
      activeRecords(state.classes),
      function (c) {
        return c.id;
      },
      function (c) {
        return c.name;
      },
    );
  else choices = '<option value="">الكل</option>';
  $("#nGroup", host).innerHTML = choices;
  $("#nGroupWrap", host).style.display = type === MT_FAMILY || type === MT_CLASS ? "" : "none";
}

ACTIONS.newMeeting = function () {
  var body =
    '<div class="field"><label>نوع الاجتماع</label><select class="inp" id="nType">' +
    optionsHTML(MTYPES, String, String) +
    "</select></div>" +
    '<div class="field" id="nGroupWrap"><label>المجموعة</label><select class="inp" id="nGroup"></select></div>' +
    '<div class="field"><label>التاريخ</label><input class="inp num" type="date" id="nDate" value="' +
    esc(todayISO()) +
    '"></div>' +
    '<div class="field"><label>ملاحظات (الدرس / الموضوع)</label><input class="inp" id="nNotes" placeholder="اختياري"></div>' +
    '<div class="field" id="nExisting"></div>';
  openSheet(
    "اجتماع جديد",
    body,
    function (host) {
      var existing = function () {
        return existingMeetingFor(
          $("#nType", host).value,
          $("#nGroup", host).value || "",
          $("#nDate", host).value || todayISO(),
        );
      };
      // The group and day already have a meeting: the sheet says so, and its button opens it.
      var showExisting = function () {
        var found = existing();
        $("#nExisting", host).innerHTML = found ? existingMeetingNoteHTML(found) : "";
        $("#nSave", host).textContent = found ? "افتح الاجتماع" : "ابدأ الحضور";
      };
      fillGroupChoices(host);
      showExisting();
      $("#nType", host).addEventListener("change", function () {
        fillGroupChoices(host);
        showExisting();
      });
      $("#nGroup", host).addEventListener("change", showExisting);
      $("#nDate", host).addEventListener("input", showExisting);
      $("#nDate", host).addEventListener("change", showExisting);
      $("#nSave", host).addEventListener("click", function () {
        var found = existing();
        if (found) {
          closeSheet();
          UI.attSearch = "";
          toast("الاجتماع ده متسجل بالفعل — اتفتح");
          route("meeting", { id: found.id });
          return;
        }
        var mt = {
          id: uid("mt"),
          date: $("#nDate", host).value || todayISO(),
          type: $("#nType", host).value,
          groupId: $("#nGroup", host).value || "",
          att: {},
          notes: $("#nNotes", host).value.trim(),
          at: Date.now(),
        };
        state.meetings.push(mt);
        save([]);
        closeSheet();
        UI.attSearch = "";
        toast("اتعمل الاجتماع — سجّل الحضور");
        route("meeting", { id: mt.id });
      });
    },
    sheetActionsHTML("nSave", "ابدأ الحضور"),
  );
};

ACTIONS.editMeeting = function (el) {
  var id = el.dataset.id;
  var mt = meetOf(id);
  if (!mt) return;
  var body =
    '<div class="field"><label>التاريخ</label><input class="inp num" type="date" id="eDate" value="' +
    esc(mt.date) +
    '"></div><div class="field"><label>ملاحظات</label><input class="inp" id="eNotes" value="' +
    esc(mt.notes) +
    '"></div>';
  openSheet(
    "تعديل الاجتماع",
    body,
    function (host) {
      $("#eSave", host).addEventListener("click", function () {
        // A sync run may have replaced the record since the sheet opened, or removed it: then
        // nothing was changed, and the redraw says the meeting is gone instead of a toast.
        var current = meetOf(id);
        if (current) {
          current.date = $("#eDate", host).value || current.date;
          current.notes = $("#eNotes", host).value.trim();
          save([current]);
        }
        closeSheet();
        render();
        if (current) toast("اتحدث");
      });
    },
    sheetActionsHTML("eSave", "حفظ"),
  );
};

ACTIONS.delMeeting = function (el) {
  var id = el.dataset.id;
  if (!may("meetings", "delete", meetOf(id))) return;
  if (!confirm("حذف الاجتماع وكل حضوره؟")) return;
  for (var i = state.meetings.length - 1; i >= 0; i--) {
    if (state.meetings[i] && state.meetings[i].id === id) state.meetings.splice(i, 1);
  }
  save([]);
  toast("اتحذف");
  route("att");
};

// The roster members marked absent, in roster order; null, with the error toast, when there are none.
function absenteesOf(mt) {
  var absent = groupMembers(mt.type, mt.groupId, mt).filter(function (m) {
    return ownMark(mt, m.id) === "a";
  });
  if (absent.length) return absent;
  toast("مفيش غايبين في الاجتماع ده", true);
  return null;
}

ACTIONS.followAbsent = function (el) {
  var mt = meetOf(el.dataset.id);
  if (!mt) return;
  var absent = absenteesOf(mt);
  if (!absent) return;
  var today = todayISO();
  var added = 0;
  absent.forEach(function (m) {
    if (openFollow(m.id).length) return;
    state.followups.push(newAbsenceCase(m.id, today));
    added++;
  });
  save([]);
  if (!added) {
    toast("الغائبين عندهم افتقاد مفتوح بالفعل");
    return;
  }
  toast("اتفتح " + added + " افتقاد للغائبين");
  route("follow");
};

// Twin meetings: two or more meetings of one type, group and day, started on devices that were
// offline (each unaware of the other). Figures count a member once for such a day: its marks are
// those of the twins together, the first-made twin's mark standing where two differ. The meeting
// screen and the meeting list offer to merge them into the first-made one; the new-meeting sheet
// opens an existing meeting of the same group and day instead of making a twin.

function twinKey(meeting) {
  return asText(meeting.type) + "\n" + refText(meeting.groupId) + "\n" + asText(meeting.date);
}

// The twin kept by a merge comes first: the one made first, then by id, the same on every device.
function keptFirst(a, b) {
  var x = Number(a.at) || 0;
  var y = Number(b.at) || 0;
  if (x !== y) return x - y;
  var i = asText(a.id);
  var j = asText(b.id);
  return i < j ? -1 : i > j ? 1 : 0;
}

// The days that have twins among `list` (every meeting by default): key -> the twins, kept first.
function twinSets(list) {
  var byKey = new Map();
  var meetings = list || state.meetings;
  var twins = false;
  for (var i = 0; i < meetings.length; i++) {
    var mt = meetings[i];
    if (!mt || typeof mt !== "object") continue;
    var key = twinKey(mt);
    var set = byKey.get(key);
    if (set) {
      set.push(mt);
      twins = true;
    } else byKey.set(key, [mt]);
  }
  var sets = new Map();
  if (!twins) return sets;
  byKey.forEach(function (set, key) {
    if (set.length > 1) sets.set(key, set.sort(keptFirst));
  });
  return sets;
}

function twinsOf(meeting, sets) {
  return (sets || twinSets()).get(twinKey(meeting)) || null;
}

// The marks of a day of twins: the kept twin's, then each other's for the members still unmarked.
function combinedMarks(set) {
  var att = {};
  set.forEach(function (mt) {
    var own = mt.att;
    if (!isPlainObject(own)) return;
    Object.keys(own).forEach(function (id) {
      if (!hasOwn(att, id)) putOwn(att, id, own[id]);
    });
  });
  return att;
}

// The marks that a meeting's figures count: its day's, when it has twins.
function dayMarks(meeting, sets) {
  var set = twinsOf(meeting, sets);
  if (set) return combinedMarks(set);
  return isPlainObject(meeting.att) ? meeting.att : {};
}

// `list` with each day's twins counted once: in the place of the first of them, a copy of the
// kept twin holding the day's marks. Without twins, `list` itself.
function countedMeetings(list) {
  var sets = twinSets(list);
  if (!sets.size) return list;
  var done = new Set();
  var out = [];
  list.forEach(function (mt) {
    if (!mt) return;
    var set = typeof mt === "object" ? sets.get(twinKey(mt)) : null;
    if (!set) {
      out.push(mt);
      return;
    }
    if (done.has(set)) return;
    done.add(set);
    out.push(Object.assign({}, set[0], { att: combinedMarks(set) }));
  });
  return out;
}

// Merging deletes every twin but the kept one and changes the kept one's marks and notes.
function mayMergeTwins(set) {
  if (!may("meetings", "edit", set[0])) return false;
  return set.slice(1).every(function (twin) {
    return may("meetings", "delete", twin);
  });
}

// The offer on the meeting screen, over the figures that already count the day's twins together.
function twinNoticeHTML(meeting, set) {
  if (!set) return "";
  var others = set.length - 1;
  var text =
    (others === 1
      ? "في اجتماع تاني لنفس المجموعة في نفس اليوم"
      : "في " + countedText(others, NOUN.meeting) + " تانيين لنفس المجموعة في نفس اليوم") +
    ". الأرقام محسوبة منهم مع بعض.";
  return (
    '<div class="card twin-note" style="background:#fff7ed;border:1px solid #fed7aa">' +
    '<div class="small">' +
    esc(text) +
    "</div>" +
    (mayMergeTwins(set)
      ? '<button class="btn sm mt8" data-act="mergeTwins" data-id="' +
        esc(meeting.id) +
        '">ادمجهم في اجتماع واحد</button>'
      : '<div class="xs muted mt8">أمين الخدمة يقدر يدمجهم</div>') +
    "</div>"
  );
}

// The offers on the meeting list, one per day with twins.
function twinListHTML() {
  var sets = twinSets();
  if (!sets.size) return "";
  var rows = [];
  sets.forEach(function (set) {
    var first = set[0];
    rows.push(
      '<div class="row between setrow twin-row"><span class="grow small">' +
        esc(countedText(set.length, NOUN.meeting) + " «" + asText(first.type) + "» ") +
        isoHTML(groupName(first)) +
        " · " +
        esc(fmtDay(first.date)) +
        "</span>" +
        (mayMergeTwins(set)
          ? '<button class="btn xs" data-act="mergeTwins" data-id="' +
            esc(first.id) +
            '">دمج</button>'
          : "") +
        "</div>",
    );
  });
  return (
    '<div class="card twin-list" style="background:#fff7ed;border:1px solid #fed7aa">' +
    '<div class="small b mb8">اجتماعات متكررة في نفس اليوم</div>' +
    rows.join("") +
    "</div>"
  );
}

// Takes the other twins' marks for the members the kept one leaves unmarked and their notes, then
// deletes them as any deletion goes; the mark watchers hear where each went.
function mergeTwins(set) {
  var kept = set[0];
  if (!isPlainObject(kept.att)) kept.att = {};
  var notes = asText(kept.notes);
  set.slice(1).forEach(function (twin) {
    var own = isPlainObject(twin.att) ? twin.att : {};
    var taken = Object.keys(own).filter(function (id) {
      return !hasOwn(kept.att, id);
    });
    taken.forEach(function (id) {
      putOwn(kept.att, id, own[id]);
    });
    var more = asText(twin.notes).trim();
    if (more && notes.indexOf(more) < 0) notes = notes ? notes + " · " + more : more;
    var at = state.meetings.indexOf(twin);
    if (at >= 0) state.meetings.splice(at, 1);
    tellMarkWatchers({ kind: "merged", meetingId: twin.id, into: kept.id, ids: taken });
  });
  kept.notes = notes;
  return kept;
}

ACTIONS.mergeTwins = function (el) {
  var meeting = meetOf(el.dataset.id);
  var set = meeting && twinsOf(meeting);
  if (!set || !mayMergeTwins(set)) return;
  if (!confirm("تدمج الاجتماعات دي في اجتماع واحد؟ الحضور بيتجمع فيه والتاني بيتحذف")) return;
  flushMarkSave();
  var kept = mergeTwins(set);
  save([kept]);
  UI.attSearch = "";
  toast("اتدمجوا في اجتماع واحد");
  route("meeting", { id: kept.id });
};

// The meeting of the group and day the new-meeting sheet describes, when one exists.
function existingMeetingFor(type, groupId, date) {
  var key = twinKey({ type: type, groupId: groupId, date: date });
  var found = null;
  state.meetings.forEach(function (mt) {
    if (mt && twinKey(mt) === key && (!found || keptFirst(mt, found) < 0)) found = mt;
  });
  return found;
}

function existingMeetingNoteHTML(meeting) {
  return (
    '<div class="small" style="color:#9a3412">' +
    esc("المجموعة دي عندها اجتماع «" + asText(meeting.type) + "» في اليوم ده بالفعل — هيتفتح هو") +
    "</div>"
  );
}

// Who wrote a log entry: the session's name, or the role's word when the session has none.
function authorWord() {
  var name = session && trimmed(session.name);
  if (name) return name;
  return isAdmin() ? "أمين الخدمة" : "خادم";
}

function newAbsenceCase(memberId, today) {
  return {
    id: uid("f"),
    memberId: memberId,
    reason: ABSENCE_REASON,
    status: "open",
    assignee: "",
    openedAt: today,
    lastAt: "",
    nextAt: addDays(today, 2),
    log: [],
  };
}

function byOpenedNewestFirst(a, b) {
  var x = asText(a.openedAt),
    y = asText(b.openedAt);
  return x < y ? 1 : x > y ? -1 : 0;
}

function caseItem(c, names, today, dateOf) {
  var member = names.get(c.memberId);
  var servant = c.assignee ? svt(c.assignee) : null;
  var due = "";
  if (c.status === "done") due = "<span>اتقفل</span>";
  else if (c.nextAt && isLate(c, today))
    due =
      '<span class="b" style="color:var(--danger)">متأخر — ' + esc(dateOf(c.nextAt)) + "</span>";
  else if (c.nextAt) due = "<span>الميعاد " + esc(dateOf(c.nextAt)) + "</span>";
  return (
    '<div class="item" data-act="openFollow" data-id="' +
    esc(c.id) +
    '">' +
    '<div class="row between"><div class="t grow ellip">' +
    esc(member ? member.name : "مخدوم محذوف") +
    "</div>" +
    caseBadge(c.status) +
    "</div>" +
    '<div class="s">' +
    isoHTML(c.reason) +
    (servant ? " · " + isoHTML(servant.name) : "") +
    "</div>" +
    '<div class="row between xs muted mt8"><span>اتفتح ' +
    esc(dateOf(c.openedAt)) +
    "</span>" +
    due +
    "</div></div>"
  );
}

SCREENS.follow = function () {
  var all = state.followups.filter(Boolean);
  var sorted = all.slice().sort(byOpenedNewestFirst);
  var filter = UI.fFilter;
  var shown =
    filter === "all"
      ? sorted
      : sorted.filter(function (c) {
          return c.status === filter;
        });
  var open = 0,
    done = 0;
  all.forEach(function (c) {
    if (c.status === "done") done++;
    else open++;
  });
  // The least height above the first case: the page head, the members who need a visit, the chips.
  var above = SCREEN_TOP + 45;
  var html =
    '<div class="page-head"><div><div class="page-title">الافتقاد</div><div class="page-sub">' +
    open +
    " مفتوح · " +
    done +
    " تم</div></div>" +
    exportButtonHTML("exportFollow", "تنزيل شيت الافتقاد") +
    '<button class="btn sm" data-act="newFollow">' +
    icon("plus") +
    " افتقاد</button></div>";

  var found = followNeeds();
  var needs = found.members;
  if (needs.length) {
    var rows = needs.slice(0, 6);
    above += 45 + 50 * rows.length;
    var streaks = found.streaks;
    html +=
      '<div class="card" style="background:var(--danger-bg);border-color:var(--danger-bg)"><div class="card-h">' +
      '<div class="card-t" style="color:var(--danger)">محتاجين افتقاد (' +
      needs.length +
      ")</div>" +
      '<button class="card-a" data-act="addNeeds">افتح للكل</button></div>' +
      rows
        .map(function (m) {
          return (
            '<div class="att" style="cursor:pointer" data-act="openMember" data-id="' +
            esc(m.id) +
            '"><div class="av">' +
            esc(initials(m.name)) +
            '</div><div class="grow"><div class="nm">' +
            esc(m.name) +
            '</div><div class="sub">غايب ' +
            countedText(streaks.get(m.id) || 0, NOUN.times) +
            " ورا بعض</div></div></div>"
          );
        })
        .join("") +
      "</div>";
  }

  html +=
    '<div class="chips mb8">' +
    filterChipHTML("all", "الكل", filter) +
    FSTAT_KEYS.map(function (k) {
      return filterChipHTML(k, FSTAT[k].label, filter);
    }).join("") +
    "</div>";

  if (!shown.length)
    return html + '<div class="card">' + emptyHTML("heart", "مفيش افتقاد في القسم ده") + "</div>";
  // One pass for the names instead of a scan of the members per case.
  var names = new Map();
  state.members.forEach(function (m) {
    if (m && !names.has(m.id)) names.set(m.id, m);
  });
  var today = todayISO();
  var dateOf = remembered(fmtDate);
  return (
    html +
    '<div class="list">' +
    slicedRows(
      shown,
      function (c) {
        return caseItem(c, names, today, dateOf);
      },
      104,
      above,
    ) +
    "</div>"
  );
};

function filterChipHTML(value, label, current) {
  return (
    '<button class="chip' +
    (value === current ? " on" : "") +
    '" data-act="fFilter" data-f="' +
    esc(value) +
    '">' +
    esc(label) +
    "</button>"
  );
}

ACTIONS.fFilter = function (el) {
  UI.fFilter = el.dataset.f;
  render();
};

ACTIONS.newFollow = function (el) {
  var start = el && el.dataset ? el.dataset.id : undefined;
  var reasons = Array.isArray(state.settings.reasons) ? state.settings.reasons : [];
  var body =
    '<div class="field"><label>المخدوم</label>' +
    memberPickerHTML("fMem", start) +
    "</div>" +
    '<div class="field"><label>سبب الافتقاد</label><select class="inp" id="fReason">' +
    optionsHTML(reasons, String, String) +
    "</select></div>" +
    '<div class="field"><label>المسؤول عن الافتقاد</label>' +
    assigneeSelectHTML("fAss", "") +
    "</div>" +
    '<div class="field"><label>ميعاد المتابعة</label><input class="inp num" type="date" id="fNext" value="' +
    esc(addDays(todayISO(), 2)) +
    '"></div>' +
    '<div class="field"><label>ملاحظات</label><textarea class="inp" id="fNote" placeholder="تفاصيل الحالة"></textarea></div>';
  openSheet(
    "افتقاد جديد",
    body,
    function (host) {
      $("#fSave", host).addEventListener("click", function () {
        var today = todayISO();
        var note = $("#fNote", host).value.trim();
        var memberId = $("#fMem", host).value;
        if (!memberId) {
          toast("اختار المخدوم", true);
          return;
        }
        state.followups.push({
          id: uid("f"),
          memberId: memberId,
          reason: $("#fReason", host).value,
          status: "open",
          assignee: $("#fAss", host).value,
          openedAt: today,
          lastAt: "",
          nextAt: $("#fNext", host).value,
          log: note ? [{ at: today, by: authorWord(), text: note }] : [],
        });
        save([]);
        closeSheet();
        toast("اتفتح افتقاد جديد");
        route("follow");
      });
    },
    sheetActionsHTML("fSave", "حفظ"),
  );
};

function assigneeSelectHTML(id, selected) {
  return (
    '<select class="inp" id="' +
    id +
    '"><option value="">— مش محدد —</option>' +
    optionsHTML(
      activeRecords(state.servants, selected),
      function (s) {
        return s.id;
      },
      function (s) {
        return s.name;
      },
      selected,
    ) +
    "</select>"
  );
}

ACTIONS.addNeeds = function () {
  var needs = needsFollow();
  if (!needs.length) {
    toast("كله تمام — مفيش حد محتاج", true);
    return;
  }
  var today = todayISO();
  needs.forEach(function (m) {
    state.followups.push(newAbsenceCase(m.id, today));
  });
  save([]);
  toast("اتفتح " + needs.length + " افتقاد");
  render();
};

ACTIONS.openFollow = function (el) {
  openFollowSheet(el.dataset.id);
};

function openFollowSheet(id) {
  var c = caseOf(id);
  if (!c) return;
  var member = mem(c.memberId);
  var phone = member && member.phone ? String(member.phone) : "";
  var links = "";
  if (phone) {
    var greeting = "السلام عليكم " + member.name + "، افتقدناك في الخدمة وعايزين نطمن عليك.";
    links =
      '<a class="btn-ic" style="border-radius:50%" href="' +
      esc("tel:" + digits(phone)) +
      '">' +
      icon("phone") +
      "</a>" +
      '<a class="btn-ic" style="border-radius:50%" target="_blank" rel="noopener noreferrer" href="' +
      esc("https://wa.me/" + waNum(phone) + "?text=" + encodeURIComponent(greeting)) +
      '">' +
      icon("wa") +
      "</a>";
  }
  var current = caseState(c.status);
  var log = Array.isArray(c.log) ? c.log.slice().reverse() : [];
  var body =
    '<div class="row"><div class="grow"><div class="b">' +
    esc(member ? member.name : "—") +
    '</div><div class="xs muted">' +
    esc(c.reason) +
    (phone ? " · " + ltrHTML(phone) : "") +
    "</div></div>" +
    links +
    "</div>" +
    '<div class="seg mt8">' +
    FSTAT_KEYS.map(function (k) {
      return (
        '<button class="grow' +
        (k === current ? " on" : "") +
        '" data-act="fStatus" data-id="' +
        esc(c.id) +
        '" data-v="' +
        esc(k) +
        '">' +
        esc(FSTAT[k].label) +
        "</button>"
      );
    }).join("") +
    "</div>" +
    (current === "done"
      ? '<div class="row between small mt8"><span class="muted">الميعاد الجاي</span><span class="b">' +
        esc(c.nextAt ? fmtDate(c.nextAt) : "—") +
        "</span></div>"
      : pairHTML(
          fieldHTML(
            "الميعاد الجاي",
            inputHTML("fcNext", asText(c.nextAt), { type: "date", num: true }),
            "grow mt8",
          ),
          fieldHTML("المسؤول", assigneeSelectHTML("fcAss", asText(c.assignee)), "grow mt8"),
        )) +
    '<div class="sep"></div><div class="b mb8">سجل المتابعة</div>' +
    (log.length
      ? '<div class="tl">' +
        log
          .map(function (entry) {
            entry = entry || {};
            return (
              '<div class="ev"><div style="white-space:pre-wrap">' +
              esc(entry.text) +
              '</div><div class="xs muted">' +
              esc(fmtDate(entry.at)) +
              (entry.by ? " · " + esc(entry.by) : "") +
              "</div></div>"
            );
          })
          .join("") +
        "</div>"
      : '<div class="small muted">مفيش متابعة مسجلة</div>') +
    '<div class="field mt8"><label>إضافة متابعة</label><textarea class="inp" id="flText" placeholder="اتصلت / زرته / اطمنت عليه…"></textarea></div>';
  openSheet(
    "افتقاد — " + (member ? member.name : ""),
    body,
    function (host) {
      // The next date and the assignee save as soon as they change.
      var keep = function (fieldId, key, message) {
        var field = $("#" + fieldId, host);
        if (!field) return;
        field.addEventListener("change", function () {
          var target = caseOf(id);
          if (!target) return;
          target[key] = field.value;
          save([target]);
          markSheetSaved();
          render();
          toast(message);
        });
      };
      keep("fcNext", "nextAt", "اتحدث ميعاد المتابعة");
      keep("fcAss", "assignee", "اتحدث المسؤول عن الافتقاد");
      $("#flAdd", host).addEventListener("click", function () {
        var text = $("#flText", host).value.trim();
        if (!text) {
          toast("اكتب المتابعة", true);
          return;
        }
        // A case removed by a sync run while the sheet was open takes no note: no toast says it did.
        var target = caseOf(id);
        if (target) {
          var today = todayISO();
          if (!Array.isArray(target.log)) target.log = [];
          target.log.push({ at: today, by: authorWord(), text: text });
          target.lastAt = today;
          save([target]);
        }
        closeSheet();
        if (target) toast("اتسجلت المتابعة");
        render();
      });
    },
    sheetActionsHTML("flAdd", "أضف متابعة", "إغلاق"),
  );
}

ACTIONS.fStatus = function (el) {
  var c = caseOf(el.dataset.id);
  var next = el.dataset.v;
  if (!c || !hasOwn(FSTAT, next)) return;
  c.status = next;
  if (next === "done") c.lastAt = todayISO();
  save([c]);
  closeSheet();
  render();
  toast("اتحدثت الحالة — " + FSTAT[next].label);
};

// Said wherever a donation recorded offline, past the device's numbers, still has none.
const RECEIPT_NO_LATER = "رقم الإيصال هييجي مع المزامنة الجاية";

function receiptNo(counter) {
  return "R-" + String(counter).padStart(3, "0");
}

// The next receipt number for a new donation, from the device's own counter; the accounts layer
// replaces it on a device of a shared service. An empty text means the number comes later.
var takeReceiptNo = function () {
  const counter = num(state.seq.receipt);
  state.seq.receipt = counter + 1;
  return receiptNo(counter);
};

// First record of each id, as mem() finds it; built once per drawing of a long list instead of
// scanning the members for every row.
function membersById() {
  const byId = new Map();
  state.members.forEach(function (member) {
    if (member && !byId.has(member.id)) byId.set(member.id, member);
  });
  return byId;
}

function donorShown(donation, byId) {
  const member = donation.memberId
    ? byId
      ? byId.get(donation.memberId)
      : mem(donation.memberId)
    : null;
  if (member) return asText(member.name);
  return asText(donation.donor) || "فاعل خير";
}

function monthDonationsSorted(month) {
  // monthDons('') would match every donation; a cleared month field shows none.
  if (!month) return [];
  // Newest first, and within a day the last recorded first: a new gift lands on top (the sort keeps
  // the order of equal dates, so the stored order is turned round before it).
  return monthDons(month).reverse().sort(byDateNewestFirst);
}

function totalsByType(list) {
  const totals = new Map();
  list.forEach(function (donation) {
    const type = asText(donation.type);
    totals.set(type, round2((totals.get(type) || 0) + num(donation.amount)));
  });
  return totals;
}

// Masks of app.css: hundreds of inline vector elements made parsing a month's rows slow.
const ROW_ICON_PRINT = '<i class="row-ic print"></i>';
const ROW_ICON_TRASH = '<i class="row-ic trash"></i>';

function donationItemHTML(donation, byId) {
  const parts = [isoHTML(donation.type), esc(fmtDate(donation.date)), isoHTML(donation.method)];
  if (donation.no) parts.push(ltrHTML(donation.no));
  return (
    '<div class="item lazy-row">' +
    '<div class="row between"><div class="t grow ellip">' +
    esc(donorShown(donation, byId)) +
    "</div>" +
    '<div class="amt" style="color:var(--ok)">' +
    esc(money(donation.amount)) +
    "</div></div>" +
    '<div class="row between"><div class="s grow">' +
    parts.join(" · ") +
    "</div>" +
    '<button class="btn xs gray" data-act="printDon" data-id="' +
    esc(donation.id) +
    '" title="طباعة">' +
    ROW_ICON_PRINT +
    "</button>" +
    (may("donations", "delete", donation)
      ? '<button class="btn xs danger-soft" data-act="delDon" data-id="' +
        esc(donation.id) +
        '" title="حذف">' +
        ROW_ICON_TRASH +
        "</button>"
      : "") +
    "</div>" +
    (donation.note ? '<div class="s">' + esc(donation.note) + "</div>" : "") +
    "</div>"
  );
}

// The log of deleted donations lives on the sync server; the accounts layer puts its button here.
function donationLogButtonHTML() {
  return "";
}

SCREENS.donations = function () {
  const month = asText(UI.donMonth);
  const list = monthDonationsSorted(month);
  const total = donTotal(list);
  let html = pageHeadHTML({
    title: "التبرعات والعطاء",
    sub: countedText(list.length, NOUN.donation) + " في الشهر",
    action:
      donationLogButtonHTML() +
      exportButtonHTML("exportDonations", "تنزيل شيت التبرعات") +
      statementButtonHTML() +
      addButtonHTML("newDonation", "تبرع"),
  });
  html += fieldHTML(
    "الشهر",
    '<input class="inp num" type="month" id="donMonth" value="' + esc(month) + '">',
  );
  html +=
    '<div class="stats">' +
    '<div class="stat b3"><div class="lbl">إجمالي الشهر</div><div class="val money">' +
    esc(money(total)) +
    "</div></div>" +
    '<div class="stat b1"><div class="lbl">عدد التبرعات</div><div class="val">' +
    list.length +
    "</div></div>" +
    "</div>";
  if (list.length) {
    let rows = "";
    totalsByType(list).forEach(function (amount, type) {
      rows +=
        '<div class="row between" style="padding:4px 0"><span>' +
        esc(type) +
        "</span><b>" +
        esc(money(amount)) +
        "</b></div>";
    });
    html +=
      '<div class="card"><div class="card-h"><div class="card-t">تفصيل بالنوع</div></div>' +
      rows +
      "</div>";
    const byId = membersById();
    // A month of a large service holds hundreds of gifts; beyond the first rows they arrive in slices.
    html +=
      '<div class="list">' +
      slicedRows(
        list,
        function (donation) {
          return donationItemHTML(donation, byId);
        },
        84,
      ) +
      "</div>";
  } else {
    html += emptyHTML("card", "مفيش تبرعات في الشهر ده");
  }
  return html;
};

ACTIONS.newDonation = function () {
  const settings = state.settings || {};
  // A donor who is not a member only where the role may record such a gift.
  const visitors = may("donations", "create", { memberId: "" });
  const body =
    fieldHTML(
      "من مين",
      memberPickerHTML("dMem", "", visitors ? "— مش مخدوم (اكتب الاسم تحت) —" : undefined),
    ) +
    (visitors
      ? fieldHTML(
          "اسم المتبرع (لو مش مخدوم)",
          inputHTML("dName", "", { hint: "مثال: أسرة المرحوم…" }),
        )
      : "") +
    pairHTML(
      fieldHTML("النوع", selectHTML("dType", plainChoices(settings.donTypes), ""), "grow"),
      fieldHTML(
        "المبلغ",
        inputHTML("dAmt", "", { num: true, extra: 'inputmode="decimal" autocomplete="off"' }),
        "grow",
      ),
    ) +
    pairHTML(
      fieldHTML("الطريقة", selectHTML("dMethod", plainChoices(settings.methods), ""), "grow"),
      fieldHTML("التاريخ", inputHTML("dDate", todayISO(), { type: "date", num: true }), "grow"),
    ) +
    fieldHTML("ملاحظة", inputHTML("dNote", "", { hint: "تذكار / عيد / خدمة…" }));
  openSheet(
    "تسجيل تبرع",
    body,
    function (host) {
      const button = $("#dSave", host);
      if (button)
        button.addEventListener("click", function () {
          saveDonation(host);
        });
    },
    sheetActionsHTML("dSave", "حفظ التبرع"),
  );
};

function saveDonation(host) {
  const typed = trimmed(asciiDigits(inputValue("dAmt", host)));
  const amount = num(typed);
  if (!typed) {
    toast("اكتب المبلغ", true);
    return;
  }
  if (amount < 0 || /^[-−]/.test(typed)) {
    toast("المبلغ مينفعش يكون بالسالب", true);
    return;
  }
  if (amount === 0) {
    toast("المبلغ لازم يكون أكبر من صفر", true);
    return;
  }
  const counterBefore = state.seq.receipt;
  const donation = {
    id: uid("d"),
    no: "",
    memberId: inputValue("dMem", host),
    donor: trimmed(inputValue("dName", host)),
    type: inputValue("dType", host),
    amount: amount,
    method: inputValue("dMethod", host),
    date: inputValue("dDate", host) || todayISO(),
    note: trimmed(inputValue("dNote", host)),
  };
  const no = takeReceiptNo(donation);
  donation.no = no;
  state.donations.push(donation);
  if (!save([])) {
    // Withdraw the record and the counter step, so a second press cannot make a second donation.
    removeRecord(state.donations, donation);
    state.seq.receipt = counterBefore;
    return;
  }
  closeSheet();
  toast(no ? "اتسجل التبرع — " + no : "اتسجل التبرع — " + RECEIPT_NO_LATER);
  route("donations");
}

ACTIONS.delDon = function (element) {
  const id = element.getAttribute("data-id");
  const donation = state.donations.find(function (d) {
    return d && d.id === id;
  });
  if (!may("donations", "delete", donation)) return;
  if (!confirm("حذف التبرع؟")) return;
  state.donations = state.donations.filter(function (donation) {
    return donation.id !== id;
  });
  save([]);
  render();
};

// An amount of money in Arabic words for the printed receipt: "مائة وخمسون جنيهاً فقط لا غير".
// Whole amounts up to 999,999,999 with two decimal places. The pound and the piaster are counted
// with the grammar of a counted noun; another currency gets the number in words followed by its
// name as written in the settings.
var WORD_ONES = ["", "واحد", "اثنان", "ثلاثة", "أربعة", "خمسة", "ستة", "سبعة", "ثمانية", "تسعة"];
var WORD_TEENS = [
  "عشرة",
  "أحد عشر",
  "اثنا عشر",
  "ثلاثة عشر",
  "أربعة عشر",
  "خمسة عشر",
  "ستة عشر",
  "سبعة عشر",
  "ثمانية عشر",
  "تسعة عشر",
];
var WORD_TENS = ["", "", "عشرون", "ثلاثون", "أربعون", "خمسون", "ستون", "سبعون", "ثمانون", "تسعون"];
var WORD_HUNDREDS = [
  "",
  "مائة",
  "مائتان",
  "ثلاثمائة",
  "أربعمائة",
  "خمسمائة",
  "ستمائة",
  "سبعمائة",
  "ثمانمائة",
  "تسعمائة",
];
var EGYPTIAN_POUND_NAMES = ["ج.م", "ج م", "ج", "جنيه", "جنيه مصري", "EGP", "LE", "L.E"];

// A counted noun's forms: after one, two, three to ten, eleven to ninety-nine, and a round hundred.
var POUND = { one: "جنيه واحد", two: "جنيهان", few: "جنيهات", many: "جنيهاً", round: "جنيه" };
var PIASTER = { one: "قرش واحد", two: "قرشان", few: "قروش", many: "قرشاً", round: "قرش" };
var THOUSAND = { one: "ألف", two: "ألفان", few: "آلاف", many: "ألفاً", round: "ألف" };
var MILLION = { one: "مليون", two: "مليونان", few: "ملايين", many: "مليوناً", round: "مليون" };
// Right before the pound they count: "ألفا جنيه", "أحد عشر ألف جنيه".
var THOUSAND_BEFORE_NOUN = Object.assign({}, THOUSAND, { two: "ألفا", many: "ألف" });
var MILLION_BEFORE_NOUN = Object.assign({}, MILLION, { two: "مليونا", many: "مليون" });

// 1 to 999 in words; "مائتان" becomes "مائتا" right before the noun it counts.
function wordsBelowThousand(n, beforeNoun) {
  var parts = [];
  var hundreds = Math.floor(n / 100);
  var rest = n % 100;
  if (hundreds)
    parts.push(hundreds === 2 && !rest && beforeNoun ? "مائتا" : WORD_HUNDREDS[hundreds]);
  if (rest >= 10 && rest < 20) parts.push(WORD_TEENS[rest - 10]);
  else if (rest) {
    var ones = rest % 10;
    var tens = Math.floor(rest / 10);
    if (ones) parts.push(WORD_ONES[ones]);
    if (tens) parts.push(WORD_TENS[tens]);
  }
  return parts.join(" و");
}

// n (1 to 999) of a counted noun: "جنيه واحد", "جنيهان", "ثلاثة آلاف", "مائتا ألف", "أحد عشر ألفاً".
// Within a longer amount the pound follows one and two as it follows a hundred: "ألف وواحد جنيه".
function countedWords(n, noun, compound) {
  if (n === 1 && !compound) return noun.one;
  if (n === 2 && !compound) return noun.two;
  var rest = n % 100;
  var form = rest >= 3 && rest <= 10 ? noun.few : rest >= 11 ? noun.many : noun.round;
  return wordsBelowThousand(n, true) + " " + form;
}

// A whole number up to 999,999,999 in words, its last group counted with `noun` when given.
function wholeInWords(n, noun) {
  var millions = Math.floor(n / 1e6);
  var thousands = Math.floor(n / 1e3) % 1000;
  var units = n % 1000;
  var parts = [];
  var nounNext = !!noun && !units;
  if (millions)
    parts.push(countedWords(millions, nounNext && !thousands ? MILLION_BEFORE_NOUN : MILLION));
  if (thousands) parts.push(countedWords(thousands, nounNext ? THOUSAND_BEFORE_NOUN : THOUSAND));
  if (units)
    parts.push(
      noun ? countedWords(units, noun, parts.length > 0) : wordsBelowThousand(units, false),
    );
  if (!parts.length) return noun ? "صفر " + noun.round : "صفر";
  var text = parts.join(" و");
  // A round thousand or million of pounds still names the pound: "ألف جنيه", "مليون جنيه".
  if (noun && !units) text += " " + noun.round;
  return text;
}

function isEgyptianPound(currency) {
  var name = asText(currency).trim();
  return !name || EGYPTIAN_POUND_NAMES.indexOf(name) >= 0;
}

// The whole amount and its piasters (or hundredths) as integers, rounded to two places.
function amountParts(value) {
  var cents = Math.round(Math.abs(Number(value) || 0) * 100);
  return { whole: Math.floor(cents / 100), cents: cents % 100 };
}

function amountInWords(value, currency) {
  var amount = amountParts(value);
  if (amount.whole > 999999999) return "";
  var text;
  if (isEgyptianPound(currency)) {
    if (amount.whole && amount.cents)
      text = wholeInWords(amount.whole, POUND) + " و" + countedWords(amount.cents, PIASTER);
    else if (amount.cents) text = countedWords(amount.cents, PIASTER);
    else text = wholeInWords(amount.whole, POUND);
  } else {
    var name = asText(currency).trim();
    text = wholeInWords(amount.whole) + " " + name;
    if (amount.cents) text += " و" + wordsBelowThousand(amount.cents, false) + " من مائة";
  }
  return text + " فقط لا غير";
}

function printDoc(html) {
  const area = document.getElementById("printArea");
  if (!area) return;
  area.innerHTML = '<div class="printdoc">' + html + "</div>";
  setTimeout(function () {
    window.print();
  }, 60);
}

// `subHTML` is markup: its numbers and codes come isolated.
function docHead(title, subHTML) {
  const church = state.church || {};
  const contact =
    (church.phone ? ltrHTML(church.phone) : "") +
    (church.address ? " — " + esc(church.address) : "");
  return (
    '<div class="ph">' +
    "<div><h2>" +
    esc(church.name || APP.name) +
    "</h2>" +
    '<div style="min-height:1.3em">' +
    esc(church.tagline) +
    "</div>" +
    (church.priest ? "<div>" + esc(church.priest) + "</div>" : "") +
    '<div style="min-height:1.3em">' +
    contact +
    "</div></div>" +
    '<div style="text-align:left"><div class="b">' +
    esc(title) +
    "</div><div>" +
    subHTML +
    "</div></div>" +
    "</div>"
  );
}

function docFootHTML(signature) {
  return (
    '<div class="foot"><span>' +
    esc(signature) +
    SIGNATURE_DOTS +
    "</span><span>" +
    esc((state.church || {}).footer) +
    "</span></div>"
  );
}

const PRINT_MARK = { p: "حاضر", a: "غايب", e: "بعذر" };

function printAttendance(meeting) {
  const roster = groupMembers(meeting.type, meeting.groupId, meeting);
  const stats = attStats(meeting);
  const marks = dayMarks(meeting);
  const rows = roster
    .map(function (member, index) {
      return (
        "<tr><td>" +
        (index + 1) +
        "</td><td>" +
        esc(member.name) +
        "</td><td>" +
        (member.phone ? ltrHTML(member.phone) : "—") +
        "</td><td>" +
        esc(PRINT_MARK[marks[member.id]] || "—") +
        "</td></tr>"
      );
    })
    .join("");
  const html =
    docHead(
      "كشف حضور",
      esc(meeting.type) + " — " + isoHTML(groupName(meeting)) + " · " + esc(fmtDate(meeting.date)),
    ) +
    "<table><thead><tr><th>#</th><th>الاسم</th><th>الموبايل</th><th>الحالة</th></tr></thead><tbody>" +
    rows +
    "</tbody></table>" +
    "<p><b>حاضر:</b> " +
    stats.p +
    " · <b>غايب:</b> " +
    stats.a +
    " · <b>بعذر:</b> " +
    stats.e +
    " · <b>النسبة:</b> " +
    stats.pct +
    "%</p>" +
    (meeting.notes ? "<p>" + esc(meeting.notes) + "</p>" : "") +
    docFootHTML("توقيع الخادم: ");
  printDoc(html);
}

function printReceipt(donation) {
  const rows = [
    ["المتبرع", esc(donorShown(donation))],
    ["نوع التبرع", esc(donation.type)],
    ["المبلغ", '<b style="font-size:1.2em">' + esc(money(donation.amount)) + "</b>"],
    ["المبلغ بالحروف", esc(amountInWords(donation.amount, state.settings.currency))],
    ["طريقة الدفع", esc(donation.method)],
  ];
  if (donation.note) rows.push(["ملاحظة", esc(donation.note)]);
  const html =
    docHead(
      "إيصال تبرع",
      (donation.no ? "رقم " + ltrHTML(donation.no) : esc(RECEIPT_NO_LATER)) +
        " · " +
        esc(fmtDate(donation.date)),
    ) +
    "<table><tbody>" +
    rows
      .map(function (row) {
        return '<tr><th style="width:35%">' + row[0] + "</th><td>" + row[1] + "</td></tr>";
      })
      .join("") +
    "</tbody></table>" +
    docFootHTML("توقيع المستلم: ");
  printDoc(html);
}

ACTIONS.printAtt = function (element) {
  const meeting = meetOf(element.getAttribute("data-id"));
  if (meeting) printAttendance(meeting);
};

ACTIONS.printDon = function (element) {
  const id = element.getAttribute("data-id");
  const donation = state.donations.find(function (record) {
    return record.id === id;
  });
  if (donation) printReceipt(donation);
};

// Same result as filtering and sorting at every call: the folded query within the folded name,
// or its digits within the phone's, in Arabic collation with equal names kept in stored order.
// The whole list is put in order once and then filtered, so each keystroke reuses the one order.
// Archived members are listed only while the archive filter is on, and then alone.
function membersMatching(query) {
  const q = searchQuery(query);
  const archived = !!ARCHIVE_VIEW.members;
  return sortedByName(state.members).filter(function (member) {
    return isArchived(member) === archived && (!q.text || matchesSearch(member, q));
  });
}

// Collation is most of the cost of listing 2,000 members; the order found for one sequence of
// names serves every drawing until a name changes, is added or goes.
var memberNameOrder = { names: null, order: null };
function sortedByName(list) {
  const names = list.map(function (member) {
    return asText(member.name);
  });
  const key = names.join("\u0000");
  if (memberNameOrder.names !== key) {
    const order = names.map(function (name, index) {
      return index;
    });
    order.sort(function (a, b) {
      return nameCollator().compare(names[a], names[b]) || a - b;
    });
    memberNameOrder = { names: key, order: order };
  }
  return memberNameOrder.order.map(function (index) {
    return list[index];
  });
}

function groupShown(member) {
  const cls = member.classId ? clsOf(member.classId) : null;
  if (cls) return asText(cls.name);
  const family = member.familyId ? famOf(member.familyId) : null;
  return family ? asText(family.name) : "";
}

// The meetings whose roster holds each member, newest first. Rosters come from one pass over the
// members rather than once per meeting and member, so a list of 2,000 members with
// their absence streaks stays fast while giving the same figures as memberMeetings/absenceStreak.
function meetingIndex() {
  // A day of twin meetings counts once.
  const meetings = state.meetings.length ? countedMeetings(meetingsNewestFirst()) : [];
  const rosterOf = meetings.map(rosterOfMeeting());
  return meetingsHolding(meetings, function (i, member) {
    return rosterOf[i].has(member);
  });
}

// The same for the member that mem(id) gives (its profile): a pass over the meetings instead of
// every roster.
function memberMeetingIndex(member) {
  return meetingsHolding(memberMeetings(member.id), function (i, other) {
    return other === member;
  });
}

// `holds(i, member)`: whether the roster of meetings[i] holds the member.
function meetingsHolding(meetings, holds) {
  return {
    meetingsOf: function (member, limit) {
      const found = [];
      for (let i = 0; i < meetings.length && found.length < limit; i++) {
        if (holds(i, member)) found.push(meetings[i]);
      }
      return found;
    },
    streakOf: function (member) {
      let streak = 0;
      for (let i = 0; i < meetings.length; i++) {
        if (!holds(i, member)) continue;
        const mark = (meetings[i].att || {})[member.id];
        if (mark === "p") break;
        if (mark === "a") streak++;
      }
      return streak;
    },
  };
}

// Beyond the first rows the list arrives in slices after the drawing, as attendance's long lists do:
// parsing the markup of 2,000 rows alone took most of a 50 ms drawing.
function memberListHTML(list) {
  if (!list.length) return emptyHTML("users", "مفيش مخدومين");
  const index = meetingIndex();
  return slicedRows(
    list,
    function (member) {
      const streak = index.streakOf(member);
      const group = groupShown(member);
      return (
        '<div class="item lazy-row tap" data-act="openMember" data-id="' +
        esc(member.id) +
        '">' +
        '<div class="row between"><div class="t grow ellip">' +
        esc(member.name) +
        "</div>" +
        (streak >= 2
          ? badgeHTML("canceled", "غايب " + streak)
          : '<span class="xs muted">' + esc(member.gender) + "</span>") +
        '</div><div class="s">' +
        (group ? isoHTML(group) + " · " : "") +
        (member.phone ? ltrHTML(member.phone) : "بدون رقم") +
        "</div></div>"
      );
    },
    104,
  );
}

SCREENS.members = function () {
  const shown = archiveShown("members", state.members);
  return (
    pageHeadHTML({
      back: "more",
      title: "المخدومين",
      sub: countedText(shown.list.length, NOUN.member),
      action:
        exportButtonHTML("exportMembers", "تنزيل شيت المخدومين") +
        (may("members", "create") ? importButtonHTML() + addButtonHTML("editMember", "مخدوم") : ""),
    }) +
    shown.filterHTML +
    '<div class="field"><input class="inp" id="mSearch" placeholder="دور بالاسم أو الموبايل…" value="' +
    esc(UI.mSearch) +
    '"></div>' +
    '<div class="list" id="mList">' +
    memberListHTML(membersMatching(UI.mSearch)) +
    "</div>"
  );
};

function fstatBadgeHTML(status) {
  const key = Object.prototype.hasOwnProperty.call(FSTAT, status) ? status : "open";
  const entry = FSTAT[key];
  return badgeHTML(entry.badge, entry.label);
}

SCREENS.member = function (args) {
  const member = mem(args && args.id);
  if (!member) return emptyHTML("users", "المخدوم مش موجود");
  const cls = member.classId ? clsOf(member.classId) : null;
  const family = member.familyId ? famOf(member.familyId) : null;
  const sub = cls ? classLabel(cls) : family ? asText(family.name) : "—";
  const index = memberMeetingIndex(member);
  const streak = index.streakOf(member);
  const donations = state.donations.filter(function (donation) {
    return donation.memberId === member.id;
  });
  const followups = state.followups.filter(function (followup) {
    return followup.memberId === member.id;
  });

  let html = pageHeadHTML({
    back: "members",
    title: asText(member.name),
    sub: sub,
    action: may("members", "edit", member)
      ? '<button class="btn-ic" data-act="editMember" data-id="' +
        esc(member.id) +
        '">' +
        icon("edit") +
        "</button>"
      : "",
  });

  html +=
    '<div class="card"><div class="row"><div class="avat">' +
    esc(initials(member.name)) +
    "</div>" +
    '<div class="grow"><div class="b">' +
    esc(member.name) +
    '</div><div class="small muted">' +
    esc(member.gender) +
    (member.birth ? " · " + esc(fmtDate(member.birth)) : "") +
    "</div></div>";
  if (member.phone) {
    html +=
      '<a class="btn-ic" style="border-radius:50%" href="tel:' +
      esc(digits(member.phone)) +
      '" title="اتصال">' +
      icon("phone") +
      "</a>" +
      '<a class="btn-ic" style="border-radius:50%" href="https://wa.me/' +
      esc(waNum(member.phone)) +
      '" target="_blank" rel="noopener noreferrer" title="واتساب">' +
      icon("wa") +
      "</a>";
  }
  html += "</div>";
  if (member.address) html += '<div class="small mt8">' + esc(member.address) + "</div>";
  if (member.notes)
    html += '<div class="small mt8" style="white-space:pre-line">' + esc(member.notes) + "</div>";
  html +=
    '<div class="sep"></div>' +
    '<div class="row between"><span class="muted">غياب متتالي</span><b>' +
    countedText(streak, NOUN.times) +
    "</b></div>" +
    '<div class="row between"><span class="muted">إجمالي تبرعاته</span><b>' +
    esc(money(donTotal(donations))) +
    "</b></div>" +
    "</div>";

  const recent = index.meetingsOf(member, 6);
  html +=
    '<div class="card"><div class="card-h"><div class="card-t">آخر حضور</div>' +
    (may("followups", "create", { memberId: member.id })
      ? '<button class="card-a" data-act="newFollow" data-id="' +
        esc(member.id) +
        '">' +
        icon("plus") +
        "افتقاد</button>"
      : "") +
    "</div>";
  if (!recent.length) {
    html += '<div class="muted small">مفيش اجتماعات مسجلة ليه</div>';
  } else {
    html += recent
      .map(function (meeting) {
        const badge = MARK_BADGE[(meeting.att || {})[member.id]] || NO_MARK_BADGE;
        return (
          '<div class="row between setrow"><div class="grow"><div class="b">' +
          esc(meeting.type) +
          " — " +
          esc(groupName(meeting)) +
          '</div><div class="xs muted">' +
          esc(fmtDay(meeting.date)) +
          "</div></div>" +
          badgeHTML(badge[1], badge[0]) +
          "</div>"
        );
      })
      .join("");
  }
  html += "</div>";

  const chart = memberChartCardHTML(member);
  html += chart;
  // The least height above the cases card: the header and page head, the member's card, the
  // recent meetings and the chart's card (taller while its chart is still to be drawn).
  const above =
    SCREEN_TOP + 140 + 65 + 55 * recent.length + (chart.indexOf(" data-later=") >= 0 ? 230 : 80);
  return (
    html +
    belowWindowHTML(above, 300, function () {
      return memberCardsBelowHTML(member, followups, donations);
    })
  );
};

// The profile's cases, gifts and archive and delete buttons.
function memberCardsBelowHTML(member, followups, donations) {
  let html = '<div class="card"><div class="card-h"><div class="card-t">افتقاد</div></div>';
  html += followups.length
    ? followups
        .map(function (followup) {
          return (
            '<div class="row between setrow tap" data-act="openFollow" data-id="' +
            esc(followup.id) +
            '">' +
            '<div class="grow"><div class="b">' +
            esc(followup.reason) +
            '</div><div class="xs muted">' +
            esc(fmtDate(followup.openedAt)) +
            "</div></div>" +
            fstatBadgeHTML(followup.status) +
            "</div>"
          );
        })
        .join("")
    : '<div class="muted small">مفيش افتقاد</div>';
  html += "</div>";

  html +=
    '<div class="card"><div class="card-h"><div class="card-t">تبرعاته</div>' +
    statementLinkHTML(member.id) +
    "</div>";
  html += donations.length
    ? donations
        .map(function (donation) {
          return (
            '<div class="row between setrow"><span>' +
            esc(donation.type) +
            " · " +
            esc(fmtDate(donation.date)) +
            "</span><b>" +
            esc(money(donation.amount)) +
            "</b></div>"
          );
        })
        .join("")
    : '<div class="muted small">مفيش تبرعات</div>';
  html += "</div>";

  return html + memberCleanUpHTML(member);
}

ACTIONS.openMember = function (element) {
  route("member", { id: element.getAttribute("data-id") });
};

ACTIONS.editMember = function (element) {
  const id = element.getAttribute("data-id");
  const member = id ? mem(id) : null;
  const m = member || {};
  const body =
    fieldHTML("الاسم", inputHTML("mName", m.name, { hint: member ? "" : "الاسم بالكامل" })) +
    pairHTML(
      fieldHTML(
        "الموبايل",
        inputHTML("mPhone", m.phone, { type: "tel", num: true, extra: 'inputmode="tel"' }),
        "grow",
      ),
      fieldHTML(
        "مخدوم / مخدومة",
        selectHTML(
          "mGender",
          [
            ["مخدوم", "مخدوم"],
            ["مخدومة", "مخدومة"],
          ],
          m.gender,
        ),
        "grow",
      ),
    ) +
    fieldHTML("تاريخ الميلاد", inputHTML("mBirth", m.birth, { type: "date", num: true })) +
    pairHTML(
      fieldHTML(
        "الأسرة",
        selectHTML(
          "mFam",
          recordChoices(activeRecords(state.families, m.familyId), "—"),
          asText(m.familyId),
        ),
        "grow",
      ),
      fieldHTML(
        "فصل مدارس أحد",
        selectHTML("mCls", memberClassChoices(member), asText(m.classId)),
        "grow",
      ),
    ) +
    fieldHTML("العنوان", inputHTML("mAddr", m.address)) +
    fieldHTML("ملاحظات", '<textarea class="inp" id="mNotes">' + esc(m.notes) + "</textarea>");
  openSheet(
    member ? "تعديل مخدوم" : "مخدوم جديد",
    body,
    function (host) {
      const button = $("#mSave", host);
      if (button)
        button.addEventListener("click", function () {
          saveMember(host, member ? id : "");
        });
    },
    sheetActionsHTML("mSave", "حفظ"),
  );
};

// The classes a member may be filed under by this role ("—" only where a member may go without one).
function memberClassChoices(member) {
  const action = member ? "edit" : "create";
  return recordChoices(activeRecords(state.classes, member && member.classId), "—").filter(
    function (choice) {
      return may("members", action, { classId: choice[0] });
    },
  );
}

function saveMember(host, id) {
  const name = trimmed(inputValue("mName", host));
  if (!name) {
    toast("اكتب الاسم", true);
    return;
  }
  const values = {
    name: name,
    phone: trimmed(asciiDigits(inputValue("mPhone", host))),
    gender: inputValue("mGender", host),
    birth: inputValue("mBirth", host),
    familyId: inputValue("mFam", host),
    classId: inputValue("mCls", host),
    address: trimmed(inputValue("mAddr", host)),
    notes: trimmed(inputValue("mNotes", host)),
  };
  // Looked up at the press, so a copy that a sync run brought meanwhile is the one changed.
  const existing = id ? mem(id) : null;
  saveEntry(state.members, existing, values, function () {
    return Object.assign({ id: uid("m"), at: Date.now() }, values);
  });
}

// Shared tail of the member, servant, family and class sheets.
function saveEntry(list, existing, values, makeNew) {
  let added = null;
  if (existing) {
    Object.assign(existing, values);
  } else {
    added = makeNew();
    list.push(added);
  }
  if (!save(existing ? [existing] : [])) {
    // A new record is withdrawn so that pressing save again never makes a second one.
    if (added) removeRecord(list, added);
    return;
  }
  closeSheet();
  toast("اتحفظ");
  render();
}

ACTIONS.delMember = function (element) {
  const id = element.getAttribute("data-id");
  if (!may("members", "delete", mem(id))) return;
  if (!confirm(memberDeleteQuestion(id))) return;
  state.members = state.members.filter(function (member) {
    return member.id !== id;
  });
  state.followups = state.followups.filter(function (followup) {
    return followup.memberId !== id;
  });
  state.donations.forEach(function (donation) {
    if (donation.memberId === id) donation.memberId = "";
  });
  state.meetings.forEach(function (meeting) {
    if (meeting.att && Object.prototype.hasOwnProperty.call(meeting.att, id))
      delete meeting.att[id];
  });
  save();
  toast("اتحذف");
  route("members");
};

// Active members only: an archived member is history and counts nowhere, as on home.
function memberCounts(field) {
  const counts = new Map();
  activeRecords(state.members).forEach(function (member) {
    const key = member[field];
    counts.set(key, (counts.get(key) || 0) + 1);
  });
  return counts;
}

function listScreenHTML(options, items) {
  const shown = archiveShown(options.kind, options.list);
  return (
    pageHeadHTML({
      back: "more",
      title: options.title,
      sub: countedText(shown.list.length, options.unit),
      action:
        (options.tools || "") +
        (may(options.kind, "create") ? addButtonHTML(options.act, options.addLabel) : ""),
    }) +
    (options.note || "") +
    shown.filterHTML +
    (shown.list.length
      ? '<div class="list">' +
        viewportRows(shown.list, items, options.rowHeight || 70, SCREEN_TOP) +
        "</div>"
      : emptyHTML(options.emptyIcon, options.empty))
  );
}

// A row that opens its record's sheet; with `actions` (buttons of its own) the row itself is no
// longer one button and the buttons follow its lines; without `act` (a role that may not edit
// it) the row opens nothing. `lineHTML` is markup.
function listItemHTML(act, id, name, badge, lineHTML, actions) {
  return (
    (act ? '<div class="item tap"' : '<div class="item"') +
    (actions || !act ? "" : ' data-act="' + act + '"') +
    ' data-id="' +
    esc(id) +
    '">' +
    '<div class="row between"><div class="t grow ellip">' +
    esc(name) +
    "</div>" +
    badge +
    "</div>" +
    '<div class="s">' +
    lineHTML +
    "</div>" +
    (actions || "") +
    "</div>"
  );
}

// Buttons that the accounts layer puts on a servant's row; the app itself has none.
function servantRowActions(servantId) {
  return "";
}

SCREENS.servants = function () {
  return listScreenHTML(
    {
      title: "الخدام",
      kind: "servants",
      rowHeight: 110,
      unit: NOUN.servant,
      act: "editServant",
      addLabel: "خادم",
      list: state.servants,
      empty: "ضيف خدام الخدمة",
      emptyIcon: "heart",
    },
    function (servant) {
      const cls = servant.classId ? clsOf(servant.classId) : null;
      const family = !cls && servant.familyId ? famOf(servant.familyId) : null;
      const group = cls ? asText(cls.name) : family ? asText(family.name) : "";
      return listItemHTML(
        may("servants", "edit", servant) ? "editServant" : "",
        servant.id,
        servant.name,
        badgeHTML("sub", servant.role || "خادم"),
        (group ? isoHTML(group) + " · " : "") + (servant.phone ? ltrHTML(servant.phone) : ""),
        servantRowActions(servant.id),
      );
    },
  );
};

SCREENS.families = function () {
  const counts = memberCounts("familyId");
  return listScreenHTML(
    {
      title: "الأسر",
      kind: "families",
      unit: NOUN.family,
      act: "editFamily",
      addLabel: "أسرة",
      list: state.families,
      empty: "ضيف أسر الخدمة",
      emptyIcon: "home2",
    },
    function (family) {
      const leader = family.servantId ? svt(family.servantId) : null;
      let line = asText(family.day);
      if (family.time) line += " · " + asText(family.time);
      if (leader) line += " · " + asText(leader.name);
      return listItemHTML(
        may("families", "edit", family) ? "editFamily" : "",
        family.id,
        family.name,
        badgeHTML("new", countedText(counts.get(family.id) || 0, NOUN.member)),
        esc(line),
      );
    },
  );
};

SCREENS.classes = function () {
  const counts = memberCounts("classId");
  return listScreenHTML(
    {
      title: "مدارس الأحد",
      kind: "classes",
      tools: stageMoveButtonHTML(),
      note: stageUndoHTML(),
      unit: NOUN.cls,
      act: "editClass",
      addLabel: "فصل",
      list: state.classes,
      empty: "ضيف فصول مدارس الأحد",
      emptyIcon: "book",
    },
    function (cls) {
      const servant = cls.servantId ? svt(cls.servantId) : null;
      const parts = [asText(cls.stage)];
      if (cls.day) parts.push(asText(cls.day));
      if (cls.time) parts.push(asText(cls.time));
      if (servant) parts.push(asText(servant.name));
      if (cls.room) parts.push(asText(cls.room));
      return listItemHTML(
        may("classes", "edit", cls) ? "editClass" : "",
        cls.id,
        cls.name,
        badgeHTML("new", countedText(counts.get(cls.id) || 0, NOUN.member)),
        esc(parts.join(" · ")),
      );
    },
  );
};

// The stages a class may be put in by this role: a stage leader keeps his classes in his stage.
function classStageChoices(cls) {
  const action = cls.id ? "edit" : "create";
  return plainChoices((state.settings || {}).stages).filter(function (choice) {
    return may("classes", action, Object.assign({}, cls, { stage: choice[0] }));
  });
}

function entrySheet(element, list, titles, body, saveId, read, prefix) {
  const id = element.getAttribute("data-id");
  const entry = id
    ? list.find(function (record) {
        return record.id === id;
      }) || null
    : null;
  openSheet(
    entry ? titles[0] : titles[1],
    body(entry || {}, !entry) + (entry ? cleanUpButtonsHTML(prefix, entry) : ""),
    function (host) {
      const button = $("#" + saveId, host);
      if (!button) return;
      button.addEventListener("click", function () {
        const values = read(host);
        if (!values) return;
        const current = entry
          ? list.find(function (record) {
              return record.id === id;
            }) || null
          : null;
        saveEntry(list, current, values, function () {
          return Object.assign({ id: uid(prefix) }, values);
        });
      });
    },
    sheetActionsHTML(saveId, "حفظ"),
  );
}

function namedValues(host, nameId, emptyMessage, read) {
  const name = trimmed(inputValue(nameId, host));
  if (!name) {
    toast(emptyMessage, true);
    return null;
  }
  return Object.assign({ name: name }, read());
}

function dayChoices() {
  return plainChoices(AR_D);
}

ACTIONS.editServant = function (element) {
  entrySheet(
    element,
    state.servants,
    ["تعديل خادم", "خادم جديد"],
    function (servant) {
      return (
        fieldHTML("الاسم", inputHTML("sName", servant.name)) +
        fieldHTML(
          "الموبايل",
          inputHTML("sPhone", servant.phone, {
            type: "tel",
            num: true,
            extra: 'inputmode="tel"',
          }),
        ) +
        fieldHTML(
          "الدور",
          // A new servant is a servant; the leader's role is chosen on purpose.
          selectHTML("sRole", plainChoices(SERVANT_ROLES), asText(servant.role) || "خادم"),
        ) +
        fieldHTML(
          "الأسرة",
          selectHTML(
            "sFam",
            recordChoices(activeRecords(state.families, servant.familyId), "—"),
            asText(servant.familyId),
          ),
        ) +
        fieldHTML(
          "الفصل",
          selectHTML(
            "sCls",
            recordChoices(activeRecords(state.classes, servant.classId), "—"),
            asText(servant.classId),
          ),
        )
      );
    },
    "sSave",
    function (host) {
      return namedValues(host, "sName", "اكتب الاسم", function () {
        return {
          phone: trimmed(asciiDigits(inputValue("sPhone", host))),
          role: inputValue("sRole", host),
          familyId: inputValue("sFam", host),
          classId: inputValue("sCls", host),
        };
      });
    },
    "sv",
  );
};

ACTIONS.editFamily = function (element) {
  entrySheet(
    element,
    state.families,
    ["تعديل أسرة", "أسرة جديدة"],
    function (family, isNew) {
      return (
        fieldHTML(
          "اسم الأسرة",
          inputHTML("fName", family.name, { hint: isNew ? "أسرة مارجرجس" : "" }),
        ) +
        fieldHTML("يوم الاجتماع", selectHTML("fDay", dayChoices(), asText(family.day))) +
        fieldHTML("الميعاد", inputHTML("fTime", family.time, { hint: "6:00 م" })) +
        fieldHTML(
          "مسؤول الأسرة",
          selectHTML(
            "fSv",
            recordChoices(activeRecords(state.servants, family.servantId), "—"),
            asText(family.servantId),
          ),
        ) +
        fieldHTML("ملاحظات", inputHTML("fNotes", family.notes))
      );
    },
    "fSave",
    function (host) {
      return namedValues(host, "fName", "اكتب اسم الأسرة", function () {
        return {
          day: inputValue("fDay", host),
          time: trimmed(asciiDigits(inputValue("fTime", host))),
          servantId: inputValue("fSv", host),
          notes: trimmed(inputValue("fNotes", host)),
        };
      });
    },
    "fam",
  );
};

ACTIONS.editClass = function (element) {
  entrySheet(
    element,
    state.classes,
    ["تعديل فصل", "فصل جديد"],
    function (cls) {
      return (
        fieldHTML("اسم الفصل", inputHTML("cName", cls.name, { hint: "ثالثة إعدادي" })) +
        fieldHTML("المرحلة", selectHTML("cStage", classStageChoices(cls), asText(cls.stage))) +
        pairHTML(
          fieldHTML("اليوم", selectHTML("cDay", dayChoices(), asText(cls.day)), "grow"),
          fieldHTML("الميعاد", inputHTML("cTime", cls.time, { hint: "9:00 ص" }), "grow"),
        ) +
        fieldHTML("الفصل / القاعة", inputHTML("cRoom", cls.room)) +
        fieldHTML(
          "الخادم المسؤول",
          selectHTML(
            "cSv",
            recordChoices(activeRecords(state.servants, cls.servantId), "—"),
            asText(cls.servantId),
          ),
        )
      );
    },
    "cSave",
    function (host) {
      return namedValues(host, "cName", "اكتب اسم الفصل", function () {
        return {
          stage: inputValue("cStage", host),
          day: inputValue("cDay", host),
          time: trimmed(asciiDigits(inputValue("cTime", host))),
          room: trimmed(inputValue("cRoom", host)),
          servantId: inputValue("cSv", host),
        };
      });
    },
    "cl",
  );
};

function monthWindow() {
  const months = [];
  for (let k = 5; k >= 0; k--) {
    const day = new Date();
    day.setDate(1); // before moving back, so the 31st never spills into the next month
    day.setMonth(day.getMonth() - k);
    months.push(todayISO(day).slice(0, 7));
  }
  return months;
}

function barRowHTML(label, percent, value) {
  return (
    '<div class="row" style="margin:6px 0"><span class="xs b" style="min-width:58px">' +
    esc(label) +
    "</span>" +
    '<div class="progress grow"><i style="width:' +
    percent +
    '%"></i></div>' +
    '<span class="xs b" style="min-width:44px;text-align:left">' +
    esc(value) +
    "</span></div>"
  );
}

function countRowHTML(label, value) {
  return (
    '<div class="row between" style="padding:4px 0"><span>' +
    esc(label) +
    "</span><b>" +
    esc(value) +
    "</b></div>"
  );
}

function cardHTML(title, inner) {
  return (
    '<div class="card"><div class="card-h"><div class="card-t">' +
    esc(title) +
    "</div></div>" +
    inner +
    "</div>"
  );
}

SCREENS.reports = function () {
  // The six newest days of meetings, twins counted once.
  const window6 = countedMeetings(meetingsNewestFirst()).slice(0, 6).reverse();
  const percents = attStatsMany(window6).map(function (stats) {
    return stats.pct;
  });
  const mean = percents.length
    ? Math.floor(
        percents.reduce(function (a, b) {
          return a + b;
        }, 0) /
          percents.length +
          0.5,
      )
    : 0;
  const openCases = state.followups.filter(function (followup) {
    return followup.status !== "done";
  }).length;
  const thisMonth = todayISO().slice(0, 7);
  // One pass over the donations for the six months (and this one), each as donTotal(monthDons(m)).
  const byMonth = new Map(
    monthWindow().map(function (month) {
      return [month, []];
    }),
  );
  if (!byMonth.has(thisMonth)) byMonth.set(thisMonth, []);
  state.donations.forEach(function (donation) {
    const list = donation && byMonth.get(asText(donation.date).slice(0, 7));
    if (list) list.push(donation);
  });
  const months = monthWindow().map(function (month) {
    return [month, donTotal(byMonth.get(month))];
  });
  const scale = Math.max(
    1,
    Math.max.apply(
      null,
      months.map(function (entry) {
        return entry[1];
      }),
    ),
  );

  // Archived records are history: the counts are those of home and the list screens.
  const members = activeRecords(state.members);
  const classes = activeRecords(state.classes);

  let html = pageHeadHTML({ back: "more", title: "التقارير", sub: "حضور وافتقاد وعطاء" });
  html +=
    '<div class="stats">' +
    '<div class="stat b1"><div class="lbl">المخدومين</div><div class="val">' +
    members.length +
    "</div>" +
    '<div class="sub">' +
    countedText(activeRecords(state.families).length, NOUN.family) +
    " · " +
    countedText(classes.length, NOUN.cls) +
    "</div></div>" +
    '<div class="stat b2"><div class="lbl">متوسط الحضور</div><div class="val">' +
    mean +
    "%</div>" +
    '<div class="sub">آخر ' +
    countedText(window6.length, NOUN.meeting) +
    "</div></div>" +
    '<div class="stat b4"><div class="lbl">افتقاد مفتوح</div><div class="val">' +
    openCases +
    "</div>" +
    '<div class="sub">' +
    lateFollows().length +
    " متأخر</div></div>" +
    '<div class="stat b3"><div class="lbl">تبرعات الشهر</div><div class="val" style="font-size:16px">' +
    esc(money(donTotal(byMonth.get(thisMonth)))) +
    "</div></div>" +
    "</div>";

  html += cardHTML(
    "نسبة الحضور",
    window6.length
      ? window6
          .map(function (meeting, i) {
            return barRowHTML(fmtDate(meeting.date).slice(0, 6), percents[i], percents[i] + "%");
          })
          .join("")
      : '<div class="muted small">مفيش اجتماعات</div>',
  );

  html += classTrendCardsHTML();

  html += cardHTML(
    "التبرعات آخر ٦ شهور",
    months
      .map(function (entry) {
        return barRowHTML(entry[0], Math.round((entry[1] / scale) * 100), fmtQ(entry[1]));
      })
      .join(""),
  );

  html += cardHTML(
    "الافتقاد حسب الحالة",
    FSTAT_KEYS.map(function (key) {
      const count = state.followups.filter(function (followup) {
        return followup.status === key;
      }).length;
      return countRowHTML(FSTAT[key].label, count);
    }).join(""),
  );

  html += belowWhenLong(classes.length, 30, function () {
    const classCounts = memberCounts("classId");
    return cardHTML(
      "المخدومين حسب الفصل",
      classes
        .map(function (cls) {
          return countRowHTML(cls.name, countedText(classCounts.get(cls.id) || 0, NOUN.member));
        })
        .join(""),
    );
  });
  return html;
};

// A badge that the accounts layer puts after the More screen's title; the app itself has none.
function moreTitleBadge() {
  return "";
}

// Menu changes of a later layer: an entry opened to every role, an entry added once.
function openMoreEntry(screen) {
  MORE.forEach(function (entry) {
    if (entry.screen === screen) entry.admin = false;
  });
}
function addMoreEntry(entry) {
  var known = MORE.some(function (existing) {
    return existing.screen === entry.screen;
  });
  if (!known) MORE.push(entry);
}

SCREENS.more = function () {
  const admin = isAdmin();
  const church = state.church || {};
  const rows = MORE.filter(function (entry) {
    return admin || !entry.admin;
  })
    .map(function (entry) {
      return (
        '<button class="setrow" data-act="go" data-screen="' +
        esc(entry.screen) +
        '">' +
        '<span class="btn-ic">' +
        icon(entry.icon) +
        "</span>" +
        '<span class="grow"><b>' +
        esc(entry.label) +
        '</b><div class="xs muted">' +
        esc(entry.sub) +
        "</div></span>" +
        icon("back") +
        "</button>"
      );
    })
    .join("");
  return (
    '<div class="page-head"><div class="grow"><div class="page-title">المزيد' +
    moreTitleBadge() +
    "</div>" +
    '<div class="page-sub">' +
    esc(church.name || APP.name) +
    " · إصدار " +
    esc(APP.ver) +
    "</div></div></div>" +
    '<div class="card">' +
    rows +
    "</div>" +
    '<div class="card"><button class="setrow" data-act="logout"><span class="btn-ic">' +
    icon("logout") +
    "</span>" +
    '<span class="grow"><b>تسجيل خروج</b><div class="xs muted">' +
    (admin ? "أمين الخدمة" : "خادم / خادمة") +
    "</div></span></button></div>"
  );
};

function listText(list) {
  return (Array.isArray(list) ? list : []).join("، ");
}

function readListText(value) {
  return asText(value)
    .split(/[,،]/)
    .map(function (piece) {
      return piece.trim();
    })
    .filter(Boolean);
}

SCREENS.settings = function () {
  const church = state.church || {};
  const settings = state.settings || {};
  return (
    pageHeadHTML({ back: "more", title: "الإعدادات", sub: "بيانات الخدمة والنسخة" }) +
    cardHTML(
      "بيانات الخدمة",
      fieldHTML("اسم الخدمة", inputHTML("cName2", church.name)) +
        fieldHTML("الوصف", inputHTML("cTag", church.tagline)) +
        fieldHTML("كاهن الكنيسة", inputHTML("cPriest", church.priest, { hint: "أبونا …" })) +
        fieldHTML("تليفون الخدمة", inputHTML("cPhone", church.phone, { type: "tel", num: true })) +
        fieldHTML("العنوان", inputHTML("cAddr", church.address)) +
        fieldHTML("تذييل الكشوف والإيصالات", inputHTML("cFooter", church.footer)) +
        '<button class="btn block" data-act="saveChurch">حفظ البيانات</button>',
    ) +
    cardHTML(
      "إعدادات الافتقاد والتبرعات",
      fieldHTML(
        "حد الغياب للتنبيه",
        inputHTML("stAbs", num(settings.absentThreshold), {
          num: true,
          extra: 'inputmode="numeric" autocomplete="off"',
        }),
      ) +
        fieldHTML("العملة", inputHTML("stCur", settings.currency)) +
        fieldHTML("أسباب الافتقاد (بالفاصلة)", inputHTML("stReasons", listText(settings.reasons))) +
        fieldHTML("أنواع التبرعات (بالفاصلة)", inputHTML("stDon", listText(settings.donTypes))) +
        '<button class="btn block" data-act="saveChurchDefaults">حفظ الإعدادات</button>',
    ) +
    backupCardHTML()
  );
};

function backupCardHTML() {
  return cardHTML(
    "البيانات والنسخة",
    '<div class="row"><button class="btn ghost grow" data-act="backup">' +
      icon("download") +
      "نسخة احتياطية</button>" +
      '<button class="btn ghost grow" data-act="restore">' +
      icon("upload") +
      "استرجاع</button></div>" +
      '<div class="xs muted mt8">النسخة الاحتياطية ملف على جهازك — اعمله كل فترة عشان متضيعش بيانات الخدمة.</div>' +
      showStorageUse(),
  );
}

ACTIONS.saveChurch = function () {
  const church = state.church;
  const name = trimmed(inputValue("cName2"));
  if (name) church.name = name;
  church.tagline = trimmed(inputValue("cTag"));
  church.priest = trimmed(inputValue("cPriest"));
  church.phone = trimmed(asciiDigits(inputValue("cPhone")));
  church.address = trimmed(inputValue("cAddr"));
  church.footer = trimmed(inputValue("cFooter"));
  save([]);
  toast("اتحفظت البيانات ✓");
  render();
};

ACTIONS.saveChurchDefaults = function () {
  const settings = state.settings;
  let threshold = num(inputValue("stAbs"));
  if (threshold === 0) threshold = 3;
  if (threshold < 1) threshold = 1;
  settings.absentThreshold = threshold;
  settings.currency = trimmed(inputValue("stCur")) || DEFAULT_CURRENCY;
  const reasons = readListText(inputValue("stReasons"));
  if (reasons.length) settings.reasons = reasons;
  const types = readListText(inputValue("stDon"));
  if (types.length) settings.donTypes = types;
  save([]);
  toast("اتحفظت الإعدادات ✓");
  render();
};

ACTIONS.backup = function () {
  const blob = new Blob([JSON.stringify(state)], { type: "application/json" });
  downloadFile(blob, "ostira-backup-" + todayISO() + ".json");
  toast("اتعملت النسخة الاحتياطية");
};

function isValidBackup(value) {
  return (
    value !== null && typeof value === "object" && !Array.isArray(value) && Boolean(value.church)
  );
}

function restoreFromText(content) {
  let parsed;
  try {
    parsed = JSON.parse(content);
  } catch (error) {
    parsed = null;
  }
  if (!isValidBackup(parsed)) {
    toast("الملف مش صالح", true);
    return;
  }
  if (store.readOnly) {
    toast(NEWER_APP_TEXT, true);
    return;
  }
  state = completeState(parsed);
  recordLoaded = true;
  save();
  toast("اتسترجع البيانات ✓");
  route("home");
}

ACTIONS.restore = function () {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "application/json,.json";
  input.style.display = "none";
  document.body.appendChild(input);
  const done = function () {
    input.remove();
  };
  input.addEventListener("cancel", done);
  input.addEventListener("change", function () {
    const file = input.files && input.files[0];
    done();
    if (!file) return;
    file.text().then(restoreFromText, function () {
      toast("الملف مش صالح", true);
    });
  });
  input.click();
};

// Spreadsheets: the members, a group's attendance, the donations and the follow-up cases as CSV
// files that Excel and LibreOffice open with the Arabic intact (UTF-8 with a byte-order mark), and
// members read back from such a file. Everything runs on the device, on the records it holds: a
// servant's device holds only what the server lets the servant see, so his files hold no more.
//
// A text cell that starts with "=", "+", "-", "@", a tab or a carriage return (or with an
// apostrophe, so that the rule reads back exactly) is written after an apostrophe, so that a
// spreadsheet shows it as text instead of running it. A phone of digits is written after a tab, so
// that the spreadsheet keeps it as text with its leading zero.
var CSV_BOM = "\uFEFF";
var CSV_RISKY_START = /^[=+\-@\t\r']/;

function csvText(value) {
  var text = asText(value);
  return CSV_RISKY_START.test(text) ? "'" + text : text;
}
function csvPhone(value) {
  var text = asText(value).trim();
  return /^[0-9][0-9 ]*$/.test(text) ? "\t" + text : csvText(text);
}
// Numbers that the service computed are written as they are, so that sums work in the spreadsheet.
function csvField(cell) {
  var text = typeof cell === "number" ? String(cell) : asText(cell);
  return /[",\r\n]/.test(text) || /^\s|\s$/.test(text)
    ? '"' + text.replace(/"/g, '""') + '"'
    : text;
}
function csvTable(rows) {
  return (
    CSV_BOM +
    rows
      .map(function (row) {
        return row.map(csvField).join(",");
      })
      .join("\r\n") +
    "\r\n"
  );
}

// Rows of fields from CSV text (quotes, doubled quotes, CRLF or LF, a leading byte-order mark).
function csvRows(text) {
  var s = asText(text);
  if (s.charAt(0) === CSV_BOM) s = s.slice(1);
  var rows = [];
  var row = [];
  var field = "";
  var quoted = false;
  for (var i = 0; i < s.length; i++) {
    var c = s.charAt(i);
    if (quoted) {
      if (c !== '"') field += c;
      else if (s.charAt(i + 1) === '"') {
        field += '"';
        i++;
      } else quoted = false;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && s.charAt(i + 1) === "\n") i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else field += c;
  }
  if (field !== "" || row.length) {
    row.push(field);
    rows.push(row);
  }
  return rows.filter(function (r) {
    return r.some(function (f) {
      return f.trim() !== "";
    });
  });
}
// A written text cell back to the text it holds.
function csvValue(field) {
  var text = asText(field);
  if (text.charAt(0) === "'" && CSV_RISKY_START.test(text.slice(1))) text = text.slice(1);
  return text.trim();
}

function fileDay() {
  return todayISO();
}
function fileName(what, detail) {
  var parts = [what];
  if (detail)
    parts.push(
      asText(detail)
        .replace(/[\\/:*?"<>|\s]+/g, " ")
        .trim(),
    );
  parts.push(fileDay());
  return parts.join("-") + ".csv";
}

function downloadCSV(name, rows) {
  downloadFile(new Blob([csvTable(rows)], { type: "text/csv;charset=utf-8" }), name);
  toast("اتنزل الملف " + name);
}

function exportButtonHTML(act, title) {
  return (
    '<button class="btn-ic" data-act="' +
    act +
    '" title="' +
    esc(title) +
    '" aria-label="' +
    esc(title) +
    '">' +
    icon("download") +
    "</button>"
  );
}

// Members
var MEMBER_COLUMNS = [
  "الاسم",
  "الفصل",
  "المرحلة",
  "الأسرة",
  "النوع",
  "الموبايل",
  "تاريخ الميلاد",
  "العنوان",
  "ملاحظات",
  "نسبة الحضور آخر 12 أسبوع",
  "الغياب المتتالي",
];
var RECENT_WEEKS = 12;

// Each member's share of present marks among the meetings of the last twelve weeks whose roster
// holds the member, from one pass over those meetings' rosters.
function recentPresence(members) {
  var since = addDays(todayISO(), -7 * RECENT_WEEKS);
  var rosterOf = rosterOfMeeting();
  var counts = new Map();
  countedMeetings(state.meetings).forEach(function (mt) {
    if (!mt || asText(mt.date) < since) return;
    var att = mt.att && typeof mt.att === "object" ? mt.att : {};
    rosterOf(mt).forEach(function (m) {
      var c = counts.get(m);
      if (!c) counts.set(m, (c = { held: 0, present: 0 }));
      c.held++;
      if (hasOwn(att, m.id) && att[m.id] === "p") c.present++;
    });
  });
  return function (member) {
    var c = counts.get(member);
    return c && c.held ? Math.round((100 * c.present) / c.held) : "";
  };
}

// The current members, as the members screen and home count them: an archived member stays out
// (a file read back in would otherwise bring him back as a current member).
function memberRows() {
  var members = sortedByName(activeRecords(state.members));
  var presence = recentPresence(members);
  var streaks = absenceStreaks();
  var rows = [MEMBER_COLUMNS];
  members.forEach(function (m) {
    var cls = m.classId ? clsOf(m.classId) : null;
    var family = m.familyId ? famOf(m.familyId) : null;
    rows.push([
      csvText(m.name),
      csvText(cls ? cls.name : ""),
      csvText(cls ? cls.stage : ""),
      csvText(family ? family.name : ""),
      csvText(m.gender),
      csvPhone(m.phone),
      csvText(m.birth),
      csvText(m.address),
      csvText(m.notes),
      presence(m),
      streaks.get(m.id) || 0,
    ]);
  });
  return rows;
}

ACTIONS.exportMembers = function () {
  downloadCSV(fileName("مخدومين"), memberRows());
};

// Attendance of one class or family over a period
function groupChoices() {
  var choices = [];
  state.classes.forEach(function (c) {
    if (c) choices.push([MT_CLASS + "|" + asText(c.id), classLabel(c)]);
  });
  state.families.forEach(function (f) {
    if (f) choices.push([MT_FAMILY + "|" + asText(f.id), asText(f.name)]);
  });
  return choices;
}

// A day of twin meetings is one column, with their marks together.
function attendanceRows(type, groupId, from, to) {
  var meetings = state.meetings
    .filter(function (mt) {
      var day = asText(mt && mt.date);
      return (
        mt &&
        mt.type === type &&
        refText(mt.groupId) === refText(groupId) &&
        (!from || day >= from) &&
        (!to || day <= to)
      );
    })
    .sort(byDateNewestFirst)
    .reverse();
  meetings = countedMeetings(meetings);
  // The first meeting's roster holds the members archived during the period.
  var members = sortedByName(groupMembers(type, groupId, meetings[0]));
  var head = ["الاسم"].concat(
    meetings.map(function (mt) {
      return asText(mt.date);
    }),
    ["حاضر", "غايب", "بعذر", "النسبة"],
  );
  var perMeeting = meetings.map(function () {
    return { p: 0, a: 0, e: 0 };
  });
  var rows = [head];
  members.forEach(function (m) {
    var own = { p: 0, a: 0, e: 0 };
    var marks = meetings.map(function (mt, i) {
      var mark = ownMark(mt, m.id);
      if (!hasOwn(MARK_BADGE, mark)) return NO_MARK_BADGE[0];
      own[mark]++;
      perMeeting[i][mark]++;
      return MARK_BADGE[mark][0];
    });
    var pct = meetings.length ? Math.round((100 * own.p) / meetings.length) : "";
    rows.push([csvText(m.name)].concat(marks, [own.p, own.a, own.e, pct]));
  });
  [
    ["p", "إجمالي الحاضرين"],
    ["a", "إجمالي الغايبين"],
    ["e", "إجمالي بعذر"],
  ].forEach(function (line) {
    rows.push(
      [line[1]].concat(
        perMeeting.map(function (c) {
          return c[line[0]];
        }),
        ["", "", "", ""],
      ),
    );
  });
  return rows;
}

function periodFieldsHTML(prefix, from, to) {
  return pairHTML(
    fieldHTML("من", inputHTML(prefix + "From", from, { type: "date", num: true }), "grow"),
    fieldHTML("لحد", inputHTML(prefix + "To", to, { type: "date", num: true }), "grow"),
  );
}

ACTIONS.exportAttendance = function () {
  var choices = groupChoices();
  if (!choices.length) {
    toast("مفيش فصول ولا أسر", true);
    return;
  }
  var today = todayISO();
  openSheet(
    "شيت الحضور",
    fieldHTML("الفصل أو الأسرة", selectHTML("xGroup", choices, choices[0][0])) +
      periodFieldsHTML("x", addDays(today, -7 * RECENT_WEEKS), today),
    function (host) {
      $("#xSave", host).addEventListener("click", function () {
        var pick = inputValue("xGroup", host);
        var bar = pick.indexOf("|");
        var type = pick.slice(0, bar);
        var groupId = pick.slice(bar + 1);
        var named = choices.filter(function (c) {
          return c[0] === pick;
        })[0];
        var rows = attendanceRows(
          type,
          groupId,
          inputValue("xFrom", host),
          inputValue("xTo", host),
        );
        downloadCSV(fileName("حضور", named ? named[1] : ""), rows);
        closeSheet();
      });
    },
    sheetActionsHTML("xSave", "تنزيل"),
  );
};

// Donations over a period, with the totals of each type
function donationRows(from, to) {
  var list = state.donations
    .filter(function (d) {
      var day = asText(d && d.date);
      return d && (!from || day >= from) && (!to || day <= to);
    })
    .sort(byDateNewestFirst)
    .reverse();
  var byId = new Map();
  state.members.forEach(function (m) {
    if (m && !byId.has(m.id)) byId.set(m.id, m);
  });
  var rows = [["رقم الإيصال", "التاريخ", "المتبرع", "النوع", "طريقة الدفع", "المبلغ"]];
  var totals = new Map();
  list.forEach(function (d) {
    var amount = round2(num(d.amount));
    var type = asText(d.type);
    totals.set(type, round2((totals.get(type) || 0) + amount));
    rows.push([
      csvText(d.no),
      csvText(d.date),
      csvText(donorShown(d, byId)),
      csvText(type),
      csvText(d.method),
      amount,
    ]);
  });
  rows.push([]);
  rows.push(["الإجمالي حسب النوع", "", "", "", "", ""]);
  totals.forEach(function (total, type) {
    rows.push(["", "", "", csvText(type), "", total]);
  });
  rows.push(["الإجمالي", "", "", "", "", round2(donTotal(list))]);
  return rows;
}

// The last day of a month given as YYYY-MM.
function monthEnd(month) {
  var parts = asText(month).split("-");
  return new Date(Date.UTC(Number(parts[0]), Number(parts[1]), 0)).toISOString().slice(0, 10);
}

// The period starts as the month the donations screen shows, up to today.
ACTIONS.exportDonations = function () {
  var month = asText(UI.donMonth) || todayISO().slice(0, 7);
  openSheet(
    "شيت التبرعات",
    periodFieldsHTML(
      "x",
      month + "-01",
      monthEnd(month) < todayISO() ? monthEnd(month) : todayISO(),
    ),
    function (host) {
      $("#xSave", host).addEventListener("click", function () {
        var rows = donationRows(inputValue("xFrom", host), inputValue("xTo", host));
        downloadCSV(fileName("تبرعات"), rows);
        closeSheet();
      });
    },
    sheetActionsHTML("xSave", "تنزيل"),
  );
};

// Follow-up cases
function followRows() {
  var rows = [
    ["المخدوم", "السبب", "الحالة", "اتفتح", "آخر تواصل", "الميعاد الجاي", "المسؤول", "السجل"],
  ];
  state.followups
    .filter(Boolean)
    .sort(byOpenedNewestFirst)
    .forEach(function (c) {
      var member = mem(c.memberId);
      var servant = c.assignee ? svt(c.assignee) : null;
      var log = (Array.isArray(c.log) ? c.log : [])
        .map(function (entry) {
          return (
            asText(entry && entry.at) +
            " " +
            asText(entry && entry.by) +
            ": " +
            asText(entry && entry.text)
          );
        })
        .join("\n");
      rows.push([
        csvText(member ? member.name : "مخدوم محذوف"),
        csvText(c.reason),
        csvText(FSTAT[caseState(c.status)].label),
        csvText(c.openedAt),
        csvText(c.lastAt),
        csvText(c.nextAt),
        csvText(servant ? servant.name : ""),
        csvText(log),
      ]);
    });
  return rows;
}

ACTIONS.exportFollow = function () {
  downloadCSV(fileName("افتقاد"), followRows());
};

// Reading members back: the members file's columns by their heads, the class and family by name.
// Nothing is stored until the preview's button is pressed.
function nameKey(name, phone) {
  return foldText(name).replace(/\s+/g, " ").trim() + "|" + digits(phone);
}
function byName(list) {
  var found = new Map();
  list.forEach(function (r) {
    var key = r ? trimmed(r.name) : "";
    if (key && !found.has(key)) found.set(key, r);
  });
  return found;
}

// The gender words a file may carry, folded as search folds them (أنثى and انثي alike).
var IMPORT_GENDERS = new Map();
[
  ["مخدوم", ["مخدوم", "ذكر", "ولد", "m", "male"]],
  ["مخدومة", ["مخدومة", "أنثى", "بنت", "f", "female"]],
].forEach(function (entry) {
  entry[1].forEach(function (word) {
    IMPORT_GENDERS.set(foldText(word), entry[0]);
  });
});

// The member's gender from the file's cell: "" for a word it does not know. An empty cell is the
// form's first choice, as a member added by hand without choosing.
function importGender(cell) {
  var word = foldText(cell).trim();
  if (!word) return "مخدوم";
  return IMPORT_GENDERS.get(word) || "";
}

// A birth date as yyyy-mm-dd from yyyy-mm-dd, or from d/m/yyyy or d-m-yyyy (day first, as dates
// are written here), in either digit form; "" for anything else, or a day the calendar lacks.
function importDate(cell) {
  var text = asciiDigits(cell).trim();
  var parts = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(text);
  var year, month, day;
  if (parts) {
    year = Number(parts[1]);
    month = Number(parts[2]);
    day = Number(parts[3]);
  } else {
    parts = /^(\d{1,2})([-/])(\d{1,2})\2(\d{4})$/.exec(text);
    if (!parts) return "";
    day = Number(parts[1]);
    month = Number(parts[3]);
    year = Number(parts[4]);
  }
  var date = new Date(Date.UTC(year, month - 1, day));
  if (
    date.getUTCFullYear() !== year ||
    date.getUTCMonth() !== month - 1 ||
    date.getUTCDate() !== day
  )
    return "";
  return date.toISOString().slice(0, 10);
}

function importPlan(rows) {
  var head = (rows[0] || []).map(csvValue);
  var col = function (name) {
    return head.indexOf(name);
  };
  if (col("الاسم") < 0) return { error: "الملف مفيهوش عمود «الاسم»", add: [], refused: [] };
  var classes = byName(state.classes);
  var families = byName(state.families);
  var seen = new Map();
  state.members.forEach(function (m) {
    if (m) seen.set(nameKey(m.name, m.phone), 0);
  });
  var plan = { error: "", add: [], refused: [] };
  for (var r = 1; r < rows.length; r++) {
    var get = function (name) {
      var i = col(name);
      return i < 0 ? "" : csvValue(rows[r][i]);
    };
    var line = r + 1;
    var name = get("الاسم");
    var className = get("الفصل");
    var familyName = get("الأسرة");
    var phone = digits(get("الموبايل"));
    var birthCell = get("تاريخ الميلاد");
    var birth = birthCell ? importDate(birthCell) : "";
    var genderCell = get("النوع");
    var gender = importGender(genderCell);
    var key = nameKey(name, phone);
    var why = "";
    if (!name) why = "الاسم ناقص";
    else if (className && !classes.has(className)) why = "الفصل «" + className + "» مش موجود";
    else if (familyName && !families.has(familyName)) why = "الأسرة «" + familyName + "» مش موجودة";
    else if (birthCell && !birth) why = "تاريخ الميلاد مش مفهوم";
    else if (!gender) why = "النوع «" + genderCell + "» مش مفهوم — اكتب ولد أو بنت";
    else if (seen.has(key))
      why = seen.get(key) ? "مكرر — زي سطر " + seen.get(key) : "مكرر — موجود في الخدمة";
    if (why) {
      plan.refused.push({ line: line, name: name, why: why });
      continue;
    }
    seen.set(key, line);
    plan.add.push({
      name: name,
      phone: phone,
      gender: gender,
      birth: birth,
      familyId: familyName ? families.get(familyName).id : "",
      classId: className ? classes.get(className).id : "",
      address: get("العنوان"),
      notes: get("ملاحظات"),
    });
  }
  return plan;
}

function importPreviewHTML(plan) {
  if (plan.error)
    return '<div class="small" style="color:var(--danger)">' + esc(plan.error) + "</div>";
  var html =
    '<div class="b mt8">هيتضاف ' +
    esc(countedText(plan.add.length, NOUN.member)) +
    '</div><div class="list" id="iAdd">' +
    plan.add
      .map(function (m) {
        var cls = m.classId ? clsOf(m.classId) : null;
        var family = m.familyId ? famOf(m.familyId) : null;
        var group = cls ? cls.name : family ? family.name : "";
        return (
          '<div class="item"><div class="t">' +
          esc(m.name) +
          '</div><div class="s">' +
          esc(m.gender) +
          " · " +
          (group ? isoHTML(group) + " · " : "") +
          (m.phone ? ltrHTML(m.phone) : "بدون رقم") +
          "</div></div>"
        );
      })
      .join("") +
    "</div>";
  if (plan.refused.length)
    html +=
      '<div class="b mt8">مش هيتضاف (' +
      plan.refused.length +
      ')</div><div class="list" id="iRefused">' +
      plan.refused
        .map(function (row) {
          return (
            '<div class="item"><div class="t">سطر ' +
            row.line +
            (row.name ? " — " + esc(row.name) : "") +
            '</div><div class="s">' +
            esc(row.why) +
            "</div></div>"
          );
        })
        .join("") +
      "</div>";
  return html;
}

ACTIONS.importMembers = function () {
  var plan = null;
  openSheet(
    "استيراد مخدومين من شيت",
    '<div class="small muted">ملف CSV بنفس أعمدة شيت المخدومين؛ الفصل والأسرة بالاسم.</div>' +
      fieldHTML("الملف", '<input class="inp" type="file" id="iFile" accept=".csv,text/csv">') +
      '<div id="iPreview"></div>',
    function (host) {
      var button = $("#iSave", host);
      button.disabled = true;
      $("#iFile", host).addEventListener("change", function (e) {
        var file = e.target.files && e.target.files[0];
        if (!file) return;
        file.text().then(function (text) {
          plan = importPlan(csvRows(text));
          $("#iPreview", host).innerHTML = importPreviewHTML(plan);
          button.disabled = !plan.add.length;
        });
      });
      button.addEventListener("click", function () {
        if (!plan || !plan.add.length) return;
        var at = Date.now();
        var added = plan.add.map(function (values) {
          return Object.assign({ id: uid("m"), at: at }, values);
        });
        Array.prototype.push.apply(state.members, added);
        if (!save([])) {
          added.forEach(function (m) {
            removeRecord(state.members, m);
          });
          return;
        }
        closeSheet();
        toast("اتضاف " + countedText(added.length, NOUN.member));
        render();
      });
    },
    sheetActionsHTML("iSave", "إضافة"),
  );
};

function importButtonHTML() {
  return (
    '<button class="btn-ic" data-act="importMembers" title="استيراد من شيت" aria-label="استيراد من شيت">' +
    icon("upload") +
    "</button>"
  );
}

// Clean-up: archiving a class, family, servant or member (and bringing it back), and deleting a
// class, family or servant that nothing refers to. A deletion that would leave references
// dangling is refused with the count of what refers to the record, and archiving is offered
// instead. Counting runs at the press, never while a list is drawn.

var CASE_NOUN = ["حالة افتقاد", "حالات افتقاد", "حالتين افتقاد"];
var MARKED_NOUN = ["علامة حضور", "علامات حضور", "علامتين حضور"];

var CLEAN_KINDS = {
  classes: { prefix: "cl", the: "الفصل" },
  families: { prefix: "fam", the: "الأسرة" },
  servants: { prefix: "sv", the: "الخادم" },
  members: { prefix: "m", the: "المخدوم" },
};

function countWhere(list, test) {
  var n = 0;
  for (var i = 0; i < list.length; i++) if (list[i] && test(list[i])) n++;
  return n;
}

// What refers to a record of each kind: a noun and a count for a record id. The accounts layer
// adds the accounts tied to a class or a servant.
function referrer(noun, coll, refers) {
  return {
    noun: noun,
    count: function (id) {
      return countWhere(state[coll], function (record) {
        return refers(record, id);
      });
    },
  };
}
function byField(field) {
  return function (record, id) {
    return refText(record[field]) === id;
  };
}
function meetingsOf(type) {
  return function (meeting, id) {
    return meeting.type === type && refText(meeting.groupId) === id;
  };
}

var REFERRERS = {
  classes: [
    referrer(NOUN.member, "members", byField("classId")),
    referrer(NOUN.meeting, "meetings", meetingsOf(MT_CLASS)),
    referrer(NOUN.servant, "servants", byField("classId")),
  ],
  families: [
    referrer(NOUN.member, "members", byField("familyId")),
    referrer(NOUN.meeting, "meetings", meetingsOf(MT_FAMILY)),
    referrer(NOUN.servant, "servants", byField("familyId")),
  ],
  servants: [
    referrer(NOUN.cls, "classes", byField("servantId")),
    referrer(NOUN.family, "families", byField("servantId")),
    referrer(CASE_NOUN, "followups", byField("assignee")),
  ],
  members: [
    referrer(MARKED_NOUN, "meetings", function (meeting, id) {
      return hasOwn(meeting.att, id);
    }),
    referrer(CASE_NOUN, "followups", byField("memberId")),
    referrer(NOUN.donation, "donations", byField("memberId")),
  ],
};

// "12 مخدوم و3 اجتماعات وخادم": what refers to the record, or "" when nothing does.
function referencesText(kind, id) {
  var parts = [];
  (REFERRERS[kind] || []).forEach(function (referrer) {
    var n = referrer.count(id);
    if (n > 0) parts.push(countedText(n, referrer.noun));
  });
  return parts.join(" و");
}

function cleanRecord(kind, id) {
  if (!hasOwn(CLEAN_KINDS, kind)) return null;
  return firstWithId(state[kind], id);
}

function kindOfPrefix(prefix) {
  return (
    Object.keys(CLEAN_KINDS).filter(function (kind) {
      return CLEAN_KINDS[kind].prefix === prefix;
    })[0] || ""
  );
}

function archiveButtonHTML(kind, record, extraClass) {
  return (
    '<button type="button" class="btn gray' +
    (extraClass || "") +
    '" data-act="archiveRecord" data-kind="' +
    kind +
    '" data-id="' +
    esc(record.id) +
    '">' +
    (isArchived(record)
      ? "رجّعه من الأرشيف"
      : kind === "members"
        ? "أرشفة (اتخرج أو نقل)"
        : "أرشفة") +
    "</button>"
  );
}

function archivedSinceHTML(record) {
  return isArchived(record)
    ? '<div class="small muted mb8">في الأرشيف من ' +
        esc(fmtDate(archiveDay(Number(record.archivedAt)))) +
        "</div>"
    : "";
}

// The sheet of a class, family or servant ends with these for the service leader: servants and
// families are shared by every class, so only his account may change them on the server.
function cleanUpButtonsHTML(prefix, record) {
  var kind = kindOfPrefix(prefix);
  if (!kind || !may(kind, "delete", record)) return "";
  return (
    '<div class="sep"></div>' +
    archivedSinceHTML(record) +
    '<div class="row" id="cleanUp">' +
    archiveButtonHTML(kind, record, " sm grow") +
    '<button type="button" class="btn danger-soft sm grow" data-act="deleteRecord" data-kind="' +
    kind +
    '" data-id="' +
    esc(record.id) +
    '">' +
    icon("trash") +
    "حذف</button></div>"
  );
}

// The member profile's last card: archiving for whoever may edit the member, deletion for the
// service leader.
function memberCleanUpHTML(member) {
  return (
    '<div class="card" id="cleanUp">' +
    archivedSinceHTML(member) +
    archiveButtonHTML("members", member, " block") +
    (may("members", "delete", member)
      ? '<button class="btn danger-soft block mt8" data-act="delMember" data-id="' +
        esc(member.id) +
        '">' +
        icon("trash") +
        "حذف المخدوم</button>"
      : "") +
    "</div>"
  );
}

// Deleting a member takes the member's marks and cases with it; the question says how many first.
function memberDeleteQuestion(id) {
  var refs = referencesText("members", id);
  return refs
    ? "المخدوم ده عليه " +
        refs +
        ". الحذف هيشيل الحضور والافتقاد (والتبرعات تفضل من غير اسمه)، والأرشفة بتحفظهم. حذف المخدوم وكل سجله؟"
    : "حذف المخدوم وكل سجله؟";
}

ACTIONS.archiveRecord = function (element) {
  var kind = element.getAttribute("data-kind");
  var record = cleanRecord(kind, element.getAttribute("data-id"));
  if (!record) return;
  var was = record.archivedAt;
  var archiving = !isArchived(record);
  if (archiving) record.archivedAt = Date.now();
  else delete record.archivedAt;
  if (!save()) {
    if (was === undefined) delete record.archivedAt;
    else record.archivedAt = was;
    return;
  }
  if (sheetElement()) closeSheet();
  toast(archiving ? "اتنقل للأرشيف" : "رجع من الأرشيف");
  render();
};

ACTIONS.deleteRecord = function (element) {
  var kind = element.getAttribute("data-kind");
  var record = cleanRecord(kind, element.getAttribute("data-id"));
  if (!record || kind === "members") return;
  var refs = referencesText(kind, record.id);
  if (refs) {
    toast("مينفعش يتحذف — عليه " + refs + ". أرشفه بدل الحذف", true);
    return;
  }
  if (!confirm("حذف " + CLEAN_KINDS[kind].the + " «" + asText(record.name) + "»؟")) return;
  var list = state[kind];
  var index = list.indexOf(record);
  removeRecord(list, record);
  if (!save()) {
    list.splice(index, 0, record);
    return;
  }
  closeSheet();
  toast("اتحذف");
  render();
};

// A new school year: every active class moves up one stage of the service's list of stages
// (youngest first), its members with it, in one step after a preview. A class of the last stage,
// or of a stage missing from the list, stays where it is; archived classes keep their stage, as
// they are history. A class named exactly after its stage takes the new stage's name. The last
// move can be undone while the page lives, class by class where nobody changed the class since.
// What else the move concerns (the stage leaders' accounts) joins the preview through
// STAGE_MOVE_PARTS.

var lastStageMove = null;

// Others that a move concerns beyond the classes (the accounts layer adds the stage leaders whose
// stage it empties). Each part may give `before(next)`, run before the preview, calling `next`
// once what it needs is at hand; and gives `html(moving, plan)`, markup for the preview ("" when
// it has nothing to say); `apply(host, moving)`, run once the classes are saved, giving what
// `undo` needs; and `undo(done)`, given that, when the move is undone.
var STAGE_MOVE_PARTS = [];

// The stages that still hold an active class once the plan is carried out.
function stagesAfterMove(plan) {
  var held = new Set();
  plan.forEach(function (step) {
    held.add(step.to || step.from);
  });
  return held;
}

function serviceStages() {
  var stages = (state.settings || {}).stages;
  return Array.isArray(stages) ? stages.map(asText) : [];
}

function stageMovePlan() {
  var stages = serviceStages();
  return activeRecords(state.classes).map(function (cls) {
    var from = asText(cls.stage);
    var index = stages.indexOf(from);
    var to = index >= 0 && index < stages.length - 1 ? stages[index + 1] : "";
    var name = asText(cls.name);
    return {
      cls: cls,
      from: from,
      to: to,
      name: to && trimmed(name) === from ? to : name,
      stays: to ? "" : index < 0 ? "مرحلته مش في القائمة" : "آخر مرحلة",
    };
  });
}

function stageMoveButtonHTML() {
  if (!isAdmin()) return "";
  return (
    '<button class="btn sm gray" data-act="stageMove" title="سنة جديدة: كل فصل يطلع مرحلة">' +
    "سنة جديدة</button>"
  );
}

function stageMoveRowHTML(step) {
  var head =
    '<div class="b">' +
    esc(step.cls.name) +
    (step.to && step.name !== asText(step.cls.name) ? " ← " + esc(step.name) : "") +
    "</div>";
  var line = step.to
    ? esc(step.from) + " ← " + esc(step.to)
    : esc(step.from || "—") + " · يفضل مكانه (" + esc(step.stays) + ")";
  return (
    '<div class="setrow stage-step' +
    (step.to ? "" : " muted") +
    '"><div class="grow">' +
    head +
    '<div class="xs muted">' +
    line +
    "</div></div></div>"
  );
}

// Each part may first fetch what its preview needs (`before(next)`), one after the other.
function stagePartsReady(next) {
  var index = 0;
  (function step() {
    var part = STAGE_MOVE_PARTS[index++];
    if (!part) return next();
    if (part.before) part.before(step);
    else step();
  })();
}

ACTIONS.stageMove = function () {
  if (!isAdmin()) return;
  stagePartsReady(openStageMove);
};

function openStageMove() {
  var plan = stageMovePlan();
  var moving = plan.filter(function (step) {
    return step.to;
  });
  if (!moving.length) {
    toast("مفيش فصول تطلع مرحلة", true);
    return;
  }
  openSheet(
    "سنة جديدة: الفصول تطلع مرحلة",
    '<div class="small mb8">' +
      esc(
        "كل فصل هيطلع المرحلة اللي بعده، ومخدومينه معاه. راجع القائمة قبل ما تأكد؛ تقدر تتراجع بعدها.",
      ) +
      "</div>" +
      '<div id="stagePlan">' +
      plan.map(stageMoveRowHTML).join("") +
      "</div>" +
      STAGE_MOVE_PARTS.map(function (part) {
        return part.html(moving, plan);
      }).join(""),
    function (host) {
      var button = $("#smSave", host);
      if (!button) return;
      button.addEventListener("click", function () {
        applyStageMove(moving, host);
      });
    },
    sheetActionsHTML("smSave", "تأكيد نقل " + countedText(moving.length, NOUN.cls)),
  );
}

function applyStageMove(moving, host) {
  var undo = moving.map(function (step) {
    return {
      id: step.cls.id,
      before: { stage: step.cls.stage, name: step.cls.name },
      after: { stage: step.to, name: step.name },
    };
  });
  moving.forEach(function (step) {
    step.cls.stage = step.to;
    step.cls.name = step.name;
  });
  if (!save()) {
    undo.forEach(restoreStage);
    return;
  }
  // The parts read their choices from the sheet before it closes.
  undo.parts = STAGE_MOVE_PARTS.map(function (part) {
    return { part: part, done: part.apply(host, moving) };
  });
  lastStageMove = undo;
  closeSheet();
  toast("الفصول طلعت مرحلة — " + countedText(undo.length, NOUN.cls));
  render();
}

// Puts one class back where the move found it, unless it was changed after the move.
function restoreStage(entry) {
  var cls = clsOf(entry.id);
  if (!cls || cls.stage !== entry.after.stage || cls.name !== entry.after.name) return false;
  cls.stage = entry.before.stage;
  cls.name = entry.before.name;
  return true;
}

// Shown on the classes screen after a move, until it is undone or the page closes.
function stageUndoHTML() {
  if (!lastStageMove || !isAdmin()) return "";
  return (
    '<div class="card row between" id="stageUndo"><span class="small">' +
    esc("الفصول طلعت مرحلة (" + countedText(lastStageMove.length, NOUN.cls) + ")") +
    '</span><button class="btn sm ghost" data-act="stageMoveUndo">تراجع</button></div>'
  );
}

ACTIONS.stageMoveUndo = function () {
  if (!lastStageMove) return;
  var undone = lastStageMove.filter(restoreStage).length;
  if (undone && !save()) return;
  (lastStageMove.parts || []).forEach(function (entry) {
    entry.part.undo(entry.done);
  });
  lastStageMove = null;
  toast("رجعت الفصول لمراحلها — " + countedText(undone, NOUN.cls));
  render();
};

// A donor's year statement: every gift of one donor in one calendar year, oldest first, with its
// receipt number and date, and the total; printed on A4 or downloaded as a spreadsheet. A donor is
// a member (the gifts whose member is that member) or, for gifts from outside the service, the
// name typed on them. Archived members keep their statements: they are history.

var STATEMENT_COLUMNS = ["رقم الإيصال", "التاريخ", "النوع", "طريقة الدفع", "المبلغ"];

// The donor a gift belongs to: "m" and the member's id, or "n" and the typed name.
function donorKey(donation, byId) {
  var member = donation.memberId ? byId.get(donation.memberId) : null;
  if (member) return "m:" + member.id;
  var name = trimmed(donation.donor);
  return name ? "n:" + name : "";
}

// Every donor with at least one gift, by name: [key, name] pairs.
function statementDonors(byId) {
  var names = new Map();
  state.donations.forEach(function (d) {
    if (!d) return;
    var key = donorKey(d, byId);
    if (key && !names.has(key)) names.set(key, donorShown(d, byId));
  });
  return Array.from(names.entries()).sort(function (a, b) {
    return nameCollator().compare(a[1], b[1]);
  });
}

function statementYears() {
  var years = new Set([todayISO().slice(0, 4)]);
  state.donations.forEach(function (d) {
    var year = asText(d && d.date).slice(0, 4);
    if (/^\d{4}$/.test(year)) years.add(year);
  });
  return Array.from(years).sort().reverse();
}

// The donor's gifts of the year, oldest first; gifts of one day keep their stored order.
function statementGifts(key, year, byId) {
  return state.donations
    .filter(function (d) {
      return d && donorKey(d, byId) === key && asText(d.date).slice(0, 4) === year;
    })
    .sort(function (a, b) {
      var x = asText(a.date),
        y = asText(b.date);
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

function yearStatement(key, year) {
  var byId = membersById();
  var gifts = statementGifts(key, year, byId);
  var name = key.slice(0, 2) === "m:" ? asText(byId.get(key.slice(2)).name) : key.slice(2);
  return { name: name, year: year, gifts: gifts, total: donTotal(gifts) };
}

function printStatement(statement) {
  var rows = statement.gifts
    .map(function (d, index) {
      return (
        "<tr><td>" +
        (index + 1) +
        "</td><td>" +
        (d.no ? ltrHTML(d.no) : "—") +
        "</td><td>" +
        esc(fmtDate(d.date)) +
        "</td><td>" +
        esc(d.type) +
        "</td><td>" +
        esc(d.method) +
        "</td><td>" +
        esc(money(d.amount)) +
        "</td></tr>"
      );
    })
    .join("");
  printDoc(
    docHead("كشف تبرعات سنة " + statement.year, esc(statement.name)) +
      "<table><thead><tr><th>#</th>" +
      STATEMENT_COLUMNS.map(function (head) {
        return "<th>" + esc(head) + "</th>";
      }).join("") +
      "</tr></thead><tbody>" +
      rows +
      '</tbody><tfoot><tr><th colspan="5">الإجمالي</th><th>' +
      esc(money(statement.total)) +
      "</th></tr></tfoot></table>" +
      "<p><b>عدد التبرعات:</b> " +
      statement.gifts.length +
      " · <b>الإجمالي بالحروف:</b> " +
      esc(amountInWords(statement.total, state.settings.currency)) +
      "</p>" +
      docFootHTML("توقيع أمين الخدمة: "),
  );
}

// The spreadsheet: the donor and the year, then one row a gift and the total, by the rules of the
// other spreadsheets (text cells neutralised, amounts as numbers).
function statementRows(statement) {
  var rows = [
    ["المتبرع", csvText(statement.name)],
    ["السنة", csvText(statement.year)],
    [],
    STATEMENT_COLUMNS,
  ];
  statement.gifts.forEach(function (d) {
    rows.push([
      csvText(d.no),
      csvText(d.date),
      csvText(d.type),
      csvText(d.method),
      round2(num(d.amount)),
    ]);
  });
  rows.push([]);
  rows.push(["الإجمالي", "", "", "", statement.total]);
  return rows;
}

function statementLinkHTML(memberId) {
  return (
    '<button class="card-a" data-act="yearStatement" data-id="' +
    esc(memberId) +
    '">' +
    icon("print") +
    "كشف السنة</button>"
  );
}

function statementButtonHTML() {
  return (
    '<button class="btn-ic" data-act="yearStatement" title="كشف تبرعات سنوي لمتبرع" aria-label="كشف تبرعات سنوي لمتبرع">' +
    icon("print") +
    "</button>"
  );
}

// From a member's profile the sheet starts on that member; from the donations screen on the first
// donor by name.
ACTIONS.yearStatement = function (element) {
  var byId = membersById();
  var donors = statementDonors(byId);
  var memberId = element && element.getAttribute("data-id");
  var start = memberId ? "m:" + memberId : "";
  if (memberId && !byId.has(memberId)) start = "";
  if (
    start &&
    !donors.some(function (pair) {
      return pair[0] === start;
    })
  )
    donors.unshift([start, asText(byId.get(memberId).name)]);
  if (!donors.length) {
    toast("مفيش تبرعات مسجلة", true);
    return;
  }
  var years = statementYears();
  openSheet(
    "كشف تبرعات سنوي",
    fieldHTML("المتبرع", selectHTML("ysDonor", donors, start)) +
      fieldHTML("السنة", selectHTML("ysYear", plainChoices(years), years[0])) +
      '<button type="button" class="btn ghost block" id="ysCsv">' +
      icon("download") +
      "تنزيل شيت</button>",
    function (host) {
      var chosen = function () {
        var statement = yearStatement(inputValue("ysDonor", host), inputValue("ysYear", host));
        if (statement.gifts.length) return statement;
        toast("مفيش تبرعات للمتبرع ده في السنة دي", true);
        return null;
      };
      $("#ysPrint", host).addEventListener("click", function () {
        var statement = chosen();
        if (!statement) return;
        closeSheet();
        printStatement(statement);
      });
      $("#ysCsv", host).addEventListener("click", function () {
        var statement = chosen();
        if (!statement) return;
        downloadCSV(
          fileName("كشف تبرعات", statement.name + " " + statement.year),
          statementRows(statement),
        );
        closeSheet();
      });
    },
    sheetActionsHTML("ysPrint", "طباعة"),
  );
};

// Attendance over time, the figures: a member's months, each class's weeks, the classes that fell
// most, and the newest meeting against the ones before it of the same group (the home figure's
// line). Every series comes from one pass over the meetings. The charts that draw them are in
// member-chart.js and class-charts.js; both are drawn after their screen (drawnLaterHTML, below).

var DAY_MS = 86400000;
var CHART_MONTHS = 12;
var FALL_WEEKS = 8;
var TREND_BEFORE = 4;

// A date's day number, free of daylight-saving hours (Egypt moves its clocks).
function dayNumber(text) {
  var parts = asText(text).slice(0, 10).split("-");
  var n = Date.UTC(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2])) / DAY_MS;
  return isFinite(n) ? n : NaN;
}
function dayText(n) {
  return new Date(n * DAY_MS).toISOString().slice(0, 10);
}
// Weeks start on Saturday, as the Egyptian calendar does.
function weekStartDay(n) {
  return n - ((new Date(n * DAY_MS).getUTCDay() + 1) % 7);
}

// The last `count` months ending with the current one, oldest first, as YYYY-MM.
function monthsBack(count) {
  var months = [];
  for (var k = count - 1; k >= 0; k--) {
    var day = new Date();
    day.setDate(1);
    day.setMonth(day.getMonth() - k);
    months.push(todayISO(day).slice(0, 7));
  }
  return months;
}

// A member's marks month by month over the last twelve months, in the meetings whose roster holds
// the member (as memberMeetings counts them); `held` counts unmarked meetings too.
function memberMonthly(member) {
  var byMonth = new Map();
  var months = monthsBack(CHART_MONTHS).map(function (month) {
    var entry = { month: month, p: 0, e: 0, a: 0, held: 0 };
    byMonth.set(month, entry);
    return entry;
  });
  var meetings = countedMeetings(state.meetings);
  for (var i = 0; i < meetings.length; i++) {
    var mt = meetings[i];
    if (!mt) continue;
    var entry = byMonth.get(asText(mt.date).slice(0, 7));
    if (!entry || !onRoster(mt, member)) continue;
    entry.held++;
    var mark = ownMark(mt, member.id);
    if (mark === "p" || mark === "e" || mark === "a") entry[mark]++;
  }
  return months;
}

// Each class's attendance week by week from `from` to `to` (present over roster, summed over the
// class's Sunday-school meetings of the week, so a week of one meeting is that meeting's pct), and
// its attendance over the last eight weeks against the eight before.
function classSeries(from, to) {
  var first = weekStartDay(dayNumber(from));
  var last = dayNumber(to);
  var weeks = [];
  for (var w = first; w <= last; w += 7) weeks.push(w);
  var today = dayNumber(todayISO());
  var recentFrom = today - 7 * FALL_WEEKS + 1;
  var beforeFrom = recentFrom - 7 * FALL_WEEKS;
  var byClass = new Map();
  state.classes.forEach(function (cls) {
    if (!cls || byClass.has(cls.id)) return;
    byClass.set(cls.id, {
      cls: cls,
      weeks: weeks.map(function (start) {
        return { start: dayText(start), p: 0, total: 0, pct: null };
      }),
      recent: { p: 0, total: 0 },
      before: { p: 0, total: 0 },
    });
  });
  var statsOf = classPresence();
  // Dates compare as text, as everywhere in the app; only a meeting of the period needs its day.
  var periodFrom = dayText(first);
  var periodTo = asText(to).slice(0, 10);
  var recentText = dayText(recentFrom);
  var beforeText = dayText(beforeFrom);
  var todayText = dayText(today);
  // A day of twin meetings counts once, with their marks together.
  var meetings = countedMeetings(state.meetings);
  for (var i = 0; i < meetings.length; i++) {
    var mt = meetings[i];
    if (!mt || mt.type !== MT_CLASS) continue;
    var entry = byClass.get(mt.groupId);
    if (!entry) continue;
    var date = asText(mt.date).slice(0, 10);
    var index =
      date >= periodFrom && date <= periodTo ? Math.floor((dayNumber(date) - first) / 7) : -1;
    var part = date >= recentText && date <= todayText ? entry.recent : null;
    if (!part && date >= beforeText && date < recentText) part = entry.before;
    if (index < 0 && !part) continue;
    var stats = statsOf(mt);
    if (index >= 0) {
      entry.weeks[index].p += stats.p;
      entry.weeks[index].total += stats.total;
    }
    if (part) {
      part.p += stats.p;
      part.total += stats.total;
    }
  }
  var list = Array.from(byClass.values());
  list.forEach(function (entry) {
    entry.weeks.forEach(function (week) {
      if (week.total) week.pct = Math.round((100 * week.p) / week.total);
    });
  });
  return list;
}

// Present marks and roster size of a class meeting, as attStats counts them (the roster is the
// members whose class is the meeting's group; a mark counts once for every record holding its
// member id there), from one pass over the members: only these two figures, without the
// general roster test per mark.
function classPresence() {
  var classesOf = new Map();
  var sizes = new Map();
  var members = state.members;
  for (var i = 0; i < members.length; i++) {
    var m = members[i];
    if (!m) continue;
    var c = refText(m.classId);
    sizes.set(c, (sizes.get(c) || 0) + 1);
    var held = classesOf.get(m.id);
    if (held) held.push(c);
    else classesOf.set(m.id, [c]);
  }
  return function (mt) {
    var group = refText(mt.groupId);
    var present = 0;
    var att = mt.att;
    if (att && typeof att === "object") {
      for (var key in att) {
        if (att[key] !== "p") continue;
        var list = classesOf.get(key);
        if (!list) continue;
        for (var j = 0; j < list.length; j++) if (list[j] === group) present++;
      }
    }
    return { p: present, total: sizes.get(group) || 0 };
  };
}

function sharePct(part) {
  return part.total ? Math.round((100 * part.p) / part.total) : null;
}

// The classes whose attendance fell most over the last eight weeks against the eight before.
function biggestFallers(series, count) {
  return series
    .map(function (entry) {
      var now = sharePct(entry.recent);
      var before = sharePct(entry.before);
      return {
        cls: entry.cls,
        now: now,
        before: before,
        change: now === null || before === null ? 0 : now - before,
      };
    })
    .filter(function (row) {
      return row.now !== null && row.before !== null && row.change < 0;
    })
    .sort(function (a, b) {
      return a.change - b.change;
    })
    .slice(0, count);
}

// The newest meeting against the mean of the (up to) four meetings before it of the same group;
// `ordered` (the meetings newest first) and `statsOf` (a rosterCounter) when the caller has them.
function newestTrend(newest, ordered, statsOf) {
  if (!newest) return null;
  // The newest meeting's twins are no meetings before it, and a day of twins counts once.
  ordered = countedMeetings(ordered || meetingsNewestFirst());
  var key = twinKey(newest);
  var at = -1;
  for (var n = 0; n < ordered.length && at < 0; n++) if (twinKey(ordered[n]) === key) at = n;
  var before = [];
  for (var i = at + 1; i < ordered.length && before.length < TREND_BEFORE; i++) {
    var mt = ordered[i];
    if (mt.type === newest.type && refText(mt.groupId) === refText(newest.groupId)) before.push(mt);
  }
  if (!before.length) return null;
  var stats = [newest].concat(before).map(statsOf || rosterCounter());
  var mean = 0;
  for (var k = 1; k < stats.length; k++) mean += stats[k].pct;
  mean = Math.round(mean / before.length);
  return { pct: stats[0].pct, mean: mean, change: stats[0].pct - mean, count: before.length };
}

function signedPct(change) {
  return (change > 0 ? "+" : change < 0 ? "−" : "±") + Math.abs(change) + "%";
}

function newestTrendHTML(newest, ordered, statsOf) {
  var trend = newestTrend(newest, ordered, statsOf);
  if (!trend) return "";
  return (
    '<div class="sub trend" data-change="' +
    trend.change +
    '">' +
    ltrHTML(signedPct(trend.change)) +
    (trend.count === 1
      ? " عن الاجتماع اللي قبله"
      : " عن متوسط " + esc(countedText(trend.count, NOUN.meeting)) + " قبله") +
    "</div>"
  );
}

// Charts cost more to lay out than the rest of a screen: a drawing leaves a box of the chart's
// height, and the chart is drawn into it in the next task, after the screen has shown.
var later = { next: 0, pending: new Map(), timer: 0 };
function drawnLaterHTML(draw, height) {
  var id = ++later.next;
  later.pending.set(id, draw);
  if (!later.timer) {
    later.timer = 1;
    afterStart(drawPending);
  }
  return '<div class="later" data-later="' + id + '" style="min-height:' + height + 'px"></div>';
}
function drawPending() {
  later.timer = 0;
  var jobs = later.pending;
  later.pending = new Map();
  jobs.forEach(function (draw, id) {
    var box = document.querySelector('[data-later="' + id + '"]');
    if (!box) return;
    box.innerHTML = draw();
    box.style.minHeight = "";
    box.setAttribute("data-done", "1");
  });
}

// The member's attendance month by month as an inline SVG chart on the profile, in shapes that
// read in black and white (solid, hatched and outlined bars), each month's figures also written as
// numbers; and its printed copy.
var chartIds = 0;

// The fills of the three marks, told apart without colour: solid, hatched, outlined.
function markPatternsHTML(id) {
  return (
    '<defs><pattern id="' +
    id +
    '" width="4" height="4" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">' +
    '<rect width="4" height="4" fill="#fff"/><line x1="0" y1="0" x2="0" y2="4" stroke="#8a5a00" stroke-width="2.2"/>' +
    "</pattern></defs>"
  );
}
function markFill(mark, patternId) {
  if (mark === "p") return 'fill="#1d6b4a"';
  if (mark === "e") return 'fill="url(#' + patternId + ')" stroke="#8a5a00" stroke-width="0.8"';
  return 'fill="#fff" stroke="#b42318" stroke-width="1.2"';
}

function legendHTML(patternId) {
  var swatch = function (mark, label) {
    return (
      '<span class="legend-i"><svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">' +
      (mark === "e" ? markPatternsHTML(patternId + "l") : "") +
      '<rect x="1" y="1" width="10" height="10" ' +
      markFill(mark, patternId + "l") +
      "/></svg>" +
      esc(label) +
      "</span>"
    );
  };
  return (
    '<div class="legend xs muted">' +
    swatch("p", "حاضر") +
    swatch("e", "بعذر") +
    swatch("a", "غايب") +
    "</div>"
  );
}

// Twelve stacked bars, the oldest month at the right as Arabic reads; each bar's height is the
// month's meetings, its parts present, excused and absent from the bottom, with the count of
// presents over meetings written under it.
function monthlyChartHTML(months) {
  var id = "mk" + ++chartIds;
  var top = 1;
  months.forEach(function (m) {
    if (m.held > top) top = m.held;
  });
  var width = 360;
  var height = 150;
  var base = 112;
  var slot = width / months.length;
  var bar = slot * 0.6;
  var scale = 96 / top;
  var shapes = "";
  months.forEach(function (m, i) {
    var x = width - (i + 1) * slot + (slot - bar) / 2;
    var y = base;
    shapes +=
      '<g class="bar" data-month="' +
      m.month +
      '" data-p="' +
      m.p +
      '" data-e="' +
      m.e +
      '" data-a="' +
      m.a +
      '" data-held="' +
      m.held +
      '">';
    if (m.held) {
      shapes +=
        '<rect x="' +
        x.toFixed(1) +
        '" y="' +
        (base - m.held * scale).toFixed(1) +
        '" width="' +
        bar.toFixed(1) +
        '" height="' +
        (m.held * scale).toFixed(1) +
        '" fill="none" stroke="#9aa9b4" stroke-dasharray="2 2"/>';
    }
    ["p", "e", "a"].forEach(function (mark) {
      if (!m[mark]) return;
      var h = m[mark] * scale;
      y -= h;
      shapes +=
        '<rect x="' +
        x.toFixed(1) +
        '" y="' +
        y.toFixed(1) +
        '" width="' +
        bar.toFixed(1) +
        '" height="' +
        h.toFixed(1) +
        '" ' +
        markFill(mark, id) +
        "/>";
    });
    var middle = (x + bar / 2).toFixed(1);
    shapes +=
      '<text x="' +
      middle +
      '" y="126" font-size="9" text-anchor="middle" fill="#132a35">' +
      (m.held ? m.p + "/" + m.held : "—") +
      "</text>" +
      '<text x="' +
      middle +
      '" y="140" font-size="8.5" text-anchor="middle" fill="#41586a">' +
      esc(AR_M[Number(m.month.slice(5, 7)) - 1] || m.month) +
      "</text></g>";
  });
  return (
    '<svg class="chart-svg" viewBox="0 0 ' +
    width +
    " " +
    height +
    '" role="img" aria-label="الحضور شهر بشهر">' +
    markPatternsHTML(id) +
    '<line x1="0" y1="' +
    base +
    '" x2="' +
    width +
    '" y2="' +
    base +
    '" stroke="#132a35" stroke-width="1"/>' +
    shapes +
    "</svg>" +
    legendHTML(id)
  );
}

function memberChartCardHTML(member) {
  var months = memberMonthly(member);
  var held = 0;
  var present = 0;
  months.forEach(function (m) {
    held += m.held;
    present += m.p;
  });
  return (
    '<div class="card chart" id="memberChart"><div class="card-h"><div class="card-t">الحضور آخر ١٢ شهر</div>' +
    '<div class="xs muted grow">' +
    (held ? "حضر " + present + " من " + countedText(held, NOUN.meeting) : "") +
    "</div>" +
    (held
      ? '<button class="card-a" data-act="printMemberChart" data-id="' +
        esc(member.id) +
        '">' +
        icon("print") +
        "طباعة</button>"
      : "") +
    "</div>" +
    (held
      ? drawnLaterHTML(function () {
          return monthlyChartHTML(months);
        }, 180)
      : '<div class="muted small">مفيش اجتماعات في آخر ١٢ شهر</div>') +
    "</div>"
  );
}

// The member's months on paper: the chart and the same figures as a table.
ACTIONS.printMemberChart = function (el) {
  var member = mem(el.dataset.id);
  if (!member) return;
  var months = memberMonthly(member);
  var group = groupShown(member);
  printDoc(
    docHead(
      "حضور المخدوم آخر ١٢ شهر",
      isoHTML(member.name) + (group ? " · " + isoHTML(group) : ""),
    ) +
      '<div class="chart">' +
      monthlyChartHTML(months) +
      "</div>" +
      "<table><thead><tr><th>الشهر</th><th>حاضر</th><th>بعذر</th><th>غايب</th><th>مسجلش</th><th>الاجتماعات</th></tr></thead><tbody>" +
      months
        .slice()
        .reverse()
        .map(function (m) {
          return (
            "<tr><td>" +
            esc(monthName(m.month)) +
            "</td><td>" +
            m.p +
            "</td><td>" +
            m.e +
            "</td><td>" +
            m.a +
            "</td><td>" +
            (m.held - m.p - m.e - m.a) +
            "</td><td>" +
            m.held +
            "</td></tr>"
          );
        })
        .join("") +
      "</tbody></table>" +
      docFootHTML("توقيع الخادم: "),
  );
};

// Each class's attendance week by week on the reports screen as small inline SVG line charts, the
// classes that fell most, the period's sheet and the printed copy.

// One small line chart a class, in few shapes so that forty of them stay cheap to lay out: the 0,
// 50 and 100 % rules, the line broken over weeks without a meeting, a dot a week with one, the
// newest week at the left; the first and last weeks named under it.
function weeklyLineHTML(weeks) {
  var width = 360;
  var topY = 8;
  var bottomY = 52;
  var slot = weeks.length > 1 ? (width - 40) / (weeks.length - 1) : 0;
  var xOf = function (i) {
    return (weeks.length > 1 ? width - 10 - i * slot : width / 2).toFixed(1);
  };
  var yOf = function (pct) {
    return (bottomY - ((bottomY - topY) * pct) / 100).toFixed(1);
  };
  var line = "";
  var dots = "";
  var drawing = false;
  weeks.forEach(function (week, i) {
    if (week.pct === null) {
      drawing = false;
      return;
    }
    var at = xOf(i) + " " + yOf(week.pct);
    line += (drawing ? "L" : "M") + at;
    dots += "M" + at + "h0";
    drawing = true;
  });
  var label = function (i, anchor) {
    var start = weeks[i].start;
    return (
      '<text x="' +
      xOf(i) +
      '" y="64" font-size="8" text-anchor="' +
      anchor +
      '" fill="#41586a">' +
      start.slice(8, 10) +
      "/" +
      start.slice(5, 7) +
      "</text>"
    );
  };
  return (
    '<svg class="chart-svg" viewBox="0 0 ' +
    width +
    ' 68" role="img" aria-label="نسبة الحضور أسبوع بأسبوع">' +
    '<path d="M26 ' +
    yOf(0) +
    "H" +
    width +
    '" stroke="#132a35" stroke-width="0.8"/>' +
    '<path d="M26 ' +
    yOf(50) +
    "H" +
    width +
    "M26 " +
    yOf(100) +
    "H" +
    width +
    '" stroke="#9aa9b4" stroke-width="0.6" stroke-dasharray="3 3"/>' +
    '<text x="0" y="' +
    (Number(yOf(100)) + 3) +
    '" font-size="8" fill="#41586a">100%</text><text x="4" y="' +
    (Number(yOf(50)) + 3) +
    '" font-size="8" fill="#41586a">50%</text>' +
    (line ? '<path d="' + line + '" fill="none" stroke="#132a35" stroke-width="1.6"/>' : "") +
    (dots
      ? '<path d="' + dots + '" stroke="#132a35" stroke-width="5" stroke-linecap="round"/>'
      : "") +
    (weeks.length
      ? label(weeks.length - 1, "start") + (weeks.length > 1 ? label(0, "end") : "")
      : "") +
    "</svg>"
  );
}

// A class's weeks as text, newest last, for readers and the printed copy: "04/01 50%, ...".
function weekPoints(weeks) {
  return weeks
    .filter(function (week) {
      return week.pct !== null;
    })
    .map(function (week) {
      return week.start + ":" + week.pct;
    })
    .join(",");
}

function trendPeriod() {
  var to = UI.trendTo || todayISO();
  var from = UI.trendFrom || addDays(to, -7 * 12 + 1);
  return from <= to ? { from: from, to: to } : { from: to, to: from };
}

function fallersHTML(fallers) {
  if (!fallers.length) return '<div class="muted small">مفيش فصل حضوره نزل</div>';
  return fallers
    .map(function (row) {
      return (
        '<div class="row between setrow faller" data-id="' +
        esc(row.cls.id) +
        '" data-change="' +
        row.change +
        '"><span class="grow">' +
        esc(row.cls.name) +
        '</span><span class="xs muted">من ' +
        ltrHTML(row.before + "%") +
        " لـ " +
        ltrHTML(row.now + "%") +
        "</span>" +
        '<span class="badge canceled">' +
        ltrHTML(signedPct(row.change)) +
        "</span></div>"
      );
    })
    .join("");
}

function trendClassHTML(entry) {
  var mean = sharePct(
    entry.weeks.reduce(
      function (sum, w) {
        return { p: sum.p + w.p, total: sum.total + w.total };
      },
      { p: 0, total: 0 },
    ),
  );
  var points = weekPoints(entry.weeks);
  var latest = points ? ltrHTML(points.slice(points.lastIndexOf(":") + 1) + "%") : "";
  return (
    '<div class="trend-class" data-id="' +
    esc(entry.cls.id) +
    '" data-points="' +
    points +
    '"><div class="row between"><span class="b small">' +
    esc(entry.cls.name) +
    '</span><span class="xs muted">' +
    (mean === null
      ? "مفيش اجتماعات"
      : "آخر أسبوع " + latest + " · المتوسط " + ltrHTML(mean + "%")) +
    "</span></div>" +
    weeklyLineHTML(entry.weeks) +
    "</div>"
  );
}

// The reports' cards: the classes' weeks over the chosen period, and the classes that fell most.
// Their figures take a pass over every class meeting and forty charts take long to lay out, so the
// screen shows first, then the cards, then their figures and the charts a few classes a task.
var TREND_SLICE = 4;
var trendFill = { token: 0 };

function classTrendCardsHTML() {
  return drawnLaterHTML(classTrendCardsNowHTML, 640);
}

function classTrendCardsNowHTML() {
  var period = trendPeriod();
  var token = ++trendFill.token;
  setTimeout(function () {
    fillTrend(token);
  }, 0);
  var waiting = '<div class="muted small trend-wait">بيحسب…</div>';
  return (
    '<div class="card chart" id="classTrend"><div class="card-h"><div class="card-t">حضور الفصول أسبوع بأسبوع</div>' +
    '<button class="card-a" data-act="printTrend">' +
    icon("print") +
    "طباعة</button></div>" +
    '<button class="btn sm gray mb8" data-act="trendPeriod">' +
    icon("clock") +
    "من " +
    esc(fmtDate(period.from)) +
    " لحد " +
    esc(fmtDate(period.to)) +
    "</button>" +
    '<div id="trendBody" data-token="' +
    token +
    '">' +
    waiting +
    "</div></div>" +
    '<div class="card"><div class="card-h"><div class="card-t">الفصول اللي حضورها نزل (آخر ٨ أسابيع عن الـ٨ اللي قبلها)</div></div>' +
    '<div id="fallBody">' +
    waiting +
    "</div></div>"
  );
}

function trendBox(token) {
  var box = document.getElementById("trendBody");
  return box && box.getAttribute("data-token") === String(token) ? box : null;
}

function fillTrend(token) {
  if (!trendBox(token)) return;
  var period = trendPeriod();
  var series = classSeries(period.from, period.to);
  var fall = document.getElementById("fallBody");
  if (fall) fall.innerHTML = fallersHTML(biggestFallers(series, 5));
  var box = trendBox(token);
  if (!series.length) {
    box.innerHTML = '<div class="muted small">مفيش فصول</div>';
    return;
  }
  var next = 0;
  var slice = function () {
    var target = trendBox(token);
    if (!target) return;
    var end = Math.min(next + TREND_SLICE, series.length);
    var html = series.slice(next, end).map(trendClassHTML).join("");
    if (next) target.insertAdjacentHTML("beforeend", html);
    else target.innerHTML = html;
    next = end;
    if (next < series.length) setTimeout(slice, 0);
    else target.setAttribute("data-done", "1");
  };
  // The figures in one task, the charts in the next ones.
  setTimeout(slice, 0);
}

ACTIONS.printTrend = function () {
  var period = trendPeriod();
  printDoc(
    docHead(
      "حضور الفصول أسبوع بأسبوع",
      esc(fmtDate(period.from)) + " — " + esc(fmtDate(period.to)),
    ) +
      '<div class="chart two">' +
      classSeries(period.from, period.to).map(trendClassHTML).join("") +
      "</div>" +
      docFootHTML("توقيع أمين الخدمة: "),
  );
};

// The period's own sheet: date fields cost too much layout to stand on the reports screen.
ACTIONS.trendPeriod = function () {
  var period = trendPeriod();
  openSheet(
    "فترة حضور الفصول",
    pairHTML(
      fieldHTML("من", inputHTML("tFrom", period.from, { type: "date", num: true }), "grow"),
      fieldHTML("لحد", inputHTML("tTo", period.to, { type: "date", num: true }), "grow"),
    ),
    function (host) {
      $("#tSave", host).addEventListener("click", function () {
        UI.trendFrom = inputValue("tFrom", host) || period.from;
        UI.trendTo = inputValue("tTo", host) || period.to;
        closeSheet();
        render();
      });
    },
    sheetActionsHTML("tSave", "عرض"),
  );
};

// Printed lists for A4 in black and white: a class's roster with phones and birth dates, a blank
// attendance sheet of a class for a month, the month's birthdays and a servant's open follow-up
// cases; and the class's phones copied one a line. They are reached from the lists screen of the
// More menu.

var BLANK_COLUMNS = 5;
var PHONE_NOUN = ["رقم", "أرقام", "رقمين"];

function classMembersByName(classId) {
  return sortedByName(
    state.members.filter(function (m) {
      return m && !isArchived(m) && refText(m.classId) === refText(classId);
    }),
  );
}

function tableHTML(heads, rows) {
  return (
    "<table><thead><tr>" +
    heads
      .map(function (head) {
        return "<th>" + esc(head) + "</th>";
      })
      .join("") +
    "</tr></thead><tbody>" +
    rows
      .map(function (cells) {
        return "<tr>" + cells.join("") + "</tr>";
      })
      .join("") +
    "</tbody></table>"
  );
}
function cellHTML(markup, cls) {
  return "<td" + (cls ? ' class="' + cls + '"' : "") + ">" + markup + "</td>";
}
function phoneCell(phone) {
  return cellHTML(phone ? ltrHTML(phone) : "—");
}
function classLine(cls) {
  var servant = cls.servantId ? svt(cls.servantId) : null;
  return [asText(cls.name), asText(cls.stage), servant ? asText(servant.name) : ""]
    .filter(Boolean)
    .map(isoHTML)
    .join(" · ");
}

function printClassRoster(cls) {
  var members = classMembersByName(cls.id);
  printDoc(
    docHead("كشف الفصل", classLine(cls) + " · " + esc(countedText(members.length, NOUN.member))) +
      tableHTML(
        ["#", "الاسم", "الموبايل", "تاريخ الميلاد", "العنوان"],
        members.map(function (m, i) {
          return [
            cellHTML(String(i + 1)),
            cellHTML(esc(m.name)),
            phoneCell(m.phone),
            cellHTML(esc(m.birth ? fmtDate(m.birth) : "—")),
            cellHTML(esc(m.address)),
          ];
        }),
      ) +
      docFootHTML("توقيع الخادم: "),
  );
}

// The dates of a month on which the class meets: its weekday when it has one, else the dates of
// its meetings that month; none gives empty columns to write dates in.
function classDatesInMonth(cls, month) {
  var weekday = AR_D.indexOf(asText(cls.day));
  var dates = [];
  if (weekday >= 0) {
    var day = localMidnight(month + "-01");
    while (todayISO(day).slice(0, 7) === month) {
      if (day.getDay() === weekday) dates.push(todayISO(day));
      day.setDate(day.getDate() + 1);
    }
    return dates;
  }
  state.meetings.forEach(function (mt) {
    var date = asText(mt && mt.date);
    if (mt && mt.type === MT_CLASS && mt.groupId === cls.id && date.slice(0, 7) === month)
      if (dates.indexOf(date) < 0) dates.push(date);
  });
  return dates.sort();
}

function monthName(month) {
  var name = AR_M[Number(asText(month).slice(5, 7)) - 1];
  return name ? name + " " + asText(month).slice(0, 4) : asText(month);
}

function printBlankSheet(cls, month) {
  var dates = classDatesInMonth(cls, month);
  var heads = dates.length
    ? dates.map(function (date) {
        return date.slice(8, 10) + "/" + date.slice(5, 7);
      })
    : Array.from({ length: BLANK_COLUMNS }, function () {
        return "";
      });
  var members = classMembersByName(cls.id);
  printDoc(
    docHead("كشف حضور فاضي", classLine(cls) + " · " + esc(monthName(month))) +
      tableHTML(
        ["#", "الاسم"].concat(heads),
        members.map(function (m, i) {
          return [cellHTML(String(i + 1)), cellHTML(esc(m.name))].concat(
            heads.map(function () {
              return cellHTML("", "box");
            }),
          );
        }),
      ) +
      '<p class="xs">ح = حاضر · غ = غايب · ع = بعذر</p>' +
      docFootHTML("توقيع الخادم: "),
  );
}

function printBirthdays(month) {
  var mm = asText(month).slice(5, 7);
  var year = Number(asText(month).slice(0, 4));
  var list = birthdaysOfMonth(mm);
  printDoc(
    docHead(
      "أعياد ميلاد الشهر",
      esc(monthName(month)) + " · " + esc(countedText(list.length, NOUN.member)),
    ) +
      tableHTML(
        ["#", "اليوم", "الاسم", "السن", "الفصل", "الموبايل"],
        list.map(function (m, i) {
          var born = Number(asText(m.birth).slice(0, 4));
          var age = born && year > born ? String(year - born) : "—";
          return [
            cellHTML(String(i + 1)),
            cellHTML(esc(bdText(m))),
            cellHTML(esc(m.name)),
            cellHTML(age),
            cellHTML(esc(groupShown(m) || "—")),
            phoneCell(m.phone),
          ];
        }),
      ) +
      docFootHTML("توقيع الخادم: "),
  );
}

function openCasesOf(servantId) {
  return state.followups
    .filter(function (c) {
      return c && c.status !== "done" && refText(c.assignee) === refText(servantId);
    })
    .sort(function (a, b) {
      var x = asText(a.nextAt) || "9999",
        y = asText(b.nextAt) || "9999";
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

function printServantCases(servant) {
  var cases = openCasesOf(servant.id);
  printDoc(
    docHead("افتقاد الخادم", isoHTML(servant.name) + " · " + esc(cases.length + " حالة مفتوحة")) +
      tableHTML(
        ["#", "المخدوم", "الموبايل", "السبب", "الحالة", "اتفتح", "الميعاد الجاي", "ملاحظات"],
        cases.map(function (c, i) {
          var member = mem(c.memberId);
          return [
            cellHTML(String(i + 1)),
            cellHTML(esc(member ? member.name : "—")),
            phoneCell(member && member.phone),
            cellHTML(esc(c.reason)),
            cellHTML(esc(FSTAT[caseState(c.status)].label)),
            cellHTML(esc(fmtDate(c.openedAt))),
            cellHTML(esc(fmtDate(c.nextAt))),
            cellHTML("", "notes"),
          ];
        }),
      ) +
      docFootHTML("توقيع الخادم: "),
  );
}

// The phones of a class, one a line, each once, in the roster's name order.
function classPhonesText(classId) {
  var seen = new Set();
  var lines = [];
  classMembersByName(classId).forEach(function (m) {
    var phone = asText(m.phone).trim();
    if (!phone || seen.has(digits(phone))) return;
    seen.add(digits(phone));
    lines.push(phone);
  });
  return lines.join("\n");
}

function copyText(text) {
  var fallback = function () {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    var done = false;
    try {
      done = document.execCommand("copy");
    } catch (e) {
      done = false;
    }
    area.remove();
    return done;
  };
  if (navigator.clipboard && navigator.clipboard.writeText)
    return navigator.clipboard.writeText(text).then(
      function () {
        return true;
      },
      function () {
        return fallback();
      },
    );
  return Promise.resolve(fallback());
}

SCREENS.lists = function () {
  var classes = activeRecords(state.classes);
  var servants = activeRecords(state.servants);
  var month = UI.listMonth || todayISO().slice(0, 7);
  var classCard = classes.length
    ? fieldHTML("الفصل", selectHTML("plClass", recordChoices(classes), UI.listClass || "")) +
      fieldHTML("الشهر (للكشف الفاضي)", inputHTML("plMonth", month, { type: "month", num: true })) +
      '<div class="row wrap">' +
      '<button class="btn sm" data-act="printRoster">' +
      icon("print") +
      "كشف الفصل</button>" +
      '<button class="btn sm ghost" data-act="printBlank">' +
      icon("print") +
      "كشف حضور فاضي</button>" +
      '<button class="btn sm gray" data-act="copyPhones">' +
      icon("phone") +
      "نسخ الموبايلات</button></div>"
    : '<div class="muted small">مفيش فصول</div>';
  var servantCard = servants.length
    ? fieldHTML(
        "الخادم",
        selectHTML("plServant", recordChoices(servants), UI.listServant || ownServantId()),
      ) +
      '<button class="btn sm" data-act="printCases">' +
      icon("print") +
      "افتقاده المفتوح</button>"
    : '<div class="muted small">مفيش خدام</div>';
  return (
    pageHeadHTML({ back: "more", title: "قوائم وطباعة", sub: "كشوف على ورق A4 ونسخ الأرقام" }) +
    cardHTML("كشوف الفصل", classCard) +
    cardHTML(
      "أعياد الميلاد",
      fieldHTML(
        "الشهر",
        inputHTML("plBdMonth", UI.listBdMonth || todayISO().slice(0, 7), {
          type: "month",
          num: true,
        }),
      ) +
        '<button class="btn sm" data-act="printBirthdays">' +
        icon("print") +
        "أعياد ميلاد الشهر</button>",
    ) +
    cardHTML("افتقاد خادم", servantCard)
  );
};

// The servant record of the signed-in person, found by name, to start the servant's list on.
function ownServantId() {
  var name = session ? trimmed(session.name) : "";
  var own = name
    ? state.servants.filter(function (sv) {
        return sv && trimmed(sv.name) === name;
      })[0]
    : null;
  return own ? own.id : "";
}

// The choices stay chosen across redraws.
function chosenClass() {
  var id = inputValue("plClass");
  UI.listClass = id;
  UI.listMonth = inputValue("plMonth") || UI.listMonth;
  return clsOf(id);
}

ACTIONS.printRoster = function () {
  var cls = chosenClass();
  if (cls) printClassRoster(cls);
};
ACTIONS.printBlank = function () {
  var cls = chosenClass();
  if (cls) printBlankSheet(cls, UI.listMonth || todayISO().slice(0, 7));
};
ACTIONS.printBirthdays = function () {
  UI.listBdMonth = inputValue("plBdMonth") || todayISO().slice(0, 7);
  printBirthdays(UI.listBdMonth);
};
ACTIONS.printCases = function () {
  UI.listServant = inputValue("plServant");
  var servant = svt(UI.listServant);
  if (servant) printServantCases(servant);
};
ACTIONS.copyPhones = function (el) {
  var cls = el.dataset.id ? clsOf(el.dataset.id) : chosenClass();
  if (!cls) return;
  var text = classPhonesText(cls.id);
  if (!text) {
    toast("مفيش أرقام في الفصل ده", true);
    return;
  }
  var count = text.split("\n").length;
  copyText(text).then(function (done) {
    if (done) toast("اتنسخ " + countedText(count, PHONE_NOUN));
    else toast("مقدرتش أنسخ الأرقام", true);
  });
};

addMoreEntry({
  screen: "lists",
  label: "قوائم وطباعة",
  icon: "print",
  sub: "كشوف الفصول وأعياد الميلاد والافتقاد",
  admin: false,
});

// "الكل حاضر": every member of a meeting's roster who is unmarked on this device is marked present
// in one action, with "تراجع" in the toast for a few seconds to take back exactly those marks. The
// marks are written into the meeting as a tap writes them, and the mark watchers hear of them as
// defaults: sync sends them so that a mark made elsewhere, before or after, stands. A device that
// reaches the server first fetches the marks made elsewhere.

var UNDO_MS = 6000;
var allPresentDone = null; // { meetingId, ids }: the marks the last action made

// A toast with one button, which stays for `ms` and takes the pointer while it shows; `onEnd` runs
// when it goes by itself.
function toastWithAction(message, label, act, ms, onEnd) {
  var el = document.getElementById("toast");
  if (!el) return;
  el.innerHTML =
    "<span>" +
    esc(message) +
    '</span><button type="button" class="toast-act" data-act="' +
    esc(act) +
    '">' +
    esc(label) +
    "</button>";
  el.className = "show act";
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    el.className = "";
    el.textContent = "";
    if (onEnd) onEnd();
  }, ms);
}

// Redraws the meeting screen where it was scrolled to.
function redrawMeeting(meetingId) {
  if (RN !== "meeting" || !RA || RA.id !== meetingId) return;
  var y = window.scrollY;
  render();
  window.scrollTo(0, y);
}

// Gives a promise that settles once the device holds the marks other devices made meanwhile; the
// accounts layer replaces it. Alone the app holds every mark already.
function catchUpBeforeMarking() {
  return Promise.resolve();
}

ACTIONS.allPresent = function (el) {
  var id = el.dataset.id;
  if (!meetOf(id)) return;
  el.disabled = true;
  var mark = function () {
    el.disabled = false;
    markAllPresent(id);
  };
  catchUpBeforeMarking().then(mark, mark);
};

function markAllPresent(meetingId) {
  var mt = meetOf(meetingId);
  if (!mt) return;
  if (!isPlainObject(mt.att)) mt.att = {};
  var ids = [];
  var seen = new Set();
  groupMembers(mt.type, mt.groupId, mt).forEach(function (m) {
    if (seen.has(m.id) || ownMark(mt, m.id)) return;
    seen.add(m.id);
    ids.push(m.id);
  });
  if (!ids.length) {
    toast("كل اللي في الكشف متسجلين بالفعل");
    return;
  }
  ids.forEach(function (id) {
    mt.att[id] = "p";
  });
  tellMarkWatchers({ kind: "defaults", meetingId: mt.id, ids: ids });
  flushMarkSave();
  save([mt]);
  redrawMeeting(mt.id);
  allPresentDone = { meetingId: mt.id, ids: ids };
  toastWithAction("اتسجل " + ids.length + " حاضر", "تراجع", "undoAllPresent", UNDO_MS, function () {
    allPresentDone = null;
  });
}

// The server kept other marks for these members instead of the action's defaults: they are no
// longer the action's to take back, even where the kept mark is a present one too.
function defaultsOverruled(meetingId, ids) {
  var done = allPresentDone;
  if (!done || done.meetingId !== meetingId) return;
  var gone = new Set(ids);
  done.ids = done.ids.filter(function (id) {
    return !gone.has(id);
  });
}

// A member marked by a tap since is no longer the action's either.
watchMarks(function (event) {
  if (event.kind === "explicit") defaultsOverruled(event.meetingId, event.ids);
});

// Takes back the marks the last action made, except those changed since (by a tap or a sync).
ACTIONS.undoAllPresent = function () {
  var done = allPresentDone;
  allPresentDone = null;
  if (!done) return;
  var mt = meetOf(done.meetingId);
  if (!mt || !isPlainObject(mt.att)) return;
  var removed = done.ids.filter(function (id) {
    return ownMark(mt, id) === "p";
  });
  removed.forEach(function (id) {
    delete mt.att[id];
  });
  tellMarkWatchers({ kind: "explicit", meetingId: mt.id, ids: removed });
  flushMarkSave();
  save([mt]);
  redrawMeeting(mt.id);
  toast("اترجع الحضور زي ما كان");
};

// Messages: WhatsApp links with a prepared text for a meeting's absentees and for this week's
// birthdays. The text is written once for the whole list; "{الاسم}" in it becomes each member's
// first name.

var NAME_SLOT = "{الاسم}";
var MESSAGE_TEXTS = {
  absent: "وحشتنا يا " + NAME_SLOT + "! غيابك فرق معانا، مستنيينك المرة الجاية.",
  birthday: "كل سنة وانت طيب يا " + NAME_SLOT + "! ربنا يفرح قلبك ويبارك سنتك الجديدة.",
  birthdayGirl: "كل سنة وانتي طيبة يا " + NAME_SLOT + "! ربنا يفرح قلبك ويبارك سنتك الجديدة.",
};
var BIRTHDAY_DAYS = 7;

function firstName(name) {
  return asText(name).trim().split(/\s+/)[0] || "";
}

function messageFor(template, member) {
  return asText(template).split(NAME_SLOT).join(firstName(member.name));
}

function waLink(phone, message) {
  return "https://wa.me/" + waNum(phone) + "?text=" + encodeURIComponent(message);
}

function messageRowHTML(member, template, note) {
  var link = member.phone
    ? '<a class="btn sm" data-wa="' +
      esc(member.id) +
      '" href="' +
      esc(waLink(member.phone, messageFor(template, member))) +
      '" target="_blank" rel="noopener noreferrer">' +
      icon("wa") +
      "واتساب</a>"
    : '<span class="xs muted">مفيش رقم</span>';
  return (
    '<div class="row between setrow msg-row"><div class="grow"><div class="b">' +
    esc(member.name) +
    '</div><div class="xs muted">' +
    (note ? esc(note) + " · " : "") +
    (member.phone ? ltrHTML(member.phone) : "") +
    "</div></div>" +
    link +
    "</div>"
  );
}

// A sheet of links, one a member, over one text box; typing in it rewrites every link.
// `templateOf` gives a member's text from the box's text.
function messageSheet(title, text, people, templateOf) {
  var body =
    fieldHTML(
      "الرسالة (" + NAME_SLOT + " = اسم المخدوم)",
      '<textarea class="inp" id="msgText">' + esc(text) + "</textarea>",
    ) +
    '<div id="msgList">' +
    people
      .map(function (entry) {
        return messageRowHTML(entry.member, templateOf(text, entry.member), entry.note);
      })
      .join("") +
    "</div>";
  openSheet(title, body, function (host) {
    var box = $("#msgText", host);
    box.addEventListener("input", function () {
      people.forEach(function (entry) {
        var link = $('[data-wa="' + CSS.escape(entry.member.id) + '"]', host);
        if (link)
          link.href = waLink(
            entry.member.phone,
            messageFor(templateOf(box.value, entry.member), entry.member),
          );
      });
      markSheetSaved();
    });
  });
}

ACTIONS.absentMessages = function (el) {
  var mt = meetOf(el.dataset.id);
  if (!mt) return;
  var absent = absenteesOf(mt);
  if (!absent) return;
  messageSheet(
    "رسايل للغايبين",
    UI.absentText || MESSAGE_TEXTS.absent,
    absent.map(function (m) {
      return { member: m, note: "" };
    }),
    function (text) {
      UI.absentText = text;
      return text;
    },
  );
};

// Members whose birthday falls today or in the six days after it, nearest first; a 29 February
// birthday counts on the 28th in other years. One pass over the members, or over this month's
// birthdays (`thisMonth`, when the caller has them) while the week stays in this month.
function birthdaysThisWeek(thisMonth) {
  var today = todayISO();
  var inMonth = addDays(today, BIRTHDAY_DAYS - 1).slice(0, 7) === today.slice(0, 7);
  var candidates = thisMonth && inMonth ? thisMonth : state.members;
  var offsets = new Map();
  for (var d = BIRTHDAY_DAYS - 1; d >= 0; d--) {
    var date = addDays(today, d);
    var year = Number(date.slice(0, 4));
    var leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    offsets.set(date.slice(5, 10), { offset: d, date: date });
    if (!leap && date.slice(5, 10) === "02-28") offsets.set("02-29", { offset: d, date: date });
  }
  var found = [];
  candidates.forEach(function (m) {
    if (!m || !m.birth || isArchived(m)) return;
    var birth = m.birth;
    // A stored YYYY-MM-DD reads by position; other shapes as the month's birthdays read them.
    var key =
      typeof birth === "string" && birth.length === 10 && birth[4] === "-" && birth[7] === "-"
        ? birth.slice(5)
        : birthParts(birth).month + "-" + birthParts(birth).day;
    var day = offsets.get(key);
    if (day) found.push({ member: m, offset: day.offset, date: day.date });
  });
  found.sort(function (a, b) {
    return a.offset - b.offset;
  });
  return found.map(function (entry) {
    return { member: entry.member, note: entry.offset === 0 ? "النهارده" : fmtDay(entry.date) };
  });
}

function birthdayButtonHTML(soon) {
  if (!soon.length) return "";
  return '<button class="btn xs" data-act="birthdayGreetings">' + icon("wa") + "تهنئة</button>";
}

ACTIONS.birthdayGreetings = function () {
  var people = birthdaysThisWeek();
  if (!people.length) {
    toast("مفيش أعياد ميلاد الأسبوع ده");
    return;
  }
  // One text for the list; a girl's greeting is the feminine form while the text is the default.
  messageSheet("تهنئة أعياد الميلاد", MESSAGE_TEXTS.birthday, people, function (text, member) {
    if (text === MESSAGE_TEXTS.birthday && member.gender === "مخدومة")
      return MESSAGE_TEXTS.birthdayGirl;
    return text;
  });
};

window.addEventListener("error", function () {
  try {
    toast("حصل خطأ غير متوقع", true);
  } catch (e) {
    /* nothing more can be shown */
  }
});
load();
whenLoaded(routeToAddress);
whenLoaded(function () {
  afterNextFrame(function () {
    settleAllMarks(state.meetings, 0, function () {
      rewriteWholeMarks();
      startSettled();
    });
    offerOlderAppRecords();
  });
});
