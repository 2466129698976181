import { toast } from "../format/toast-and-icons.js";
import { route } from "../frame/frame.js";
import {
  COLLS,
  SKEY,
  defaultState,
  isPlainObject,
  recordLoaded,
  save,
  saveSession,
  session,
  setSession,
  setState,
  state,
} from "../record/record.js";
import {
  accountClasses,
  cachedAccount,
  configuredCode,
  pinTimer,
  redrawLogin,
  sentCode,
  setPinTimer,
  st,
} from "./login-screens.js";
import {
  base,
  cfg,
  devId,
  off,
  online,
  post,
  rd,
  saveBase,
  saveCfg,
  saveOff,
  setBase,
  setCfg,
  wr,
} from "./server-calls.js";
import { answerOk } from "./service-code.js";
import { forgetAdminLists } from "./shared-data.js";
import { serviceDetails } from "./shared-service.js";
import { BASE_RESTORED } from "./sync-base.js";
import { collect } from "./sync-collect.js";
import { syncNow } from "./sync-engine.js";
import { forgetPinCheck } from "./sync-round.js";

export var STASH_KEY = "ostira_stash_v1";
// Part of every offline PIN hash on every device: changing it invalidates all stored entries.
var PIN_SALT_PREFIX = "ostira:";
var PIN_ITERATIONS = 60000;
export var PIN_AUTO_SUBMIT_MS = 900;

// Keeps the unsent rows of an owner aside so that another account can start from an empty
// record; they go back into that owner's record at his next session on this device.
export function readStash() {
  var stash = rd(STASH_KEY, {});
  return isPlainObject(stash) ? stash : {};
}

// The owner's service is the configured code only while its cached names list him: after a join
// of another code it is unknown, and his account, which lives on one service, ties the rows to it.
function ownerCode(ownerId) {
  return cachedAccount(ownerId) ? configuredCode() : "";
}

// Yields true once stored (or when nothing is unsent), else the stash that storage refused.
export function stashUnsent(ownerId) {
  // A record that could not be read holds nothing of the owner's; its emptiness is no deletion.
  if (!recordLoaded) return true;
  var rows = collect();
  if (!rows.length) return true;
  var stash = readStash();
  var entry = isPlainObject(stash[ownerId])
    ? stash[ownerId]
    : { code: ownerCode(ownerId), rows: [] };
  var byKey = {};
  var merged = [];
  (Array.isArray(entry.rows) ? entry.rows : []).concat(rows).forEach(function (row) {
    var key = row.coll + "\u0000" + row.rid;
    if (byKey[key] !== undefined) merged[byKey[key]] = row;
    else {
      byKey[key] = merged.length;
      merged.push(row);
    }
  });
  stash[ownerId] = { code: entry.code || ownerCode(ownerId), rows: merged, at: Date.now() };
  if (wr(STASH_KEY, stash)) return true;
  return stash;
}

// Puts an account's kept-aside rows back as local changes that the sync base does not show as
// sent, so the next sync run pushes them with this account's token. Yields the rows restored.
export function restoreStash(accountId) {
  var stash = readStash();
  var entry = stash[accountId];
  if (!isPlainObject(entry) || !Array.isArray(entry.rows)) return 0;
  if (entry.code && configuredCode() && sentCode(entry.code) !== sentCode(configuredCode()))
    return 0;
  entry.rows.forEach(function (row) {
    if (!row || COLLS.indexOf(row.coll) < 0 || !row.rid) return;
    if (!Array.isArray(state[row.coll])) state[row.coll] = [];
    if (!isPlainObject(base[row.coll])) base[row.coll] = {};
    var list = state[row.coll];
    var at = -1;
    for (var i = 0; i < list.length; i++) {
      if (list[i] && list[i].id === row.rid) {
        at = i;
        break;
      }
    }
    if (row.del) {
      if (at >= 0) list.splice(at, 1);
      // Any entry other than BASE_DELETED without a local record is collected as a deletion.
      base[row.coll][row.rid] = BASE_RESTORED;
      return;
    }
    if (!isPlainObject(row.data)) return;
    if (at >= 0) list[at] = row.data;
    else list.push(row.data);
    delete base[row.coll][row.rid];
  });
  saveBase();
  if (save() === false) return entry.rows.length;
  delete stash[accountId];
  wr(STASH_KEY, stash);
  return entry.rows.length;
}

export function startSession(account, token) {
  var id = String(account.id);
  if (!cfg) setCfg({ code: "" });
  if (!cfg.owner || cfg.owner !== id) {
    var keptAside = cfg.owner ? stashUnsent(cfg.owner) : true;
    // The details and settings belong to the service, not to the account that last used them.
    var service = cfg.owner && cachedAccount(cfg.owner) ? serviceDetails() : null;
    setState(defaultState());
    if (service) {
      state.church = service.church;
      state.settings = service.settings;
    }
    setBase({});
    saveBase();
    cfg.cursor = 0;
    // A full storage may refuse the stash until the old record is gone; try once more.
    if (keptAside !== true) {
      save();
      wr(STASH_KEY, keptAside);
    }
  }
  if (!isPlainObject(cfg.tokens)) cfg.tokens = {};
  if (token) cfg.tokens[id] = token;
  cfg.owner = id;
  cfg.token = cfg.tokens[id] || "";
  saveCfg();
  setSession({
    accountId: id,
    name: account.name || "",
    role: account.role || "",
    stage: account.stage || "",
    classes: accountClasses(account),
    at: Date.now(),
  });
  saveSession();
  forgetAdminLists();
  st.mode = "list";
  st.pin = "";
  st.err = "";
  if (!restoreStash(id)) save();
  route("home");
  toast("أهلاً " + session.name);
  syncNow();
}

export function logoutAll() {
  setSession(null);
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {
    // storage may be blocked; the session is gone from memory either way
  }
  if (cfg) {
    cfg.token = "";
    saveCfg();
  }
  forgetAdminLists();
  st.mode = "list";
  st.accId = "";
  st.pin = "";
  st.err = "";
  route("home");
}

function bytesToBase64(bytes) {
  var text = "";
  for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

function derivePinHash(salt, pin) {
  var encoder = new TextEncoder();
  return crypto.subtle
    .importKey("raw", encoder.encode(salt + ":" + pin), "PBKDF2", false, ["deriveBits"])
    .then(function (key) {
      return crypto.subtle.deriveBits(
        {
          name: "PBKDF2",
          hash: "SHA-256",
          salt: encoder.encode(PIN_SALT_PREFIX + salt),
          iterations: PIN_ITERATIONS,
        },
        key,
        256,
      );
    })
    .then(function (bits) {
      return bytesToBase64(new Uint8Array(bits));
    });
}

export function rememberPin(accountId, pin) {
  return Promise.resolve()
    .then(function () {
      var salt = bytesToBase64(crypto.getRandomValues(new Uint8Array(12)));
      return derivePinHash(salt, String(pin)).then(function (hash) {
        off[accountId] = { s: salt, h: hash };
        saveOff();
        clearOfflineFailures(accountId);
      });
    })
    .catch(function () {});
}

export function checkPinLocal(accountId, pin) {
  var entry = off[accountId];
  if (!isPlainObject(entry) || !entry.s || !entry.h) return Promise.resolve(false);
  return derivePinHash(String(entry.s), String(pin))
    .then(function (hash) {
      return hash === entry.h;
    })
    .catch(function () {
      return false;
    });
}

var LOGIN_ERRORS = {
  bad_pin: "الرقم السري غلط",
  no_account: "الحساب مش موجود",
  busy: "السيرفر مشغول دلوقتي — جرب تاني بعد دقيقة",
  pin_changed: "الرقم السري اتغير — ادخل بالرقم الجديد",
};

// What a refusal says, and when to try again.
export function refusalText(answer, fallback) {
  var error = answer && answer.error;
  if (error === "too_many_tries") {
    var minutes = Math.max(1, Math.ceil((Number(answer.retryAfter) || 3600) / 60));
    return "محاولات غلط كتير — جرب تاني بعد " + minutes + " دقيقة";
  }
  return Object.prototype.hasOwnProperty.call(LOGIN_ERRORS, error) ? LOGIN_ERRORS[error] : fallback;
}

// The key the server gave this device at the account's last login here: it proves the device
// logged in before, so failures made elsewhere do not lock it out.
export function deviceKeyFor(accountId) {
  return cfg && isPlainObject(cfg.deviceKeys) ? cfg.deviceKeys[accountId] || "" : "";
}

export function keepDeviceKey(accountId, key) {
  if (!key || !cfg) return;
  if (!isPlainObject(cfg.deviceKeys)) cfg.deviceKeys = {};
  cfg.deviceKeys[accountId] = String(key);
  saveCfg();
}

export function doLogin() {
  clearTimeout(pinTimer);
  setPinTimer(null);
  if (!st.accId) {
    st.err = "اختار اسمك الأول";
    redrawLogin();
    return;
  }
  if (st.pin.length < 4) {
    st.err = "الرقم السري ٤ أرقام";
    redrawLogin();
    return;
  }
  if (st.busy) return; // the answer to the first press decides
  var accountId = st.accId;
  var pin = st.pin;
  st.busy = true;
  st.err = "";
  redrawLogin();
  if (!online() || !configuredCode()) {
    offlineLogin(accountId, pin);
    return;
  }
  var body = {
    code: sentCode(configuredCode()),
    accountId: accountId,
    pin: pin,
    deviceId: devId(),
  };
  if (deviceKeyFor(accountId)) body.deviceKey = deviceKeyFor(accountId);
  post("/login", body).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        if (answer && answer.error === "bad_pin") forgetStalePinCheck(accountId, pin);
        st.pin = "";
        st.err = refusalText(answer, "تعذر الدخول");
        redrawLogin();
        return;
      }
      var account = answer.account || cachedAccount(accountId) || { id: accountId };
      keepDeviceKey(account.id || accountId, answer.deviceKey);
      return rememberPin(account.id || accountId, pin).then(function () {
        st.pin = "";
        startSession(account, answer.token);
      });
    },
    function () {
      st.busy = false;
      offlineLogin(accountId, pin);
    },
  );
}

// The server refused a PIN that the device's stored check still takes: the PIN was changed
// elsewhere, and the old one must stop opening the account offline.
function forgetStalePinCheck(accountId, pin) {
  checkPinLocal(accountId, pin).then(function (match) {
    if (match) forgetPinCheck(accountId);
  });
}

// Wrong PINs typed without the server: after OFFLINE_FREE_TRIES, each one makes the next try wait
// twice as long as the last (a minute first, a day at most). The count lives in the device's
// store, so closing the window does not reset it; a right PIN, or an online login, does.
var OFFLINE_TRIES_KEY = "ostira_offline_tries_v1";
var OFFLINE_FREE_TRIES = 10;
var OFFLINE_FIRST_WAIT_MS = 60000;
var OFFLINE_LONGEST_WAIT_MS = 24 * 3600000;

function offlineTries() {
  var tries = rd(OFFLINE_TRIES_KEY, {});
  return isPlainObject(tries) ? tries : {};
}

function offlineWaitLeft(accountId) {
  var entry = offlineTries()[accountId];
  var until = isPlainObject(entry) ? Number(entry.until) || 0 : 0;
  return Math.max(0, until - Date.now());
}

function countOfflineFailure(accountId) {
  var tries = offlineTries();
  var entry = isPlainObject(tries[accountId]) ? tries[accountId] : { fails: 0, until: 0 };
  var fails = (Number(entry.fails) || 0) + 1;
  var until = 0;
  if (fails >= OFFLINE_FREE_TRIES) {
    var wait = OFFLINE_FIRST_WAIT_MS * Math.pow(2, Math.min(fails - OFFLINE_FREE_TRIES, 20));
    until = Date.now() + Math.min(wait, OFFLINE_LONGEST_WAIT_MS);
  }
  tries[accountId] = { fails: fails, until: until };
  wr(OFFLINE_TRIES_KEY, tries);
}

function clearOfflineFailures(accountId) {
  var tries = offlineTries();
  if (!tries[accountId]) return;
  delete tries[accountId];
  wr(OFFLINE_TRIES_KEY, tries);
}

function offlineWaitText(ms) {
  return "محاولات غلط كتير — جرب تاني بعد " + Math.max(1, Math.ceil(ms / 60000)) + " دقيقة";
}

export function offlineLogin(accountId, pin) {
  // Whether this device has ever checked the account's PIN, before the check takes its time.
  var known = isPlainObject(off[accountId]) && !!off[accountId].h;
  var waitLeft = offlineWaitLeft(accountId);
  if (known && waitLeft > 0) {
    st.busy = false;
    st.pin = "";
    st.err = offlineWaitText(waitLeft);
    redrawLogin();
    return Promise.resolve();
  }
  return checkPinLocal(accountId, pin).then(function (match) {
    st.busy = false;
    st.pin = "";
    if (!match) {
      if (known) countOfflineFailure(accountId);
      var left = known ? offlineWaitLeft(accountId) : 0;
      st.err = left
        ? offlineWaitText(left)
        : known
          ? LOGIN_ERRORS.bad_pin
          : online()
            ? "تعذر الاتصال بالسيرفر — جرب تاني"
            : "محتاج نت أول مرة تدخل من الجهاز ده";
      redrawLogin();
      return;
    }
    clearOfflineFailures(accountId);
    var account = cachedAccount(accountId);
    if (!account) {
      st.err = "الحساب مش موجود على الجهاز";
      redrawLogin();
      return;
    }
    startSession(account, "");
  });
}
