import { emit } from "./hooks.js";
import { askPersistentStorage } from "./storage-space.js";
import { moveFromLocalStorage, movedKeys } from "./store-move.js";
import {
  markStore,
  mayMoveIntoStore,
  setAsideOlderAppRecord,
  showNewerAppNote,
  writtenByNewerApp,
} from "./store-writers.js";
import {
  dropStoredRecord,
  openStore,
  recordFromStore,
  store,
  storeSave,
  trackLoaded,
} from "./store.js";

// The version of these web files, set when the site is built (the bundler's define; 0 in a page
// built without one); the device's store remembers the newest version that wrote it (store-writers.js).
/* global __SITE_VERSION__ */
export var APP_VERSION = typeof __SITE_VERSION__ === "number" ? __SITE_VERSION__ : 0;

export var KEY = "ostira_state_v2";
export var LEGACY_KEY = "ostira_state_v1";
export var RESET_KEY = "ostira_data_reset_v2";
export var SKEY = "ostira_session_v1"; // the session record, in session storage

export var MTYPES = ["مدارس أحد", "اجتماع أسرة", "قداس", "نهضة", "اجتماع خدمة"];
export var FSTAT = {
  open: { label: "مطلوب", badge: "processing" },
  called: { label: "تم الاتصال", badge: "new" },
  visited: { label: "زيارة", badge: "sub" },
  done: { label: "تم", badge: "ready" },
};
export var FSTAT_KEYS = ["open", "called", "visited", "done"];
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
export var COLLS = [
  "members",
  "servants",
  "families",
  "classes",
  "meetings",
  "followups",
  "donations",
];

export var AR_M = [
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
export var AR_D = ["الأحد", "الإثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت"];

export var DEFAULT_CHURCH_NAME = "نوريفا";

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

export function defaultState() {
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

export var state = defaultState();
export var session = null;

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Lays a stored record over a fresh default: stored fields win, extra fields stay, missing ones
// come from the defaults. A sub-record of the wrong shape counts as missing rather than losing the
// whole record over it.
export function completeState(stored) {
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
export var recordLoaded = false;

// The store answers after the scripts have run: what needs the record waits for it, in the order
// it asked.
var loadWaiters = [];
export var loadFinished = false;
export function whenLoaded(fn) {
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

export function load() {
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
export function save(changed) {
  try {
    emit("beforeSave", changed);
  } catch (e) {
    // a record of an odd shape must not stop the save itself
  }
  try {
    return storeSave(changed);
  } finally {
    emit("afterSave");
  }
}

export function saveSession() {
  try {
    if (session === null || session === undefined) sessionStorage.removeItem(SKEY);
    else sessionStorage.setItem(SKEY, JSON.stringify(session));
  } catch (e) {
    /* a session that cannot be stored lasts as long as this page */
  }
}

export function setRecordLoaded(value) {
  return (recordLoaded = value);
}

export function setSession(value) {
  return (session = value);
}

export function setState(value) {
  return (state = value);
}
