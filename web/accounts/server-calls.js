import { isPlainObject, session } from "../record/record.js";
import { takeStoredBase } from "../record/store-base.js";
import { queueFlush, storeSetValue, storeValueText } from "../record/store.js";
import { SYNC_ORIGIN } from "./build-setting.js";

var API_BASE = String(SYNC_ORIGIN).replace(/\/+$/, "") + "/api/v2";
var REQUEST_TIMEOUT_MS = 15000;

var CFG_KEY = "ostira_cfg_v3";
var ACCS_KEY = "ostira_accs_v1";
var OFF_KEY = "ostira_off_v1";
var REQ_KEY = "ostira_req_v1";

export var ROLE_AR = { admin: "أمين الخدمة", stage: "أمين مرحلة", servant: "خادم / خادمة" };

export function roleName(role) {
  return Object.prototype.hasOwnProperty.call(ROLE_AR, role) ? ROLE_AR[role] : "";
}

// One POST of JSON. A refusal with a readable body reaches the caller as that body, but for
// "busy", which fails the call as the network would. The limit
// measures lack of progress: no response head, or no further byte of the body, for 15 s ends the
// request as failed; a large answer on a slow link that keeps arriving is never cut off.
// `opts.headMs` gives a request that the server holds on purpose (a sync waiting for news) its
// own limit for the response head; `opts.stop`, an abort signal, ends the request early;
// `opts.bytes` is the body already written and encoded.
export function post(path, body, opts) {
  opts = opts || {};
  var controller = new AbortController();
  var timer = 0;
  var stillWaiting = function (ms) {
    clearTimeout(timer);
    timer = setTimeout(function () {
      controller.abort();
    }, ms || REQUEST_TIMEOUT_MS);
  };
  stillWaiting(opts.headMs);
  if (opts.stop) {
    if (opts.stop.aborted) controller.abort();
    else
      opts.stop.addEventListener("abort", function () {
        controller.abort();
      });
  }
  var init = {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: opts.bytes || JSON.stringify(body || {}),
    signal: controller.signal,
  };
  return fetch(API_BASE + path, init)
    .then(function (res) {
      stillWaiting();
      return bodyText(res, function () {
        stillWaiting();
      }).then(function (text) {
        if (res.ok) return JSON.parse(text);
        var answer;
        try {
          answer = JSON.parse(text);
        } catch (e) {
          return { ok: false, error: "http_" + res.status };
        }
        // A server too busy for the call now, or out of disk, is met as a network failure:
        // offline login, a later run, the connection message.
        if (answer && (answer.error === "busy" || answer.error === "storage_full"))
          throw new Error(answer.error);
        return answer;
      });
    })
    .finally(function () {
      clearTimeout(timer);
    });
}

// The whole body as text, calling `progress` at every piece that arrives.
function bodyText(res, progress) {
  if (!res.body) return res.text(); // an answer without a body
  var reader = res.body.getReader();
  var decoder = new TextDecoder();
  var text = "";
  var next = function () {
    return reader.read().then(function (piece) {
      if (piece.done) return text + decoder.decode();
      progress();
      text += decoder.decode(piece.value, { stream: true });
      return next();
    });
  };
  return next();
}

// The accounts layer's values live in the device's store beside the record (rd and wr keep their
// long-standing names); a value that does not parse gives the fallback.
export function rd(key, fallback) {
  try {
    var text = storeValueText(key);
    if (text === null || text === undefined || text === "") return fallback;
    return JSON.parse(text);
  } catch (e) {
    return fallback;
  }
}

// Taken into the store at once and written with the record at the end of the task; a failed
// write is tried again with the next one.
export function wr(key, value) {
  var text = JSON.stringify(value);
  storeSetValue(key, text === undefined ? null : text);
  return true;
}

// The working copies; code reads these, never storage, after start-up. They keep their
// long-standing short names: cfg the sync configuration, base the sync base (what was last
// exchanged), accs the cached name list, off the offline PIN checks, req the pending request. The two maps fall
// back to empty when the stored value has another shape, so lookups never meet null. They are
// read once the store has answered (readSyncRecords).
export var cfg = null;
export var base = {};
export var accs = null;
export var off = {};
export var req = null;

export function readSyncRecords() {
  cfg = rd(CFG_KEY, null);
  if (!isPlainObject(cfg)) cfg = null;
  base = takeStoredBase(
    function () {
      return base;
    },
    function (read) {
      base = read;
    },
  );
  if (!isPlainObject(base)) base = {};
  accs = rd(ACCS_KEY, null);
  if (!isPlainObject(accs)) accs = null;
  off = rd(OFF_KEY, {});
  if (!isPlainObject(off)) off = {};
  req = rd(REQ_KEY, null);
  if (!isPlainObject(req)) req = null;
  // A cached list that belongs to another code than the configured one is stale.
  if (accs && (!isPlainObject(accs.church) || !cfg || !cfg.code || accs.church.code !== cfg.code)) {
    accs = null;
    wr(ACCS_KEY, null);
  }
}

export function saveCfg() {
  return wr(CFG_KEY, cfg);
}
// The base's maps are watched as they change: saving it writes only the entries changed.
export function saveBase() {
  queueFlush();
  return true;
}
export function saveAccs() {
  return wr(ACCS_KEY, accs);
}
export function saveOff() {
  return wr(OFF_KEY, off);
}
export function saveReq() {
  return wr(REQ_KEY, req);
}

export function freshCfg() {
  return { code: "", token: "", cursor: 0, deviceId: "", owner: "", lastSync: 0, lastErr: "" };
}

// Requests sent by a button, by what they do: while one is under way, a second press of that
// button does nothing, and the screen shows the outcome of the one request. `start` yields the
// request's promise.
var underWay = Object.create(null);

export function whileUnderWay(what, start) {
  if (underWay[what]) return;
  underWay[what] = true;
  var done = function () {
    delete underWay[what];
  };
  var request;
  try {
    request = start();
  } catch (e) {
    done();
    throw e;
  }
  Promise.resolve(request).then(done, done);
}

export function isUnderWay(what) {
  return !!underWay[what];
}

export function randomBase36(count) {
  var out = "";
  var bytes = null;
  try {
    bytes = crypto.getRandomValues(new Uint8Array(count));
  } catch (e) {
    bytes = null;
  }
  for (var i = 0; i < count; i++) {
    var n = bytes ? bytes[i] % 36 : Math.floor(Math.random() * 36);
    out += n.toString(36);
  }
  return out;
}

export function newDeviceId() {
  return "d" + Date.now().toString(36) + randomBase36(6);
}

export function devId() {
  if (!cfg) cfg = freshCfg();
  if (!cfg.deviceId) {
    cfg.deviceId = newDeviceId();
    saveCfg();
  }
  return cfg.deviceId;
}

function userAgent() {
  try {
    return String((navigator && navigator.userAgent) || "");
  } catch (e) {
    return "";
  }
}

// The first match wins: an iPhone's text names Mac OS too, Android's names Linux, and every
// Chromium browser's names Chrome and Safari.
var SYSTEM_WORDS = [
  [/iphone/i, "آيفون"],
  [/ipad/i, "آيباد"],
  [/android/i, "أندرويد"],
  [/windows/i, "ويندوز"],
  [/cros/i, "كروم بوك"],
  [/mac/i, "ماك"],
  [/linux/i, "لينكس"],
];
var BROWSER_WORDS = [
  [/edg(e|a|ios)?\//i, "إيدج"],
  [/opr\/|opera/i, "أوبرا"],
  [/samsungbrowser/i, "سامسونج"],
  [/firefox|fxios/i, "فايرفوكس"],
  [/chrome|crios|chromium/i, "كروم"],
  [/safari/i, "سفاري"],
];

function firstWord(table, text) {
  for (var i = 0; i < table.length; i++) if (table[i][0].test(text)) return table[i][1];
  return "";
}

function platformWord() {
  return firstWord(SYSTEM_WORDS, userAgent()) || "جهاز";
}

// What the device is, as its user and the leader know it: the name typed on it, else its system
// and browser ("ويندوز · إيدج").
export function devLabel() {
  var named = cfg && typeof cfg.deviceName === "string" ? cfg.deviceName.trim() : "";
  if (named) return named;
  var browser = firstWord(BROWSER_WORDS, userAgent());
  return platformWord() + (browser ? " · " + browser : "");
}

// djb2 over the UTF-16 code units of the record's JSON text, then "." and the text length.
export function hashOf(record) {
  return hashOfText(JSON.stringify(record));
}

// The same hash of a record's JSON text, for a caller that has the text already.
export function hashOfText(text) {
  if (text === undefined) text = "";
  var h = 5381;
  for (var i = 0; i < text.length; i++) {
    h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  }
  return h.toString(36) + "." + text.length.toString(36);
}

// The length of the text a hash was made of, which hashOf keeps after the dot.
export function hashedLength(hash) {
  var dot = typeof hash === "string" ? hash.lastIndexOf(".") : -1;
  return dot < 0 ? 0 : parseInt(hash.slice(dot + 1), 36) || 0;
}

export function online() {
  try {
    return !(typeof navigator !== "undefined" && navigator.onLine === false);
  } catch (e) {
    return true;
  }
}

export function isAdminNow() {
  return !!(typeof session !== "undefined" && session && session.role === "admin");
}

export function setCfg(value) {
  return (cfg = value);
}

export function setAccs(value) {
  return (accs = value);
}

export function setBase(value) {
  return (base = value);
}

export function setReq(value) {
  return (req = value);
}
