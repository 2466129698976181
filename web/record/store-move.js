import { KEY, LEGACY_KEY, RESET_KEY, isPlainObject } from "./record.js";
import { BASE_STORE_KEY, KEY_PREFIX, STORE_MARKER, queueFlush, store } from "./store.js";

/* The one-time move of every local-storage key of the app (the record, the sync base and
   configuration, the previous owner's stash, and whatever else the app stored there) into the
   device's store, in one transaction; the local-storage copies stay until the store has confirmed
   the write. */

// Every local-storage key of the app goes into the store in one transaction, in place of what it
// held; the record text comes back for the load rules.
export function moveFromLocalStorage(keys) {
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

export function movedKeys() {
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
