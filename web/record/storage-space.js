import { emit } from "./hooks.js";
import { todayISO } from "./lookups.js";
import { storeSetValue, storeValueText } from "./store.js";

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
export var storageCheckedAt = 0;
var STORAGE_CHECK_GAP_MS = 60000;
export function storageCheck() {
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
      emit("message", "مساحة التخزين على الجهاز قربت تخلص — اعمل نسخة احتياطية وفضّي مساحة", true);
    },
    function () {
      storageChecking = false;
    },
  );
}

export function askPersistentStorage() {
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
export function showStorageUse() {
  storageEstimate().then(function (estimate) {
    var line = document.getElementById("storageUse");
    if (line) line.textContent = storageUseText(estimate);
  }, noop);
  return '<div class="xs muted mt8" id="storageUse">…</div>';
}
