// A phone's browser may refuse to keep the app's storage for good (it may then clear it when space
// runs low). While the device holds work the server has not taken, the hosted app says so on home.
import { esc } from "../format/format.js";
import { addPart } from "../record/hooks.js";
import { HOSTED } from "../record/served-by.js";
import { rowsToSend } from "./sync-collect.js";
import { syncReady } from "./sync-engine.js";

var persistence = { refused: false };

export var UNSAFE_STORAGE_TEXT =
  "المتصفح مش مضمن يحتفظ ببيانات الجهاز — في تعديلات لسه ماتبعتتش للسيرفر، افتح النت عشان تتبعت";

function askedPersistence() {
  try {
    var storage = navigator.storage;
    if (!storage || !storage.persisted) return Promise.resolve(true);
    return storage.persisted().then(function (kept) {
      return kept || (storage.persist ? storage.persist() : false);
    });
  } catch (e) {
    return Promise.resolve(true);
  }
}

function holdsUnsentWork() {
  try {
    return syncReady() && rowsToSend().length > 0;
  } catch (e) {
    return false;
  }
}

export function attachStorageWarning() {
  if (!HOSTED) return;
  askedPersistence().then(
    function (kept) {
      persistence.refused = !kept;
    },
    function () {
      persistence.refused = false;
    },
  );
  addPart("screen:home", function (html) {
    if (!persistence.refused || !holdsUnsentWork()) return html;
    return (
      '<div class="card storage-warning" role="status" style="background:#fff7ed;border:1px solid #fed7aa;color:#9a3412">' +
      esc(UNSAFE_STORAGE_TEXT) +
      "</div>" +
      html
    );
  });
}
