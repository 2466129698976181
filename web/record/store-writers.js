import { emit } from "./hooks.js";
import { APP_VERSION, COLLS, KEY, isPlainObject, save, state } from "./record.js";
import { STORE_MARKER, isNotRecord, store, storeSetValue, storeValueText } from "./store.js";

/* Which versions of the app wrote the device's store, and what older ones left beside it.

   Every start marks the store with this version (kept when a newer one is there): an app that finds
   a newer version's mark reads the store but writes nothing, and says to update. An older copy of the
   app from before the store (the same web origin, so the same local storage) writes its record into
   local storage; that record is never moved over the store, but the records it holds that the store
   lacks are kept in the store apart, and offered to the user once. */

// Keys of the store, both read by the page frame before the app starts (they sort after "layout").
var WRITER_KEY = "writer"; // {"version": the newest version of the app that wrote the store}
var OLDER_APP_KEY = "older-app-records"; // {collection: [records]}, waiting for the user's word

export var NEWER_APP_TEXT =
  "البيانات دي اتكتبت بنسخة أحدث من البرنامج — حدّث البرنامج عشان تقدر تعدّل";
var OLDER_APP_QUESTION = "في بيانات اتكتبت بنسخة قديمة من البرنامج — تضيفها؟";

function storedWriterVersion(texts) {
  try {
    var mark = JSON.parse(texts.get(WRITER_KEY) || "null");
    return isPlainObject(mark) && typeof mark.version === "number" ? mark.version : null;
  } catch (e) {
    return null;
  }
}

export function writtenByNewerApp(texts) {
  var version = storedWriterVersion(texts);
  return version !== null && version > APP_VERSION;
}

// Only a store that no version of the app has written takes the keys of local storage.
export function mayMoveIntoStore(texts) {
  return (
    localStorage.getItem(STORE_MARKER) === null && !texts.has(WRITER_KEY) && !texts.has("state")
  );
}

// Written with the start's other writes. Local storage gets the marker too, for a version of the
// app that knows only that one, once the store holds the mark (a move that could not be stored is
// made again by the next start).
export function markStore(texts) {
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
export function setAsideOlderAppRecord(record) {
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
export function offerOlderAppRecords() {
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
  if (save(changed)) emit("message", "اتضافت البيانات ✓");
  emit("redraw");
}

// While a newer version's mark stands: a note above every screen, and the message at each save.
export function showNewerAppNote() {
  var note = document.createElement("div");
  note.className = "newer-app-note";
  note.setAttribute("role", "alert");
  note.textContent = NEWER_APP_TEXT;
  document.body.insertBefore(note, document.body.firstChild);
}
