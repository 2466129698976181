var SYNC_ORIGIN = "http://127.0.0.1:8787"; // build setting

var API_BASE = String(SYNC_ORIGIN).replace(/\/+$/, "") + "/api/v2";
var REQUEST_TIMEOUT_MS = 15000;

var CFG_KEY = "ostira_cfg_v3";
var BASE_KEY = "ostira_sync_base_v1";
var ACCS_KEY = "ostira_accs_v1";
var OFF_KEY = "ostira_off_v1";
var REQ_KEY = "ostira_req_v1";

var ROLE_AR = { admin: "أمين الخدمة", stage: "أمين مرحلة", servant: "خادم / خادمة" };

function roleName(role) {
  return Object.prototype.hasOwnProperty.call(ROLE_AR, role) ? ROLE_AR[role] : "";
}

// One POST of JSON. A refusal with a readable body reaches the caller as that body, but for
// "busy", which fails the call as the network would. The limit
// measures lack of progress: no response head, or no further byte of the body, for 15 s ends the
// request as failed; a large answer on a slow link that keeps arriving is never cut off.
// `opts.headMs` gives a request that the server holds on purpose (a sync waiting for news) its
// own limit for the response head; `opts.stop`, an abort signal, ends the request early;
// `opts.bytes` is the body already written and encoded.
function post(path, body, opts) {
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
function rd(key, fallback) {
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
function wr(key, value) {
  var text = JSON.stringify(value);
  storeSetValue(key, text === undefined ? null : text);
  return true;
}

// The working copies; code reads these, never storage, after start-up. They keep their
// long-standing short names: cfg the sync configuration, base the sync base (what was last
// exchanged), accs the cached name list, off the offline PIN checks, req the pending request. The two maps fall
// back to empty when the stored value has another shape, so lookups never meet null. They are
// read once the store has answered (readSyncRecords).
var cfg = null;
var base = {};
var accs = null;
var off = {};
var req = null;

function readSyncRecords() {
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

function saveCfg() {
  return wr(CFG_KEY, cfg);
}
// The base's maps are watched as they change: saving it writes only the entries changed.
function saveBase() {
  queueFlush();
  return true;
}
function saveAccs() {
  return wr(ACCS_KEY, accs);
}
function saveOff() {
  return wr(OFF_KEY, off);
}
function saveReq() {
  return wr(REQ_KEY, req);
}

function freshCfg() {
  return { code: "", token: "", cursor: 0, deviceId: "", owner: "", lastSync: 0, lastErr: "" };
}

// Requests sent by a button, by what they do: while one is under way, a second press of that
// button does nothing, and the screen shows the outcome of the one request. `start` yields the
// request's promise.
var underWay = Object.create(null);

function whileUnderWay(what, start) {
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

function isUnderWay(what) {
  return !!underWay[what];
}

function randomBase36(count) {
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

function newDeviceId() {
  return "d" + Date.now().toString(36) + randomBase36(6);
}

function devId() {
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
function devLabel() {
  var named = cfg && typeof cfg.deviceName === "string" ? cfg.deviceName.trim() : "";
  if (named) return named;
  var browser = firstWord(BROWSER_WORDS, userAgent());
  return platformWord() + (browser ? " · " + browser : "");
}

// djb2 over the UTF-16 code units of the record's JSON text, then "." and the text length.
function hashOf(record) {
  return hashOfText(JSON.stringify(record));
}

// The same hash of a record's JSON text, for a caller that has the text already.
function hashOfText(text) {
  if (text === undefined) text = "";
  var h = 5381;
  for (var i = 0; i < text.length; i++) {
    h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  }
  return h.toString(36) + "." + text.length.toString(36);
}

// The length of the text a hash was made of, which hashOf keeps after the dot.
function hashedLength(hash) {
  var dot = typeof hash === "string" ? hash.lastIndexOf(".") : -1;
  return dot < 0 ? 0 : parseInt(hash.slice(dot + 1), 36) || 0;
}

function online() {
  try {
    return !(typeof navigator !== "undefined" && navigator.onLine === false);
  } catch (e) {
    return true;
  }
}

function isAdminNow() {
  return !!(typeof session !== "undefined" && session && session.role === "admin");
}

// st (a name the whole accounts layer knows): the login screens' mode and form state.
var st = { mode: "list", accId: "", pin: "", busy: false, err: "", classesReq: false };
var accLoading = false;
var accErr = "";
var lastAccTry = 0;
var pinTimer = null;

function redrawLogin() {
  render();
}

// A redraw that comes by itself (a name list or an answer arriving in the background) keeps what
// is being typed in the form and where: redrawn from the record alone, it would drop it.
function redrawLoginKeepingTyped() {
  var typed = {};
  document
    .querySelectorAll(".auth input[id], .auth select[id], .auth textarea[id]")
    .forEach(function (el) {
      typed[el.id] = el.value;
    });
  var focused = document.activeElement && document.activeElement.id;
  render();
  Object.keys(typed).forEach(function (id) {
    var el = document.getElementById(id);
    if (el && el.closest(".auth") && el.value !== typed[id] && typed[id] !== "")
      el.value = typed[id];
  });
  var again = focused && document.getElementById(focused);
  if (again && again.closest(".auth") && document.activeElement !== again) again.focus();
}

// The typed form of a service code: upper case, letters and digits only.
function typedCode(text) {
  return asciiDigits(text)
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "");
}

function sentCode(text) {
  return asciiDigits(text).replace(/[^A-Za-z0-9]/g, "");
}

function configuredCode() {
  return cfg && cfg.code ? String(cfg.code) : "";
}

function pinDigits(text) {
  return digits(text);
}

// Typed values survive a redraw of the same form (busy state, an error line).
function keptValue(id, fallback) {
  var el = document.getElementById(id);
  return el ? String(el.value || "") : fallback;
}

function storeCode(code) {
  if (!cfg) cfg = { code: "" };
  cfg.code = code;
  saveCfg();
  // The names of another code must not be offered for this one.
  if (accs && (!isPlainObject(accs.church) || accs.church.code !== code)) {
    accs = null;
    saveAccs();
  }
}

function accountClasses(account) {
  var list = account && account.classes;
  if (Array.isArray(list)) return list.slice();
  if (typeof list === "string" && list) return [list];
  return [];
}

function authChurchName() {
  var name = state && state.church && state.church.name;
  return name ? String(name) : APP.name;
}

function authBrand() {
  return (
    '<div class="auth-logo" style="margin:0 auto 10px">' +
    icon("cross") +
    "</div>" +
    '<div class="center b" style="font-size:17px">' +
    esc(authChurchName()) +
    "</div>" +
    '<div class="center muted small mb8">' +
    esc(APP.tagline) +
    "</div>"
  );
}

function authErrLine() {
  if (!st.err) return "";
  return (
    '<div class="auth-err center small" style="color:var(--danger);margin-top:10px">' +
    esc(st.err) +
    "</div>"
  );
}

function authFrame(inner, after, withBrand) {
  return (
    '<div class="auth"><div class="auth-card">' +
    (withBrand === false ? "" : authBrand()) +
    inner +
    "</div>" +
    (after || "") +
    "</div>"
  );
}

function authTitle(text) {
  return '<div class="page-title center mt8 mb8">' + esc(text) + "</div>";
}

function authNote(text) {
  return '<div class="muted small mb8">' + esc(text) + "</div>";
}

function authField(label, inputHTML) {
  return '<div class="field"><label>' + esc(label) + "</label>" + inputHTML + "</div>";
}

function authInput(id, value, placeholder, extra) {
  return (
    '<input id="' +
    id +
    '" class="inp" value="' +
    esc(value) +
    '"' +
    (placeholder ? ' placeholder="' + esc(placeholder) + '"' : "") +
    (extra || "") +
    ">"
  );
}

function authPinInput(id) {
  return (
    '<input id="' +
    id +
    '" class="inp num" type="tel" inputmode="numeric" maxlength="8" autocomplete="off" data-pin="1" value="' +
    esc(pinDigits(keptValue(id, ""))) +
    '">'
  );
}

function authCodeInput(id, value) {
  return (
    '<input id="' +
    id +
    '" class="inp num center" value="' +
    esc(value) +
    '" placeholder="XXXX-XXXX" autocomplete="off" autocapitalize="characters" data-code="1" style="text-transform:uppercase;letter-spacing:2px;text-align:center">'
  );
}

function authButtonHTML(act, label, cls, attrs) {
  return (
    '<button class="btn ' +
    (cls || "block") +
    '" data-act="' +
    act +
    '"' +
    (attrs || "") +
    ">" +
    esc(label) +
    "</button>"
  );
}

// An account of the cached name list, by id.
function cachedAccount(accountId) {
  if (!accs || !Array.isArray(accs.accounts)) return null;
  for (var i = 0; i < accs.accounts.length; i++) {
    if (accs.accounts[i] && accs.accounts[i].id === accountId) return accs.accounts[i];
  }
  return null;
}

function nameListHTML() {
  if (!accs) {
    var text = accLoading ? "بيحمّل الأسماء…" : accErr || "محتاج نت عشان تجيب أسماء الخدام.";
    return (
      '<div class="center muted small mb8 auth-names-msg">' +
      esc(text) +
      "</div>" +
      authButtonHTML("lreload", accLoading ? "…" : "تحديث", "ghost block sm")
    );
  }
  var list = Array.isArray(accs.accounts) ? accs.accounts : [];
  if (!list.length) {
    return (
      '<div class="center muted small mb8">' +
      esc("الكود ده لسه مفيهوش حسابات. لو انت أمين الخدمة اعمل حسابك دلوقتي.") +
      "</div>" +
      authButtonHTML("lclaimMode", "أنا أمين الخدمة — إنشاء حسابي")
    );
  }
  var rows = list
    .map(function (a) {
      var picked = a.id === st.accId;
      return (
        '<button class="item row between acc-pick" data-act="lpick" data-id="' +
        esc(a.id) +
        '" style="width:100%;text-align:right' +
        (picked ? ";border:1.5px solid var(--brand)" : "") +
        '"><span class="grow"><span class="t">' +
        esc(a.name) +
        '</span> <span class="s">' +
        esc(roleName(a.role)) +
        "</span></span>" +
        (picked ? '<span class="badge new">مختار</span>' : "") +
        "</button>"
      );
    })
    .join("");
  var dots = "";
  for (var n = 1; n <= 4; n++)
    dots += '<span class="' + (st.pin.length >= n ? "on" : "") + '"></span>';
  var keys = "";
  ["1", "2", "3", "4", "5", "6", "7", "8", "9"].forEach(function (k) {
    keys += '<button data-act="lpin" data-k="' + k + '">' + k + "</button>";
  });
  keys +=
    '<button class="fn" data-act="lpin" data-k="del">⌫</button>' +
    '<button data-act="lpin" data-k="0">0</button>' +
    '<button class="fn" data-act="lpin" data-k="ok">دخول</button>';
  return (
    '<div class="list acc-list" style="max-height:190px;overflow-y:auto">' +
    rows +
    "</div>" +
    '<div class="pin-dots">' +
    dots +
    "</div>" +
    '<div class="pinpad">' +
    keys +
    "</div>"
  );
}

function loginListHTML() {
  if (!configuredCode()) {
    return authFrame(
      authTitle("أول مرة على الجهاز ده") +
        authButtonHTML("lcreateMode", "إنشاء كود خدمة جديد") +
        '<div class="mt8"></div>' +
        authButtonHTML("ljoinMode", "عندي كود خدمة", "ghost block") +
        authErrLine(),
      '<div class="center mt8">' +
        authButtonHTML("lregister", "خادم جديد؟ سجّل بياناتك", "gray sm") +
        "</div>",
    );
  }
  return authFrame(
    authTitle("مين بيدخل؟") +
      nameListHTML() +
      '<div class="row mt8">' +
      authButtonHTML("lregister", "خادم جديد؟ سجّل", "gray sm grow") +
      authButtonHTML("ljoinMode", "تغيير كود الخدمة", "gray sm grow") +
      "</div>" +
      (pickedLeader()
        ? '<div class="center mt8">' +
          authButtonHTML("lrecoverMode", "نسيت الرقم السري؟", "ghost sm") +
          "</div>"
        : "") +
      authErrLine() +
      (st.busy ? '<div class="center muted small mt8 auth-busy">بيتحقق…</div>' : ""),
  );
}

// The service's own name, offered for a new code; the built-in default names no service.
function ownChurchName() {
  var name = trimmed(state && state.church && state.church.name);
  return name === DEFAULT_CHURCH_NAME || name === APP.name ? "" : name;
}

function createScreenHTML() {
  return authFrame(
    authTitle("إنشاء كود خدمة") +
      authNote("ده لأمين الخدمة أول مرة. هيتعمل كود خدمة تبعته للخدام، وحسابك كأمين خدمة.") +
      authField(
        "اسم الخدمة",
        authInput("ncName", keptValue("ncName", ownChurchName()), "مثال: خدمة شباب مار جرجس"),
      ) +
      authField("اسمك", authInput("ncMe", keptValue("ncMe", ""), "اسم أمين الخدمة")) +
      authField("رقم أمين الخدمة السري (٤ أرقام على الأقل)", authPinInput("ncPin")) +
      authNote("ده رقمك للدخول كأمين خدمة، وهو نفسه رقم استرجاع الكود — احتفظ بيه.") +
      authButtonHTML("lcreate", "إنشاء الكود") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function joinScreenHTML() {
  return authFrame(
    authTitle("كود الخدمة") +
      authNote("اكتب كود الخدمة اللي أمين الخدمة بعتهولك.") +
      '<div class="field">' +
      authCodeInput("jnCode", keptValue("jnCode", "")) +
      "</div>" +
      authButtonHTML("ljoin", st.busy ? "بيتحقق…" : "تأكيد") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function pickedLeader() {
  var account = st.accId ? cachedAccount(st.accId) : null;
  return !!(account && account.role === "admin");
}

function recoverScreenHTML() {
  var account = cachedAccount(st.accId) || {};
  return authFrame(
    authTitle("رقم سري جديد") +
      authNote(
        "لـ" +
          (account.name || "") +
          ": اكتب رقم استرجاع الخدمة (اللي اتكتب وقت إنشاء الكود) والرقم الجديد. الأجهزة التانية هتخرج من الحساب.",
      ) +
      authField("رقم استرجاع الخدمة", authPinInput("rcAdmin")) +
      authField("الرقم السري الجديد", authPinInput("rcPin")) +
      authButtonHTML("lrecover", st.busy ? "بيتحقق…" : "تغيير الرقم والدخول") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function claimScreenHTML() {
  return authFrame(
    authTitle("حساب أمين الخدمة") +
      authNote(
        "الكود ده لسه مفيهوش حسابات. اكتب اسمك ورقمك السري عشان تبقى أمين الخدمة (مرة واحدة بس).",
      ) +
      authField("اسمك", authInput("clName", keptValue("clName", ""), "اسم أمين الخدمة")) +
      authField("رقم استرجاع أمين الخدمة (اللي اتكتب وقت إنشاء الكود)", authPinInput("clPin")) +
      authButtonHTML("lclaim", "إنشاء حسابي والدخول") +
      '<div class="mt8"></div>' +
      authButtonHTML("lcreateMode", "أو اعمل كود خدمة جديد", "ghost block") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function loginHTML() {
  if (st.mode === "create") return createScreenHTML();
  if (st.mode === "join") return joinScreenHTML();
  if (st.mode === "claim") return claimScreenHTML();
  if (st.mode === "recover") return recoverScreenHTML();
  if (st.mode === "register") return registerScreenHTML();
  if (st.mode === "sent") return sentScreenHTML();
  if (st.mode === "rejected") return rejectedScreenHTML();
  return loginListHTML();
}

function loginMode(mode) {
  st.mode = mode;
  st.err = "";
  redrawLogin();
}

function lpick(el) {
  st.accId = el.getAttribute("data-id") || "";
  st.pin = "";
  st.err = "";
  redrawLogin();
}

// The keyboard works the keypad: digits of either form, Backspace and Enter, unless a field
// has the keys.
function onKeypadKey(e) {
  if (session || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  var target = e.target;
  if (target && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName || "")) return;
  var key = e.key === "Backspace" ? "del" : e.key === "Enter" ? "ok" : digits(e.key);
  if (key.length !== 1 && key !== "del" && key !== "ok") return;
  var button = document.querySelector('.pinpad [data-k="' + key + '"]');
  if (!button) return;
  e.preventDefault();
  lpin(button);
}

function lpin(el) {
  var key = el.getAttribute("data-k");
  if (key === "del") {
    st.pin = st.pin.slice(0, -1);
    redrawLogin();
    return;
  }
  if (key === "ok") {
    doLogin();
    return;
  }
  if (!/^[0-9]$/.test(key || "")) return;
  if (st.pin.length >= 8) return;
  st.pin += key;
  redrawLogin();
  if (st.pin.length < 4) return;
  clearTimeout(pinTimer);
  pinTimer = setTimeout(function () {
    pinTimer = null;
    if (st.pin.length >= 4 && st.mode === "list" && !session) doLogin();
  }, PIN_AUTO_SUBMIT_MS);
}

function answerOk(answer) {
  return !!(answer && answer.ok === true);
}

function lcreate() {
  // One request per press: a second press while it is under way does nothing.
  if (st.busy) return;
  var serviceName = inputValue("ncName").trim();
  var me = inputValue("ncMe").trim();
  var pin = pinDigits(inputValue("ncPin"));
  if (!me) {
    toast("اكتب اسمك", true);
    return;
  }
  if (pin.length < 4) {
    toast("الرقم السري ٤ أرقام على الأقل", true);
    return;
  }
  st.busy = true;
  st.err = "";
  redrawLogin();
  // The same key goes with a retry of this creation, so the server answers with the service it made.
  if (!st.createKey) {
    st.createKey = "k" + Date.now().toString(36) + randomBase36(16);
    // The new service's device id, named in the request so that the session is this device's.
    st.createDevice = newDeviceId();
  }
  post("/new", {
    name: serviceName || "نوريفا",
    adminName: me,
    pin: pin,
    requestKey: st.createKey,
    deviceId: st.createDevice,
  }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        st.err = refusalText(answer, "تعذر إنشاء الكود — جرب تاني");
        redrawLogin();
        return;
      }
      if (!answer.account || !answer.account.id) {
        st.err =
          "الكود اتعمل بس الحساب مكتملش — اكتب الكود في «عندي كود خدمة» واعمل حسابك كأمين خدمة";
        st.mode = "join";
        redrawLogin();
        return;
      }
      var deviceId = st.createDevice || newDeviceId();
      st.createKey = "";
      st.createDevice = "";
      // The name given at creation is the service's name from the first screen on.
      if (serviceName && state.church) state.church.name = serviceName;
      // The local record becomes the new service's; a previous owner still gets his unsent rows.
      if (cfg && cfg.owner && cfg.owner !== answer.account.id) stashUnsent(cfg.owner);
      cfg = {
        code: answer.code,
        token: answer.token || "",
        cursor: 0,
        deviceId: deviceId,
        owner: answer.account.id,
        lastSync: 0,
        lastErr: "",
      };
      saveCfg();
      keepDeviceKey(answer.account.id, answer.deviceKey);
      // Entries of an earlier service say nothing about the new one: everything local goes out.
      base = {};
      saveBase();
      accs = { church: { code: answer.code, name: answer.name }, accounts: [answer.account] };
      saveAccs();
      lastAccTry = Date.now();
      return rememberPin(answer.account.id, pin).then(function () {
        startSession(answer.account, answer.token);
      });
    },
    function () {
      st.busy = false;
      st.err = "تعذر الاتصال بالسيرفر";
      redrawLogin();
    },
  );
}

function ljoin() {
  // One request per press: a second press while it is under way does nothing.
  if (st.busy) return;
  var code = typedCode(inputValue("jnCode"));
  if (code.length !== 8) {
    toast("الكود ٨ حروف وأرقام", true);
    return;
  }
  st.busy = true;
  st.err = "";
  accErr = "";
  redrawLogin();
  post("/accounts", { code: code }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        st.err =
          answer && answer.error === "code_not_found"
            ? "الكود مش صح — راجع أمين الخدمة"
            : refusalText(answer, "تعذر التحقق من الكود");
        redrawLogin();
        return;
      }
      storeCode((answer.church && answer.church.code) || code);
      accs = answer;
      saveAccs();
      st.mode = "list";
      st.err = "";
      st.accId = "";
      st.pin = "";
      redrawLogin();
    },
    function () {
      st.busy = false;
      st.err = "محتاج نت عشان تتأكد من الكود";
      redrawLogin();
    },
  );
}

var CLAIM_ERRORS = {
  bad_admin_pin: "رقم أمين الخدمة غلط — مفيش حساب اتفتح",
  legacy_no_pin: "الكود ده قديم ومفيهوش رقم أمين — اعمل كود خدمة جديد",
  already_claimed: "فيه حساب أمين خدمة بالفعل — حدّث الأسماء وادخل برقمك",
};

var RECOVER_ERRORS = {
  bad_admin_pin: "رقم الاسترجاع غلط",
  legacy_no_pin: "الكود ده قديم ومفيهوش رقم استرجاع",
  no_account: "الحساب مش موجود",
};

// A leader who forgot his PIN sets a new one with the service's recovery PIN.
function lrecover() {
  if (st.busy) return;
  var accountId = st.accId;
  var adminPin = pinDigits(inputValue("rcAdmin"));
  var pin = pinDigits(inputValue("rcPin"));
  if (!accountId || adminPin.length < 4 || pin.length < 4) {
    st.err = "الأرقام ٤ أرقام على الأقل";
    redrawLogin();
    return;
  }
  st.busy = true;
  st.err = "";
  redrawLogin();
  var body = {
    code: sentCode(configuredCode()),
    accountId: accountId,
    adminPin: adminPin,
    pin: pin,
    deviceId: devId(),
  };
  // A device that logged in to the account before spends a budget of its own on wrong PINs.
  if (deviceKeyFor(accountId)) body.deviceKey = deviceKeyFor(accountId);
  post("/recover", body).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        var error = answer && answer.error;
        st.err = Object.prototype.hasOwnProperty.call(RECOVER_ERRORS, error)
          ? RECOVER_ERRORS[error]
          : refusalText(answer, "تعذر تغيير الرقم — جرب تاني");
        redrawLogin();
        return;
      }
      keepDeviceKey(answer.account.id, answer.deviceKey);
      return rememberPin(answer.account.id, pin).then(function () {
        startSession(answer.account, answer.token);
      });
    },
    function () {
      st.busy = false;
      st.err = "محتاج نت عشان تغير الرقم";
      redrawLogin();
    },
  );
}

function lclaim() {
  // One request per press: a second press while it is under way does nothing.
  if (st.busy) return;
  var name = inputValue("clName").trim();
  var pin = pinDigits(inputValue("clPin"));
  if (!name) {
    st.err = "اكتب اسمك";
    redrawLogin();
    return;
  }
  if (pin.length < 4) {
    st.err = "الرقم ٤ أرقام على الأقل";
    redrawLogin();
    return;
  }
  st.busy = true;
  st.err = "";
  redrawLogin();
  post("/claim", {
    code: sentCode(configuredCode()),
    name: name,
    pin: pin,
    adminPin: pin,
    deviceId: devId(),
  }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        var error = answer && answer.error;
        st.err = Object.prototype.hasOwnProperty.call(CLAIM_ERRORS, error)
          ? CLAIM_ERRORS[error]
          : refusalText(answer, "تعذر إنشاء الحساب — جرب تاني");
        if (error === "already_claimed") {
          accErr = "";
          loadAccounts();
        }
        redrawLogin();
        return;
      }
      var church = answer.church || { code: configuredCode(), name: "" };
      accs = { church: church, accounts: [answer.account] };
      saveAccs();
      lastAccTry = Date.now();
      storeCode(church.code || configuredCode());
      keepDeviceKey(answer.account.id, answer.deviceKey);
      return rememberPin(answer.account.id, pin).then(function () {
        startSession(answer.account, answer.token);
      });
    },
    function () {
      st.busy = false;
      st.err = "تعذر الاتصال بالسيرفر — جرب تاني";
      redrawLogin();
    },
  );
}

function loadAccounts() {
  var code = configuredCode();
  if (!code) {
    redrawLogin();
    return;
  }
  if (accLoading) return;
  if (!online()) {
    accErr = "محتاج نت عشان تجيب أسماء الخدام";
    redrawLogin();
    return;
  }
  accLoading = true;
  accErr = "";
  redrawLoginKeepingTyped();
  post("/accounts", { code: sentCode(code) }).then(
    function (answer) {
      accLoading = false;
      // An answer for a code the device has since left is not this code's list.
      if (configuredCode() !== code) {
        redrawLoginKeepingTyped();
        return;
      }
      if (answerOk(answer)) {
        accs = answer;
        saveAccs();
        accErr = "";
      } else {
        accErr =
          answer && answer.error === "code_not_found"
            ? "كود الخدمة مش موجود على السيرفر"
            : refusalText(answer, "تعذر تحميل أسماء الخدام");
      }
      redrawLoginKeepingTyped();
    },
    function () {
      accLoading = false;
      accErr = "تعذر الاتصال بالسيرفر — جرب تاني";
      redrawLoginKeepingTyped();
    },
  );
}

function refreshNames(why) {
  if (!configuredCode() || !online()) return;
  accErr = "";
  lastAccTry = 0;
  loadAccounts();
  if (cfg.token && session) {
    loadAccList(function () {
      redrawLogin();
    });
  }
}

var STASH_KEY = "ostira_stash_v1";
// Part of every offline PIN hash on every device: changing it invalidates all stored entries.
var PIN_SALT_PREFIX = "ostira:";
var PIN_ITERATIONS = 60000;
var PIN_AUTO_SUBMIT_MS = 900;

// Keeps the unsent rows of an owner aside so that another account can start from an empty
// record; they go back into that owner's record at his next session on this device.
function readStash() {
  var stash = rd(STASH_KEY, {});
  return isPlainObject(stash) ? stash : {};
}

// The owner's service is the configured code only while its cached names list him: after a join
// of another code it is unknown, and his account, which lives on one service, ties the rows to it.
function ownerCode(ownerId) {
  return cachedAccount(ownerId) ? configuredCode() : "";
}

// Yields true once stored (or when nothing is unsent), else the stash that storage refused.
function stashUnsent(ownerId) {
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
function restoreStash(accountId) {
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

function startSession(account, token) {
  var id = String(account.id);
  if (!cfg) cfg = { code: "" };
  if (!cfg.owner || cfg.owner !== id) {
    var keptAside = cfg.owner ? stashUnsent(cfg.owner) : true;
    // The details and settings belong to the service, not to the account that last used them.
    var service = cfg.owner && cachedAccount(cfg.owner) ? serviceDetails() : null;
    state = defaultState();
    if (service) {
      state.church = service.church;
      state.settings = service.settings;
    }
    base = {};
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
  session = {
    accountId: id,
    name: account.name || "",
    role: account.role || "",
    stage: account.stage || "",
    classes: accountClasses(account),
    at: Date.now(),
  };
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

function logoutAll() {
  session = null;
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

function rememberPin(accountId, pin) {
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

function checkPinLocal(accountId, pin) {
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
function refusalText(answer, fallback) {
  var error = answer && answer.error;
  if (error === "too_many_tries") {
    var minutes = Math.max(1, Math.ceil((Number(answer.retryAfter) || 3600) / 60));
    return "محاولات غلط كتير — جرب تاني بعد " + minutes + " دقيقة";
  }
  return Object.prototype.hasOwnProperty.call(LOGIN_ERRORS, error) ? LOGIN_ERRORS[error] : fallback;
}

// The key the server gave this device at the account's last login here: it proves the device
// logged in before, so failures made elsewhere do not lock it out.
function deviceKeyFor(accountId) {
  return cfg && isPlainObject(cfg.deviceKeys) ? cfg.deviceKeys[accountId] || "" : "";
}

function keepDeviceKey(accountId, key) {
  if (!key || !cfg) return;
  if (!isPlainObject(cfg.deviceKeys)) cfg.deviceKeys = {};
  cfg.deviceKeys[accountId] = String(key);
  saveCfg();
}

function doLogin() {
  clearTimeout(pinTimer);
  pinTimer = null;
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

function offlineLogin(accountId, pin) {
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

// A session the server ended (a changed PIN, a device signed out, a stopped account): the device
// says why and opens the login screen for that account, its unsent work kept for the next login.
// And the work of accounts that can no longer log in, which the next account of the service on
// this device brings to the server instead of leaving it in the stash.
var SESSION_ENDED_TEXT = {
  pin_changed: "الرقم السري اتغير — ادخل تاني",
  revoked: "الجهاز ده اتشال من الحسابات",
  stopped: "الحساب ده اتوقف",
};
// An older server names no reason.
var SESSION_ENDED_GENERAL = "الدخول على الجهاز ده انتهى — ادخل تاني";

var RELOGIN_TEXT = "ادخل تاني وانت متصل عشان المزامنة ترجع — شغلك محفوظ على الجهاز";

// The login screen of the session's account, for the online login that an expired token asks for;
// the record stays, since the same account comes back.
function askOnlineLogin() {
  if (!session) return;
  var accountId = session.accountId;
  logoutAll();
  st.accId = accountId;
  redrawLogin();
}

// Why an answer ends the session, or "" when it does not (an expired token keeps the session:
// offline work goes on, and one online login brings syncing back).
function sessionEndReason(answer) {
  if (!answer) return "";
  if (answer.error === "pin_changed") return "pin_changed";
  if (answer.error !== "bad_token") return "";
  return answer.reason === "revoked" || answer.reason === "stopped" ? answer.reason : "general";
}

// Called with the answer that ended the token, which the engine has already dropped. While a
// sheet is open, its typing is not cut off: the end comes when it closes.
function endSession(answer) {
  var reason = sessionEndReason(answer);
  if (!reason || !session) return;
  engine.endedSession = { reason: reason, accountId: session.accountId };
  setTimeout(endSessionWhenFree, 0);
}

function endSessionWhenFree() {
  var ended = engine.endedSession;
  if (!ended || isSheetOpen()) return;
  engine.endedSession = null;
  if (!session || session.accountId !== ended.accountId) return;
  var accountId = ended.accountId;
  // A lost or stolen device keeps nothing of the service: what it had not sent waits in the stash
  // for the account's next login, and the shared records go. Its PIN check goes too, so only an
  // online login opens the account again.
  if (ended.reason === "revoked" || ended.reason === "stopped") {
    forgetPinCheck(accountId);
    // A record that could not be read is left as it is: nothing of it can be kept aside.
    if (recordLoaded && stashUnsent(accountId) === true) dropSharedRecords();
  }
  session = null;
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {
    // storage may be blocked; the session is gone from memory either way
  }
  forgetAdminLists();
  var text = SESSION_ENDED_TEXT[ended.reason] || SESSION_ENDED_GENERAL;
  st.mode = "list";
  st.accId = accountId;
  st.pin = "";
  st.err = text;
  route("home");
  toast(text, true);
}

// The service's shared records leave the device; its details and settings stay with it.
function dropSharedRecords() {
  var service = serviceDetails();
  state = defaultState();
  state.church = service.church;
  state.settings = service.settings;
  base = {};
  saveBase();
  if (cfg) {
    cfg.cursor = 0;
    saveCfg();
  }
  save();
}

// After a run that reached the server: the stashed work of every other account of this service is
// offered to it once per session (again after a failed call). The server says whether that account can
// still log in (its work waits for it), whether this account is tied to the same servant record
// (the work becomes this account's own, sent with its next run), or which rows it held for the
// leaders under the stopped account's name.
var strandedTried = {};
var strandedSession = "";
var strandedAllOffered = false;
var strandedUnderWay = false;

function sendStranded() {
  if (strandedUnderWay || !syncReady() || !online() || !recordLoaded) return Promise.resolve();
  var current = session.accountId + ":" + session.at;
  if (strandedSession !== current) {
    strandedSession = current;
    strandedTried = {};
    strandedAllOffered = false;
  }
  // Every owner was offered in this session: the stash is not read again at each run.
  if (strandedAllOffered) return Promise.resolve();
  var stash = readStash();
  var code = sentCode(configuredCode());
  var owners = Object.keys(stash).filter(function (id) {
    var entry = stash[id];
    return (
      id !== session.accountId &&
      !strandedTried[id] &&
      isPlainObject(entry) &&
      Array.isArray(entry.rows) &&
      entry.rows.length > 0 &&
      (!entry.code || sentCode(entry.code) === code)
    );
  });
  if (!owners.length) {
    strandedAllOffered = true;
    return Promise.resolve();
  }
  strandedUnderWay = true;
  var accountId = session.accountId;
  var next = function (i) {
    if (i >= owners.length || !session || session.accountId !== accountId) return;
    var owner = owners[i];
    strandedTried[owner] = true;
    return offerStranded(owner).then(function () {
      return next(i + 1);
    });
  };
  return Promise.resolve(next(0)).then(
    function () {
      strandedUnderWay = false;
    },
    function () {
      strandedUnderWay = false;
    },
  );
}

function offerStranded(owner) {
  var entry = readStash()[owner];
  var token = cfg.token;
  return post("/stranded", { token: token, account: owner, changes: entry.rows }).then(
    function (answer) {
      if (!answer || answer.ok !== true || !cfg || cfg.token !== token) return;
      if (answer.active) return; // he logs in again here and sends it himself
      if (answer.same) {
        if (restoreStash(owner)) schedule(0);
        return;
      }
      var done = {};
      var taken = function (list) {
        (Array.isArray(list) ? list : []).forEach(function (row) {
          if (row) done[row.coll + "\u0000" + row.rid] = 1;
        });
      };
      taken(answer.held);
      taken(answer.dropped);
      var stash = readStash();
      var now = stash[owner];
      if (!isPlainObject(now) || !Array.isArray(now.rows)) return;
      var left = now.rows.filter(function (row) {
        return !(row && done[row.coll + "\u0000" + row.rid]);
      });
      if (left.length) stash[owner] = { code: now.code, rows: left, at: now.at };
      else delete stash[owner];
      wr(STASH_KEY, stash);
      var held = Array.isArray(answer.held) ? answer.held.length : 0;
      if (held) {
        toast("في " + held + " تعديل ماتبعتش من حساب اتوقف — اتبعت لأمين الخدمة يراجعه", false);
        if (isAdminNow()) schedule(0); // the held list comes with the next answer
      }
    },
    function () {
      // tried again after the next login or page start
      delete strandedTried[owner];
    },
  );
}

var regClasses = null;
var regClassesCode = "";
// Whether the class list came for a whole code: only then does an empty list say something.
var regClassesAsked = false;

var REGISTER_ERRORS = {
  code_not_found: "كود الخدمة مش صح",
  already_pending: "فيه طلب لسه مستني بنفس الموبايل",
  bad_class: "اختار الفصل تاني",
};

function registerScreenHTML() {
  return authFrame(
    authTitle("تسجيل خادم جديد") +
      authNote("اكتب بياناتك وابعت الطلب لأمين الخدمة. لما يوافق تدخل برقمك السري.") +
      authField("كود الخدمة", authCodeInput("rgCode", keptValue("rgCode", configuredCode()))) +
      authField("الاسم", authInput("rgName", keptValue("rgName", ""), "اسمك بالكامل")) +
      authField(
        "الموبايل",
        authInput("rgPhone", keptValue("rgPhone", ""), "01xxxxxxxxx", ' type="tel" dir="ltr"'),
      ) +
      authField(
        "المرحلة",
        '<select id="rgStage" class="inp" data-keep="' +
          esc(keptValue("rgStage", "")) +
          '"></select>',
      ) +
      authField(
        "الفصل",
        '<select id="rgClass" class="inp" data-keep="' +
          esc(keptValue("rgClass", "")) +
          '"></select>',
      ) +
      '<div id="rgClsMsg" class="small mb8" style="color:var(--danger)"></div>' +
      authField("الرقم السري اللي تختاره (٤ أرقام على الأقل)", authPinInput("rgPin")) +
      authButtonHTML("lsubmitReg", "إرسال الطلب") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block") +
      authErrLine(),
    "",
    false,
  );
}

function sentScreenHTML() {
  return authFrame(
    authTitle("طلبك اتبعت") +
      '<div class="center small mb8">' +
      esc("طلبك وصل لأمين الخدمة وهو بيراجعه. لما يوافق، هتقدر تدخل برقمك السري وتشوف فصلك.") +
      "</div>" +
      (st.err
        ? '<div class="auth-err center small mb8" style="color:var(--danger)">' +
          esc(st.err) +
          "</div>"
        : "") +
      authButtonHTML("lcheck", "تحقق من الحالة") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block"),
  );
}

function rejectedScreenHTML() {
  return authFrame(
    authTitle("طلبك اترفض") +
      '<div class="center small mb8">' +
      esc("أمين الخدمة رفض طلب الانضمام. كلّم أمين الخدمة، ولو في بيانات غلط ابعت الطلب تاني.") +
      "</div>" +
      authButtonHTML("lregagain", "تعديل الطلب") +
      '<div class="mt8"></div>' +
      authButtonHTML("lback", "رجوع", "gray block"),
  );
}

function lregister() {
  st.mode = "register";
  st.err = "";
  st.classesReq = false;
  regClasses = null;
  regClassesCode = "";
  regClassesAsked = false;
  redrawLogin();
}

function lregagain() {
  req = null;
  saveReq();
  lregister();
}

function fillClassOptions(list) {
  var stageEl = document.getElementById("rgStage");
  var classEl = document.getElementById("rgClass");
  if (!stageEl || !classEl) return;
  var stage = stageEl.value;
  var wanted = classEl.getAttribute("data-keep") || classEl.value;
  var matching = list.filter(function (c) {
    return c && (!stage || c.stage === stage);
  });
  classEl.innerHTML = matching.length
    ? matching
        .map(function (c) {
          return optionHTML(c.id, c.name, c.id === wanted);
        })
        .join("")
    : optionHTML("", "مفيش فصول — كلّم أمين الخدمة", true);
  classEl.removeAttribute("data-keep");
}

function fillClassSelects(list) {
  var stageEl = document.getElementById("rgStage");
  var classEl = document.getElementById("rgClass");
  if (!stageEl || !classEl) return;
  list = Array.isArray(list) ? list : [];
  var stages = [];
  list.forEach(function (c) {
    if (c && c.stage && stages.indexOf(c.stage) < 0) stages.push(c.stage);
  });
  var wantedStage = stageEl.getAttribute("data-keep") || stageEl.value;
  stageEl.innerHTML = stages.length
    ? stages
        .map(function (s) {
          return optionHTML(s, s, s === wantedStage);
        })
        .join("")
    : optionHTML("", "—", true);
  stageEl.removeAttribute("data-keep");
  fillClassOptions(list);
  var msg = document.getElementById("rgClsMsg");
  if (msg)
    msg.textContent =
      list.length || !regClassesAsked
        ? ""
        : "مقدرناش نجيب فصول الخدمة — اتأكد من الكود والنت، وحدّث الصفحة.";
}

function loadClasses() {
  if (!online()) {
    redrawLogin();
    return;
  }
  var code = typedCode(inputValue("rgCode") || configuredCode());
  regClassesCode = code;
  var fill = function (list) {
    if (st.mode !== "register" || regClassesCode !== code) return;
    regClasses = list;
    regClassesAsked = code.length === 8;
    fillClassSelects(list);
  };
  if (code.length !== 8) {
    fill([]);
    return;
  }
  post("/classes", { code: code }).then(
    function (answer) {
      fill(answerOk(answer) && Array.isArray(answer.classes) ? answer.classes : []);
    },
    function () {
      fill([]);
    },
  );
}

function lsubmitReg() {
  var code = typedCode(inputValue("rgCode"));
  var name = inputValue("rgName").trim();
  var phone = asciiDigits(inputValue("rgPhone")).trim();
  var classId = inputValue("rgClass");
  var pin = pinDigits(inputValue("rgPin"));
  var problem =
    code.length !== 8
      ? "كود الخدمة ٨ حروف وأرقام"
      : !name
        ? "اكتب اسمك"
        : !classId
          ? "اختار الفصل"
          : pin.length < 4
            ? "الرقم السري ٤ أرقام على الأقل"
            : "";
  if (problem) {
    st.err = problem;
    redrawLogin();
    return;
  }
  // One request per press: a second press while it is under way does nothing.
  if (st.busy) return;
  st.busy = true;
  st.err = "";
  redrawLogin();
  post("/register", { code: code, name: name, phone: phone, classId: classId, pin: pin }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        var error = answer && answer.error;
        st.err = Object.prototype.hasOwnProperty.call(REGISTER_ERRORS, error)
          ? REGISTER_ERRORS[error]
          : refusalText(answer, "تعذر إرسال الطلب");
        redrawLogin();
        return;
      }
      var answeredCode = (answer.church && answer.church.code) || code;
      req = { requestId: answer.requestId, reqToken: answer.reqToken, code: answeredCode };
      saveReq();
      storeCode(answeredCode);
      st.mode = "sent";
      st.err = "";
      redrawLogin();
      setTimeout(function () {
        refreshNames("register");
      }, 300);
    },
    function () {
      st.busy = false;
      st.err = "تعذر الاتصال بالسيرفر";
      redrawLogin();
    },
  );
}

function lcheck() {
  if (!req) {
    st.mode = "list";
    redrawLogin();
    return;
  }
  // One request per press: a second press while it is under way does nothing.
  if (st.busy) return;
  st.busy = true;
  post("/register/status", { requestId: req.requestId, reqToken: req.reqToken }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        st.err = "تعذر التحقق";
        redrawLogin();
        return;
      }
      if (answer.status === "approved") {
        st.mode = "list";
        st.err = "";
        req = null;
        saveReq();
        toast("اتوافق على طلبك ✓ ادخل برقمك السري");
        redrawLogin();
        loadAccounts();
        return;
      }
      if (answer.status === "rejected") {
        st.mode = "rejected";
        st.err = "";
        req = null;
        saveReq();
        redrawLogin();
        return;
      }
      st.err = "لسه مستني موافقة أمين الخدمة";
      redrawLogin();
    },
    function () {
      st.busy = false;
      st.err = "محتاج نت عشان تتحقق";
      redrawLogin();
    },
  );
}

// A sync base entry is the hash of a record as last exchanged with the server, or a marker.
var BASE_DELETED = "#"; // the deletion is known on both sides
var BASE_UNCERTAIN = "?"; // sent without an answer; it matches no hash, so the record goes again
var BASE_RESTORED = "kept"; // put back from the stash; it matches no hash, so the record goes again

// One run at a time; `timer` is the single scheduled run. `listening` is the open request that
// waits for news (listen), `wanted` counts runs waiting for it to end, `again` says a run was
// asked for while one was under way, `waits` is how long the server lets a request wait (0: it
// does not, and the timers do the work), `firstUnsent` when the oldest save not yet pushed was
// made, `drawLater` that pulled changes wait for the typing to end to be drawn.
var engine = {
  busy: false,
  timer: null,
  listening: null,
  listenTimer: null,
  wanted: 0,
  again: false,
  waits: 0,
  firstUnsent: 0,
  ownSave: false,
  drawLater: false,
  // The answer that ended the session, while an open sheet holds its end back.
  endedSession: null,
};
var syncWarned = false;

// With a server that hands changes on at once, a save goes out PUSH_DELAY_MS after the last save
// of a burst, and never later than PUSH_CEILING_MS after its first. With an older server, whose
// changes arrive by the 45 s timer anyway, it goes out OLD_PUSH_DELAY_MS after the last.
var PUSH_DELAY_MS = 800;
var PUSH_CEILING_MS = 3000;
var OLD_PUSH_DELAY_MS = 2500;
// How long a request waits for news, and how much longer its answer may take to start.
var LIVE_WAIT_S = 25;
var LIVE_SLACK_MS = 10000;
// A wait that comes back empty this soon (a server that would not wait) is tried again only
// after LIVE_RETRY_MS, so that it never turns into a loop of requests.
var LIVE_QUICK_MS = 2000;
var LIVE_RETRY_MS = 10000;

// The maps of the base are watched by the store (only changed entries are written, and collect
// looks again only at the records whose entries changed).
function syncBase(coll) {
  if (!base || typeof base !== "object") base = {};
  var m = base[coll];
  if (!m || typeof m !== "object") m = base[coll] = {};
  watchBase(base);
  return base[coll];
}

// Beside the record hashes, the base keeps each meeting's marks as last exchanged, so that a push
// names the members whose marks this device set, changed or removed since then, and the server
// changes only those; and the service's details as last exchanged.
var MARKS_BASE = "_marks";
var SERVICE_BASE = "_service";

function marksBase() {
  if (!base || typeof base !== "object") base = {};
  if (!isPlainObject(base[MARKS_BASE])) base[MARKS_BASE] = {};
  watchBase(base);
  return base[MARKS_BASE];
}

function marksOf(meeting) {
  return isPlainObject(meeting && meeting.att) ? meeting.att : {};
}

// Members whose marks differ between two mark maps.
function touchedMarks(before, now) {
  var touched = [];
  var id;
  for (id in now) if (before[id] !== now[id]) touched.push(id);
  for (id in before) if (!(id in now)) touched.push(id);
  return touched;
}

function copyMarks(marks) {
  return Object.assign({}, marks);
}

// A row carries the hash of its record and a meeting row its marks as sent under symbols, which
// stay out of the request body (and cost less than hidden properties).
var ROW_HASH = Symbol("hash");
var SENT_MARKS = Symbol("sentMarks");

// A meeting row names the marks it changes: all of them for a meeting new to the server; none for
// one exchanged before the device kept marks, which the server then merges without dropping any.
function addTouchedMarks(row, known) {
  var now = marksOf(row.data);
  var before = marksBase()[row.rid];
  if (isPlainObject(before)) row.marks = touchedMarks(before, now);
  else if (known[row.rid] === undefined || known[row.rid] === BASE_DELETED)
    row.marks = Object.keys(now);
  row[SENT_MARKS] = copyMarks(now);
}

// What collect saw at its last call, so that a call looks again only at the records that changed
// since: added, removed or replaced in a list (found by comparing references), changed in place
// (named by the store when it saved them) or whose base entry changed. Hashes are kept per record
// object until the store reports it changed.
var collected = { base: null, maps: {}, lists: {}, refs: {}, index: {}, open: {} };
var hashes = new WeakMap();

function cachedHash(rec) {
  var h = hashes.get(rec);
  if (h === undefined) {
    h = hashOf(rec);
    hashes.set(rec, h);
  }
  return h;
}

function collectable(rec) {
  return !!(rec && typeof rec === "object" && rec.id);
}

function listIndex(list) {
  var at = new Map();
  for (var i = 0; i < list.length; i++) {
    if (!collectable(list[i])) continue;
    var key = String(list[i].id);
    var where = at.get(key);
    if (where) where.push(i);
    else at.set(key, [i]);
  }
  return at;
}

function indexAppended(index, list, from, open) {
  for (var i = from; i < list.length; i++) {
    if (!collectable(list[i])) continue;
    var key = String(list[i].id);
    var where = index.get(key);
    if (where) where.push(i);
    else index.set(key, [i]);
    open.add(key);
  }
}

// Ids to look at again in one collection since the last call; everything on a new base or map.
function idsToLook(coll, list, known, open) {
  var touchedIds = baseTouchedSet(coll);
  var refs = collected.refs[coll];
  var fresh = collected.base !== base || collected.maps[coll] !== known || !refs;
  // How much of the list is as it was: all of it (same), or all of it with records added at the
  // end (appended, as pulled rows are).
  var sameList = !fresh && collected.lists[coll] === list;
  var kept = 0;
  if (sameList)
    while (kept < refs.length && kept < list.length && list[kept] === refs[kept]) kept++;
  var same = sameList && kept === refs.length && kept === list.length;
  var appended = sameList && !same && kept === refs.length;
  if (appended) indexAppended(collected.index[coll], list, kept, open);
  else if (!same) collected.index[coll] = listIndex(list);
  if (fresh) {
    collected.index[coll].forEach(function (where, id) {
      open.add(id);
    });
    Object.keys(plainBaseMap(known)).forEach(function (id) {
      open.add(id);
    });
  } else if (!same && !appended) {
    var now = new Set(list);
    var before = new Set(refs);
    refs.forEach(function (rec) {
      if (!now.has(rec) && collectable(rec)) open.add(String(rec.id));
    });
    list.forEach(function (rec) {
      if (!before.has(rec) && collectable(rec)) open.add(String(rec.id));
    });
  }
  touchedIds.forEach(function (id) {
    open.add(String(id));
  });
  touchedIds.clear();
  collected.maps[coll] = known;
  collected.lists[coll] = list;
  if (!same) collected.refs[coll] = list.slice();
}

// Records the store saw changed since the last look lose their hashes and are looked at again.
function takeTouched() {
  storeCatchUp();
  store.touched.forEach(function (coll, rec) {
    hashes.delete(rec);
    if (collectable(rec)) openIds(coll).add(String(rec.id));
  });
  store.touched.clear();
}

// The rows still to send: every record whose hash differs from its base entry, and a deletion
// for every base entry without a record (collect keeps its long-standing name). Each meeting row
// names the marks it changes.
function collect() {
  var rows = rowsToSend();
  withTouchedMarks(rows);
  return rows;
}

// The marks are named only for the rows that go out in a round: a first push of a large service
// collects every record in each of its rounds. Defaults and merge pointers go with them.
function withTouchedMarks(rows) {
  var known = null;
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].coll !== "meetings") continue;
    if (!rows[i].del) {
      if (!known) known = syncBase("meetings");
      addTouchedMarks(rows[i], known);
    }
    addMeetingParts(rows[i]);
  }
  return rows;
}

function rowsToSend() {
  takeTouched();
  var rows = [];
  for (var c = 0; c < COLLS.length; c++) {
    var coll = COLLS[c];
    var list = Array.isArray(state[coll]) ? state[coll] : [];
    var known = syncBase(coll);
    var open = openIds(coll);
    idsToLook(coll, list, known, open);
    var index = collected.index[coll];
    var changed = [];
    var deleted = [];
    open.forEach(function (id) {
      var where = index.get(id);
      var due = false;
      if (where) {
        for (var w = 0; w < where.length; w++) {
          var rec = list[where[w]];
          var h = cachedHash(rec);
          if (known[id] === h) continue;
          var row = { coll: coll, rid: rec.id, data: rec };
          row[ROW_HASH] = h;
          changed.push([where[w], row]);
          due = true;
        }
      } else if (known[id] !== undefined && known[id] !== BASE_DELETED) {
        deleted.push({ coll: coll, rid: id, del: 1 });
        due = true;
      }
      if (!due) open.delete(id);
    });
    changed.sort(function (a, b) {
      return a[0] - b[0];
    });
    for (var k = 0; k < changed.length; k++) rows.push(changed[k][1]);
    Array.prototype.push.apply(rows, deleted);
  }
  collected.base = base;
  return rows;
}

// Hashes every record once after start, in slices of a few milliseconds between other work, so
// that the first sync run of the page finds them ready; a round that comes while they are under
// way waits for them rather than hashing the rest in one go. Each slice first takes what the store
// saw changed (its first write after the move from local storage names every record), so that
// the hashes made stay valid. The slices after the first follow each other as messages, which a
// page in the background does not hold back as it does timers.
var HASH_SLICE_MS = 8;
var preparing = null; // settles once the hashing after start is done
function prepareCollect() {
  var c = 0;
  var i = 0;
  var done = null;
  var slice = function () {
    takeTouched();
    var until = performance.now() + HASH_SLICE_MS;
    while (c < COLLS.length) {
      var list = Array.isArray(state[COLLS[c]]) ? state[COLLS[c]] : [];
      if (i >= list.length) {
        c++;
        i = 0;
        continue;
      }
      if (collectable(list[i])) {
        cachedHash(list[i]);
        keepFirstCopy(COLLS[c], list[i]);
      }
      i++;
      if (performance.now() > until) return false;
    }
    return true;
  };
  var step = function () {
    var finished = true;
    try {
      finished = slice();
    } finally {
      // A slice that fails ends the hashing: collect hashes what is left.
      if (finished) {
        preparing = null;
        if (done) done();
      }
    }
    if (finished) return;
    if (!preparing)
      preparing = new Promise(function (resolve) {
        done = resolve;
      });
    nextTask(step);
  };
  setTimeout(step, 0);
}

function nextTask(fn) {
  var channel = new MessageChannel();
  channel.port1.onmessage = function () {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(0);
}

function openIds(coll) {
  if (!collected.open[coll]) collected.open[coll] = new Set();
  return collected.open[coll];
}

// The maps of the base by collection, looked up once for a batch of rows.
function baseMaps() {
  var maps = Object.create(null);
  return function (coll) {
    return maps[coll] || (maps[coll] = coll === MARKS_BASE ? marksBase() : syncBase(coll));
  };
}

function markPushed(changes) {
  if (!changes.length) return; // nothing to record, and the base is large
  var known = baseMaps();
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    known(row.coll)[row.rid] = row.del ? BASE_DELETED : row[ROW_HASH];
    if (row.coll !== "meetings") continue;
    if (row.del) delete known(MARKS_BASE)[row.rid];
    else known(MARKS_BASE)[row.rid] = row[SENT_MARKS];
  }
  saveBase();
}

// Positions of the records of one list by id, built once per batch of pulled rows.
function indexById(list) {
  var at = new Map();
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    if (!rec || rec.id === undefined || rec.id === null) continue;
    var key = String(rec.id);
    var where = at.get(key);
    if (where) where.push(i);
    else at.set(key, [i]);
  }
  return at;
}

var FEW_ROWS = 16;
function positionsOf(list, rid) {
  var at = [];
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    if (rec && rec.id !== undefined && rec.id !== null && String(rec.id) === rid) at.push(i);
  }
  return at;
}

// `undo` names records whose local change the server refused: its version replaces them even
// over unsent edits. `kept` names refused records the server could not hold: they stay as they
// are: no deletion of them is taken.
function applyRemote(rows, undo, kept) {
  if (!Array.isArray(rows) || !rows.length) return 0;
  var count = 0;
  var donationsTouched = false;
  var index = Object.create(null);
  var removed = Object.create(null);
  var gone = {};
  var maps = baseMaps();
  // A few rows (the everyday round) find their records without an index of the whole list.
  var few = rows.length <= FEW_ROWS;
  for (var r = 0; r < rows.length; r++) {
    var row = rows[r];
    if (!row || COLLS.indexOf(row.coll) < 0) continue;
    var coll = row.coll;
    if (!Array.isArray(state[coll])) state[coll] = [];
    var list = state[coll];
    var rid = String(row.rid);
    if (!few && !index[coll]) index[coll] = indexById(list);
    var where = few ? positionsOf(list, rid) : index[coll].get(rid);
    var pos = where && where.length ? where[0] : -1;
    var known = maps(coll);
    settleRestored(coll, rid);
    if (row.del) {
      if (kept && kept[coll + "\n" + rid]) continue;
      if (pos >= 0) {
        // Removed at the end of the batch, so the positions held in the index stay valid.
        list[pos] = gone;
        where.shift();
        removed[coll] = true;
        count++;
      }
      known[rid] = BASE_DELETED;
      if (coll === "meetings") delete maps(MARKS_BASE)[rid];
      continue;
    }
    var data = row.data;
    if (!data || typeof data !== "object" || Array.isArray(data)) continue;
    var remoteHash = cachedHash(data);
    if (pos < 0) {
      list.push(data);
      if (where) where.push(list.length - 1);
      else if (!few) index[coll].set(rid, [list.length - 1]);
      known[rid] = remoteHash;
      if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
      count++;
      if (coll === "donations") donationsTouched = true;
      continue;
    }
    var localHash = hashOf(list[pos]);
    if (localHash === remoteHash) {
      known[rid] = remoteHash;
      if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
      continue;
    }
    // Unsent local edits win and go out next round, unless the server refused them.
    if (known[rid] !== localHash && !(undo && undo[coll + "\n" + rid])) continue;
    list[pos] = data;
    known[rid] = remoteHash;
    if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
    count++;
    if (coll === "donations") donationsTouched = true;
  }
  for (var name in removed) {
    var kept = state[name];
    var w = 0;
    for (var k = 0; k < kept.length; k++) if (kept[k] !== gone) kept[w++] = kept[k];
    kept.length = w;
  }
  if (donationsTouched) bumpReceipt();
  saveBase();
  return count;
}

function refusedKeys(named) {
  var keys = Object.create(null);
  named.forEach(function (row) {
    if (row && row.coll && row.rid && row.held !== false) keys[row.coll + "\n" + row.rid] = 1;
  });
  return keys;
}

// What the user is told of refused rows: changes undone, or records kept on this device only.
function refusedText(named, rows) {
  var back = Object.create(null);
  (Array.isArray(rows) ? rows : []).forEach(function (row) {
    if (row) back[row.coll + "\n" + row.rid] = 1;
  });
  var kept = named.some(function (row) {
    return row && !back[row.coll + "\n" + row.rid];
  });
  return kept
    ? "اتسجل على الجهاز بس — مش مسموح يتبعت"
    : "في تعديل مش مسموح بيه واترجع زي ما على السيرفر";
}

// The device's own counter goes above the numbers its donations carry, as the server's does:
// a number more than a million above their count was never given out, and counting it could
// carry the counter past the numbers that += 1 still moves on.
function bumpReceipt() {
  var top = 0;
  var list = Array.isArray(state.donations) ? state.donations : [];
  var bound = list.length + 1000000;
  for (var i = 0; i < list.length; i++) {
    var d = list[i];
    if (!d) continue;
    var m = /R-(\d+)/.exec(String(d.no === undefined || d.no === null ? "" : d.no));
    if (!m) continue;
    var n = parseInt(m[1], 10);
    if (n > top && n <= bound) top = n;
  }
  if (!state.seq || typeof state.seq !== "object") state.seq = { receipt: 1 };
  var next =
    typeof state.seq.receipt === "number" && isFinite(state.seq.receipt) ? state.seq.receipt : 1;
  if (top + 1 > next) state.seq.receipt = top + 1;
}

// Answers that end a device's token: refused, stopped or left (bad_token), unused too long
// (token_expired: one online login brings it back, offline login goes on), or the account's PIN
// changed on another device (pin_changed).
var TOKEN_ENDED = { bad_token: 1, token_expired: 1, pin_changed: 1 };

function forgetPinCheck(accountId) {
  if (off && off[accountId]) {
    delete off[accountId];
    saveOff();
  }
}

function syncReady() {
  return !!(cfg && cfg.token && session);
}

// A run belongs to the account it started for; an answer that comes back after the
// session ended or passed to another account is dropped untouched.
function runStillCurrent(run) {
  return !!(
    session &&
    session.accountId === run.owner &&
    cfg &&
    cfg.owner === run.cfgOwner &&
    cfg.token
  );
}

function syncFailText(e) {
  if (e && typeof e === "object" && e.message) return String(e.message);
  return String(e || "server");
}

function syncNow(opts) {
  opts = opts || {};
  if (!syncReady()) return Promise.resolve({ ok: false, error: "not_set" });
  if (!recordLoaded) return Promise.resolve({ ok: false, error: "not_loaded" });
  if (!online()) {
    stopListening();
    status();
    return Promise.resolve({ ok: false, error: "offline" });
  }
  // A run asked for while a request waits for news takes the wait's place.
  if (engine.listening) {
    var open = engine.listening;
    engine.wanted++;
    stopListening();
    return open.done.then(function () {
      engine.wanted--;
      return syncNow(opts);
    });
  }
  if (engine.busy) {
    engine.again = true;
    return Promise.resolve({ ok: false, error: "busy" });
  }
  return startRun(opts, false);
}

// A run, or with `live` a request that waits for news; one that finds changes to send turns
// into a run at once, and one whose answer brings news turns into a run from there.
function startRun(opts, live) {
  var run = {
    owner: session.accountId,
    cfgOwner: cfg.owner,
    pushed: 0,
    got: 0,
    rejected: 0,
    rounds: 0,
    live: live,
    wasLive: live,
    holdsBusy: false,
    stop: live ? new AbortController() : null,
    started: Date.now(),
  };
  if (!live) holdBusy(run);
  var rounds;
  try {
    rounds = syncRound(run);
  } catch (e) {
    rounds = Promise.reject(e); // never leave the engine marked busy
  }
  var done = rounds.then(
    function () {
      endRun(run);
      if (run.got > 0) {
        saveOwn();
        drawPulled();
        // Changes now arrive at any moment: the word of them never hides another that is showing,
        // such as the one confirming the user's own action.
        if (!toastTimer) toast("تم تحديث البيانات من الخادم ✓");
      }
      status();
      sendStranded();
      if (engine.again) {
        engine.again = false;
        schedule(0);
      } else {
        var quick = run.waited && !run.got && Date.now() - run.started < LIVE_QUICK_MS;
        listenSoon(quick ? LIVE_RETRY_MS : 0);
      }
      return { ok: true, pushed: run.pushed, got: run.got, rejected: run.rejected };
    },
    function (e) {
      endRun(run);
      engine.again = false;
      if (e && e.quiet) return { ok: false, error: "stopped" };
      if (e && e.stale) {
        status();
        schedule(0); // catch up for whoever owns the device now
        return { ok: false, error: "stale" };
      }
      // Rounds before the failure keep their effects: their records are stored with the cursor
      // and base that already count them as received.
      if (run.got > 0) {
        saveOwn();
        drawPulled();
      }
      var text = syncFailText(e);
      if (cfg) {
        cfg.lastErr = text;
        saveCfg();
      }
      status();
      if (e && e.badToken && !isSheetOpen()) render(); // the chip goes with the token
      if (e && e.tooLarge) toast(TOO_LARGE_TEXT, true);
      else if (opts.report) toast("تعذر الاتصال بالسيرفر — البيانات محفوظة على الجهاز", true);
      // A wait that failed (a lost connection, a server restarting) is tried again before the
      // 45 s timer comes, at a spread-out moment so that many devices do not all come at once.
      if (run.wasLive && !(e && e.badToken)) listenSoon(LIVE_RETRY_MS * (1 + Math.random()));
      return { ok: false, error: text };
    },
  );
  if (run.live) engine.listening = { run: run, done: done };
  return done;
}

function holdBusy(run) {
  if (run.holdsBusy) return;
  run.holdsBusy = true;
  engine.busy = true;
  status();
}

function endRun(run) {
  if (run.holdsBusy) engine.busy = false;
  if (engine.listening && engine.listening.run === run) engine.listening = null;
}

// A waiting request that has something to send, or that brought news, becomes an ordinary run.
function becomeRun(run) {
  if (!run.live) return;
  run.live = false;
  if (engine.listening && engine.listening.run === run) engine.listening = null;
  holdBusy(run);
}

// Keeps one request open that the server answers as soon as a change this account sees is made
// on another device, while the page is visible and online and the server offers it.
function listenSoon(gap) {
  if (engine.listenTimer) clearTimeout(engine.listenTimer);
  engine.listenTimer = null;
  var go = function () {
    engine.listenTimer = null;
    if (mayListen()) startRun({}, true);
  };
  if (gap) engine.listenTimer = setTimeout(go, gap);
  else Promise.resolve().then(go);
}

function mayListen() {
  return !!(
    engine.waits > 0 &&
    !engine.busy &&
    !engine.listening &&
    !engine.wanted &&
    !engine.timer &&
    syncReady() &&
    recordLoaded &&
    online() &&
    pageVisible()
  );
}

function pageVisible() {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

function stopListening() {
  var open = engine.listening;
  if (!open) return;
  engine.listening = null;
  open.run.aborted = true;
  open.run.stop.abort();
}

// The engine's own save of pulled records schedules no push: they came from the server, and
// the next waiting request collects anything else first.
function saveOwn() {
  engine.ownSave = true;
  try {
    // Pulled rows add, replace or remove records and never change one in place.
    save([]);
  } finally {
    engine.ownSave = false;
  }
}

// Called by the save hook after every save.
function scheduleAfterSave() {
  if (!syncReady()) return;
  if (engine.ownSave && engine.waits > 0) return;
  if (!engine.waits) return schedule(OLD_PUSH_DELAY_MS);
  var now = Date.now();
  if (!engine.firstUnsent) engine.firstUnsent = now;
  schedule(Math.max(0, Math.min(PUSH_DELAY_MS, engine.firstUnsent + PUSH_CEILING_MS - now)));
}

// Pulled changes are drawn at once, unless something is being typed (an open sheet or a focused
// field); then when the typing ends.
function drawPulled() {
  if (isTyping()) {
    engine.drawLater = true;
    return;
  }
  engine.drawLater = false;
  render();
}

function drawIfWaiting() {
  if (engine.endedSession) endSessionWhenFree();
  if (engine.drawLater && !isTyping()) drawPulled();
}

function isTyping() {
  if (isSheetOpen()) return true;
  var el = document.activeElement;
  if (!el || el === document.body) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || !!el.isContentEditable;
}

function syncRound(run) {
  if (preparing)
    return preparing.then(function () {
      if (run.aborted) throw { quiet: true };
      if (!runStillCurrent(run)) throw { stale: true };
      return syncRound(run);
    });
  run.rounds++;
  var waiting = keptRowsWait(withDeletionsAllowed(rowsToSend(), run), run);
  var changes = withChangedFields(withTouchedMarks(pushBatch(waiting)));
  // Rows left for the next round: the run goes on while they shrink (a row the server will not
  // take keeps coming back, and must not keep the run going).
  var left = waiting.length - changes.length;
  var moreToPush = left > 0 && left < (run.leftToPush === undefined ? Infinity : run.leftToPush);
  run.leftToPush = left;
  engine.firstUnsent = 0;
  var body = {
    token: cfg.token,
    deviceId: cfg.deviceId || devId(),
    label: devLabel(),
    cursor: Number(cfg.cursor) || 0,
    // The database the cursor counts in: a server restored from a backup has a new one and
    // starts such a device from the beginning.
    epoch: cfg.epoch || undefined,
    changes: changes,
  };
  if (run.rounds === 1) leaderListsWanted(body);
  heldKindsWanted(body);
  var service = run.rounds === 1 ? serviceToSend() : null;
  if (service) body.service = service;
  if (run.rounds === 1 && receiptsRunningLow())
    body.receipts = { above: localReceiptNext(), count: RECEIPT_BLOCK };
  if (changes.length || service || body.receipts) becomeRun(run);
  var sent;
  if (run.live) {
    body.wait = Math.min(LIVE_WAIT_S, engine.waits);
    run.waited = true;
    sent = post("/sync", body, { headMs: body.wait * 1000 + LIVE_SLACK_MS, stop: run.stop.signal });
  } else if (changes.length > PUSH_SMALL_ROWS) {
    sent = bodyInSlices(body).then(function (bytes) {
      if (!runStillCurrent(run)) throw { stale: true };
      return post("/sync", body, { bytes: bytes });
    });
  } else {
    sent = post("/sync", body);
  }
  var cursorBefore = body.cursor;
  return sent.then(hashedPulled).then(
    function (ans) {
      if (run.aborted) throw { quiet: true };
      becomeRun(run);
      if (!runStillCurrent(run)) throw { stale: true };
      if (ans && TOO_LARGE[ans.error] && changes.length) {
        // The round changed nothing on the server: it goes again, smaller, at once.
        if (!smallerPushes(changes.length)) throw { message: TOO_LARGE_TEXT, tooLarge: true };
        run.leftToPush = undefined;
        return syncRound(run);
      }
      if (!ans || ans.ok !== true) {
        var fail = { message: (ans && ans.error) || "server" };
        if (ans && TOKEN_ENDED[ans.error]) {
          cfg.token = "";
          if (cfg.tokens && session) delete cfg.tokens[session.accountId];
          // Only a changed PIN makes the stored check of the old one worthless.
          if (ans.error === "pin_changed" && session) forgetPinCheck(session.accountId);
          saveCfg();
          fail.badToken = true;
          endSession(ans);
        }
        throw fail;
      }
      // A server restored from a backup has a new epoch and answers from the beginning. What it
      // holds is older than what the device knew: with the base emptied, the device's records
      // (and their marks and the service's details) all go out again and nothing is sent as
      // deleted, so nothing the backup lacks is lost. A restore of the device's own that waits
      // for its full pull keeps waiting.
      var restored =
        typeof ans.epoch === "string" && !!ans.epoch && !!cfg.epoch && ans.epoch !== cfg.epoch;
      if (restored) {
        var pending = restorePending();
        base = {};
        if (pending) base[RESTORE_BASE] = pending;
        saveBase();
      }
      var named = Array.isArray(ans.refused) ? ans.refused : null;
      var kept = keptRefusals(named, changes);
      markPushed(withoutKept(changes, kept));
      meetingPartsSent(changes, ans);
      keepSent(changes, named);
      if (service) markServiceSent(service);
      if (ans.receipts) takeReceiptBlock(ans.receipts);
      run.pushed += changes.length;
      var refused = Number(ans.rejected) || 0;
      var undo = named ? refusedKeys(named) : null;
      if (refused) {
        run.rejected += refused;
        // A server that holds refused rows for the leaders says which and why.
        if (notedRefusals(named).length) tellRefusals(named);
        else if (!syncWarned) {
          syncWarned = true;
          // A newer server names them: edits go back to its version, refused creations stay here.
          var told = named
            ? refusedText(named, ans.changes)
            : "في سجلات قديمة مش مسموح بيها — اتخطت";
          setTimeout(function () {
            toast(told, true);
          }, 400);
        }
      }
      var gotBefore = run.got;
      run.got += applyRemote(Array.isArray(ans.changes) ? ans.changes : [], undo, kept);
      run.got += letGoHeld(named, ans.changes);
      keepExchanged(ans.changes);
      if (ans.service) run.got += applyService(ans.service);

      takeLeaderLists(ans, !body.cursor || restored);
      if (ans.church && ans.church.code) cfg.code = ans.church.code;
      if (ans.account && session) {
        session.name = ans.account.name;
        session.role = ans.account.role;
        // The stage too: what the screens offer a stage leader follows it.
        if (typeof ans.account.stage === "string") session.stage = ans.account.stage;
        session.classes = Array.isArray(ans.account.classes) ? ans.account.classes.slice() : [];
        saveSession();
      }
      if (ans.rev) cfg.cursor = ans.rev;
      if (typeof ans.epoch === "string" && ans.epoch) cfg.epoch = ans.epoch;
      cfg.lastSync = Date.now();
      cfg.lastErr = "";
      takeServerTime(ans.now);
      saveCfg();
      engine.waits = Number(ans.waits) > 0 ? Number(ans.waits) : 0;
      // The records a round brought are stored with the base and cursor that count them as
      // received, not only at the end of the run: a page closed between rounds loses none.
      if (run.got > gotBefore) saveOwn();
      // Rounds go on while the server says more is waiting and the cursor moves (a server that
      // repeats itself ends the run); after a restore, one more round sends what the emptied base
      // no longer shows as sent.
      var moved = !!ans.rev && ans.rev !== cursorBefore;
      if (restored && !run.resent) {
        run.resent = true;
        return syncRound(run);
      }
      if ((ans.more === true && moved) || moreToPush) return syncRound(run);
      if (ans.more !== true) releaseRestored();
      return run;
    },
    function (e) {
      if (run.aborted) throw { quiet: true };
      if (!runStillCurrent(run)) throw { stale: true };
      markUncertain(changes);
      throw e;
    },
  );
}

// A push that would delete much of the service asks first: a wiped or damaged record would
// otherwise empty every device. Declined, the round sends no deletions and the next one asks again.
var MANY_DELETIONS = 50;
var LARGE_SHARE = 0.1;
function withDeletionsAllowed(changes, run) {
  var deletions = changes.filter(function (row) {
    return row.del;
  }).length;
  if (deletions < 10 || run.deletions === "allowed") return changes;
  if (run.deletions === "declined") return withoutDeletions(changes);
  var known = 0;
  COLLS.forEach(function (coll) {
    var entries = syncBase(coll);
    for (var rid in entries) if (entries[rid] !== BASE_DELETED) known++;
  });
  if (deletions < MANY_DELETIONS && deletions <= LARGE_SHARE * known) return changes;
  var question =
    "المزامنة هتمسح " + deletions + " سجل من البيانات المشتركة على كل الأجهزة. تكمل المسح؟";
  // One answer holds for the whole run, whose rounds may carry the rows in several batches.
  run.deletions = confirm(question) ? "allowed" : "declined";
  return run.deletions === "allowed" ? changes : withoutDeletions(changes);
}

function withoutDeletions(changes) {
  return changes.filter(function (row) {
    return !row.del;
  });
}

// A first push of a large service is tens of megabytes: it goes in batches of at most
// PUSH_BATCH_ROWS rows and about PUSH_BATCH_CHARS characters, well inside what a server takes in
// one body (an Arabic character is two bytes of it), and the run sends the rest in the rounds after.
var PUSH_BATCH_ROWS = 2000;
var PUSH_BATCH_CHARS = 2 * 1024 * 1024;
var PUSH_SMALL_ROWS = 200;
// A proxy in front of the server may take less than the server does (nginx's default is 1 MiB):
// a body it refuses as too large halves the batches for the rest of the page's life.
var pushLimit = { rows: PUSH_BATCH_ROWS, chars: PUSH_BATCH_CHARS };
var TOO_LARGE = { http_413: true, body_too_large: true };
var TOO_LARGE_TEXT = "البيانات كبيرة على السيرفر — كلّم المسؤول";
function pushBatch(changes) {
  if (
    changes.length <= Math.min(PUSH_SMALL_ROWS, pushLimit.rows) &&
    pushLimit.chars >= PUSH_BATCH_CHARS
  )
    return changes;
  var chars = 0;
  for (var i = 0; i < changes.length && i < pushLimit.rows; i++) {
    var row = changes[i];
    // The record's text length comes with its hash: the body is not written twice.
    chars += row.del ? 40 : hashedLength(row[ROW_HASH]) + 60;
    if (chars > pushLimit.chars && i > 0) return changes.slice(0, i);
  }
  return changes.slice(0, i);
}

// Halves the batches below the one refused; false once a single row was refused.
function smallerPushes(refusedRows) {
  if (refusedRows <= 1) return false;
  pushLimit = {
    rows: Math.max(1, Math.floor(refusedRows / 2)),
    chars: Math.max(1024, Math.floor(pushLimit.chars / 2)),
  };
  return true;
}

// The records of a large answer are hashed, and its meetings' marks copied for the base, a few at
// a time before the answer is taken in (they are the answer's own objects until then).
var MANY_PULLED = 100;
var marksCopies = new WeakMap();

// A pulled meeting's marks as the base keeps them: a copy, made beforehand or now.
function pulledMarks(data) {
  var copy = marksCopies.get(data);
  if (copy === undefined) return copyMarks(marksOf(data));
  marksCopies.delete(data);
  return copy;
}
function hashedPulled(ans) {
  var rows = ans && Array.isArray(ans.changes) ? ans.changes : [];
  if (rows.length <= MANY_PULLED) return ans;
  return inSlices(rows.length, function (i) {
    var data = rows[i] && rows[i].data;
    if (!data || typeof data !== "object" || Array.isArray(data)) return;
    cachedHash(data);
    if (rows[i].coll === "meetings") marksCopies.set(data, copyMarks(marksOf(data)));
  }).then(function () {
    return ans;
  });
}

// A large push's request body, the same bytes as the whole body written at once, written and
// encoded a few rows at a time between other work (a record changed meanwhile goes out as it is
// then, and again in the next round, as its hash in the row is the one collected).
function bodyInSlices(body) {
  var rows = body.changes;
  var whole = JSON.stringify(Object.assign({}, body, { changes: [] }));
  // No value before the changes is anything but a number or a string, in which a quote is escaped.
  var at = whole.indexOf('"changes":[]') + '"changes":['.length;
  var encoder = new TextEncoder();
  var parts = [encoder.encode(whole.slice(0, at))];
  var texts = [];
  return inSlices(
    rows.length,
    function (i) {
      texts.push(JSON.stringify(rows[i]));
    },
    function (first) {
      parts.push(encoder.encode((first ? "" : ",") + texts.join(",")));
      texts = [];
    },
  ).then(function () {
    parts.push(encoder.encode(whole.slice(at)));
    return joinedBytes(parts);
  });
}

function joinedBytes(parts) {
  var size = 0;
  for (var i = 0; i < parts.length; i++) size += parts[i].length;
  var out = new Uint8Array(size);
  for (var k = 0, at = 0; k < parts.length; k++) {
    out.set(parts[k], at);
    at += parts[k].length;
  }
  return out;
}

// Calls `each` for 0 … count-1 in slices of a few milliseconds, the first at once and each next
// one as its own task, and `sliceDone(first)` after each slice; settles when all are done.
function inSlices(count, each, sliceDone) {
  var i = 0;
  return new Promise(function (resolve, reject) {
    var step = function () {
      try {
        var first = i === 0;
        var until = performance.now() + HASH_SLICE_MS;
        do each(i++);
        while (i < count && performance.now() <= until);
        if (sliceDone) sliceDone(first);
        if (i < count) nextTask(step);
        else resolve();
      } catch (e) {
        reject(e);
      }
    };
    if (count > 0) step();
    else resolve();
  });
}

// A round without an answer may still have reached the server. A record the base does not show
// as sent gets an entry that matches no hash: it still goes out again, and if it is deleted
// before that, the deletion goes out too instead of the server's copy coming back.
function markUncertain(changes) {
  var marked = false;
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    if (row.del) continue;
    var known = syncBase(row.coll);
    if (known[row.rid] !== undefined && known[row.rid] !== BASE_DELETED) continue;
    known[row.rid] = BASE_UNCERTAIN;
    marked = true;
  }
  if (marked) saveBase();
}

function schedule(ms) {
  if (!syncReady()) return;
  if (engine.timer) clearTimeout(engine.timer);
  engine.timer = setTimeout(function () {
    engine.timer = null;
    syncNow();
  }, ms);
}

function isSheetOpen() {
  var root = document.getElementById("sheetRoot");
  return !!(root && root.innerHTML.trim());
}

function ago(time) {
  time = Number(time) || 0;
  if (!time) return "لسه";
  var d = Math.round((Date.now() - time) / 1000);
  if (d < 60) return "دلوقتي";
  if (d < 3600) return "من " + Math.round(d / 60) + " دقيقة";
  if (d < 86400) return "من " + Math.round(d / 3600) + " ساعة";
  return "من " + Math.round(d / 86400) + " يوم";
}

function statusHTML() {
  // An expired token: the work goes on here, and one online login brings syncing back.
  if (session && cfg && !cfg.token)
    return (
      '<span class="badge">محتاج دخول</span> <span class="small muted">' +
      esc(RELOGIN_TEXT) +
      '</span> <button class="btn sm ghost" data-act="syncRelogin">ادخل تاني</button>'
    );
  if (!syncReady()) return '<span class="badge">مش متصل</span>';
  if (engine.busy) return '<span class="badge processing">بيزامن…</span>';
  if (!online())
    return '<span class="badge">أوفلاين</span> <span class="small muted">هيترفع لما النت يرجع</span>';
  if (cfg.lastErr)
    return '<span class="badge" style="background:#fdecec;color:#b42318">مشكلة في الاتصال</span>';
  return (
    '<span class="badge ready">متصل</span> <span class="small muted">آخر مزامنة ' +
    esc(ago(cfg.lastSync)) +
    "</span>"
  );
}

function status() {
  var line = document.getElementById("syncStatusLine");
  if (line) line.innerHTML = statusHTML();
}

// What a pushed meeting carries beyond its marks. The marks of one-tap marking go out as defaults
// (`defaults`, beside `marks`, so that an older server reads the row as before), which the server
// takes only for members it holds no mark for; and the deletion of a twin merged into another
// meeting names that meeting (`mergedInto`), so that marks a device sends later for the twin land
// on it. Both wait in the sync base until a push that carries them is answered: closing the app
// offline loses neither.
var DEFAULTS_BASE = "_defaults"; // meeting id -> members marked by one-tap marking, not yet sent
var MERGED_BASE = "_merged"; // twin id -> the meeting it was merged into, until the deletion is sent

function baseTable(name) {
  if (!base || typeof base !== "object") base = {};
  if (!isPlainObject(base[name])) base[name] = {};
  return base[name];
}

function pendingDefaults(meetingId) {
  var table = baseTable(DEFAULTS_BASE);
  return hasOwn(table, meetingId) && Array.isArray(table[meetingId]) ? table[meetingId] : [];
}

function setPendingDefaults(meetingId, ids) {
  var table = baseTable(DEFAULTS_BASE);
  if (ids.length) putOwn(table, meetingId, ids);
  else delete table[meetingId];
}

function withoutIds(list, ids) {
  var gone = new Set(ids);
  return list.filter(function (id) {
    return !gone.has(id);
  });
}

watchMarks(function (event) {
  // Only a device attached to shared data sends marks anywhere.
  if (!cfg || !cfg.code) return;
  var id = event.meetingId;
  if (event.kind === "defaults") {
    var now = pendingDefaults(id);
    setPendingDefaults(id, now.concat(withoutIds(event.ids, now)));
  } else if (event.kind === "explicit") {
    setPendingDefaults(id, withoutIds(pendingDefaults(id), event.ids));
  } else if (event.kind === "merged") {
    // The twin's defaults that the kept meeting took stay defaults there.
    var taken = new Set(event.ids);
    var moved = pendingDefaults(id).filter(function (member) {
      return taken.has(member);
    });
    setPendingDefaults(event.into, pendingDefaults(event.into).concat(moved));
    setPendingDefaults(id, []);
    // A twin the server never had goes without a deletion row, and so without a pointer.
    var sent = syncBase("meetings")[id];
    if (sent !== undefined && sent !== BASE_DELETED) putOwn(baseTable(MERGED_BASE), id, event.into);
  }
  saveBase();
});

// Adds to a meeting row what it carries beyond its marks: on a deletion, the meeting a merged
// twin went into; otherwise the members among those it names whose present mark is still a
// default.
function addMeetingParts(row) {
  if (row.del) {
    var merged = baseTable(MERGED_BASE);
    if (hasOwn(merged, row.rid)) row.mergedInto = merged[row.rid];
    return;
  }
  var pending = pendingDefaults(row.rid);
  if (!pending.length) return;
  var marks = isPlainObject(row.data.att) ? row.data.att : {};
  var named = Array.isArray(row.marks) ? new Set(row.marks) : null;
  var defaults = pending.filter(function (id) {
    return hasOwn(marks, id) && marks[id] === "p" && (!named || named.has(id));
  });
  if (defaults.length) row.defaults = defaults;
}

// After an answered push: the defaults and pointers it carried are sent; the members whose marks
// the server kept instead of the defaults are no longer the one-tap action's to take back.
function meetingPartsSent(changes, ans) {
  var touched = false;
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    if (row.coll !== "meetings") continue;
    if (row.del) {
      var merged = baseTable(MERGED_BASE);
      if (hasOwn(merged, row.rid)) delete merged[row.rid];
      setPendingDefaults(row.rid, []);
      touched = true;
    } else if (row.defaults) {
      setPendingDefaults(row.rid, withoutIds(pendingDefaults(row.rid), row.defaults));
      touched = true;
    }
  }
  var kept = ans && Array.isArray(ans.marksKept) ? ans.marksKept : [];
  kept.forEach(function (entry) {
    if (entry && typeof entry.rid === "string" && Array.isArray(entry.members))
      defaultsOverruled(entry.rid, entry.members);
  });
  if (touched) saveBase();
}

// What a device does with its rows that the server refused and says it held for the leaders (each
// refused entry with `why` and `held`; an older server says neither, and its refusals keep their
// old handling). A held row that the account can no longer see leaves the device, since the
// leaders have it now; one that it still sees goes back to the server's version. A row the server
// could not hold (its list full, or the record too large) stays on the device as it is: it is not
// counted as sent, no deletion or version from the server replaces it, and it goes out again with
// the next run that is not a wait for news (a save, a start, the network or the page coming back).
var HELD_KEPT_KEY = "ostira_held_kept_v1";

function refusalKey(coll, rid) {
  return coll + "\n" + rid;
}

function notedRefusals(named) {
  return (Array.isArray(named) ? named : []).filter(function (row) {
    return row && COLLS.indexOf(row.coll) >= 0 && row.rid && typeof row.held === "boolean";
  });
}

function keptKeys() {
  var kept = rd(HELD_KEPT_KEY, null);
  var owner = session ? session.accountId : "";
  return isPlainObject(kept) && kept.owner === owner && isPlainObject(kept.keys)
    ? kept
    : { owner: owner, keys: {} };
}

// Takes the answer's word on each refused row of a round (a row it took is no longer kept) and
// yields the keys of the rows kept on the device, null when there are none.
function keptRefusals(named, pushed) {
  var kept = keptKeys();
  var before = Object.keys(kept.keys).length;
  var noted = Object.create(null);
  notedRefusals(named).forEach(function (row) {
    noted[refusalKey(row.coll, String(row.rid))] = row;
  });
  pushed.forEach(function (row) {
    var key = refusalKey(row.coll, String(row.rid));
    if (noted[key] && !noted[key].held) kept.keys[key] = 1;
    else delete kept.keys[key];
  });
  var after = Object.keys(kept.keys).length;
  if (after || before) wr(HELD_KEPT_KEY, after ? kept : null);
  return after ? kept.keys : null;
}

function withoutKept(rows, kept) {
  if (!kept) return rows;
  return rows.filter(function (row) {
    return !kept[refusalKey(row.coll, String(row.rid))];
  });
}

// A wait for news sends none of the kept rows: the server would only turn them away again.
function keptRowsWait(rows, run) {
  if (!run.live) return rows;
  var kept = keptKeys().keys;
  return Object.keys(kept).length ? withoutKept(rows, kept) : rows;
}

function answeredVersions(rows) {
  var back = Object.create(null);
  (Array.isArray(rows) ? rows : []).forEach(function (row) {
    if (row && row.data) back[refusalKey(row.coll, String(row.rid))] = 1;
  });
  return back;
}

// The held rows that the answer brings no version of: outside the account's reach, they leave
// the device. Yields how many records went.
function letGoHeld(named, rows) {
  var back = answeredVersions(rows);
  var gone = 0;
  notedRefusals(named).forEach(function (row) {
    var rid = String(row.rid);
    if (!row.held || back[refusalKey(row.coll, rid)]) return;
    var list = Array.isArray(state[row.coll]) ? state[row.coll] : [];
    var kept = list.filter(function (rec) {
      return !(rec && String(rec.id) === rid);
    });
    if (kept.length === list.length) return;
    state[row.coll] = kept;
    var known = syncBase(row.coll);
    // Gone from both sides as far as this device goes: no deletion of it is sent.
    if (known[rid] !== undefined) known[rid] = BASE_DELETED;
    if (row.coll === "meetings") delete marksBase()[rid];
    forgetExchanged(row.coll, rid);
    gone++;
  });
  if (gone) saveBase();
  return gone;
}

// What the user is told, in one sentence: the first record by name, why, and how many more.
var REFUSAL_REASONS = {
  outside: "لأنه مبقاش في فصولك",
  role: "لأن حسابك مش مسموح له بكده",
  full: "لأن قايمة المراجعة عند الأمين مليانة",
  large: "لأنه أكبر من إنه يتبعت للأمين",
};

function refusedRecordName(row) {
  var rid = String(row.rid);
  var list = Array.isArray(state[row.coll]) ? state[row.coll] : [];
  var rec = list.find(function (r) {
    return r && String(r.id) === rid;
  });
  var name = rec ? heldName({ coll: row.coll, data: rec }) : "";
  return "ال" + HELD_WORDS[row.coll] + (name ? " «" + name + "»" : "");
}

function refusalSentence(named) {
  var noted = notedRefusals(named);
  if (!noted.length) return null;
  var first = noted[0];
  var what = refusedRecordName(first);
  var edit = first.kind === "edit";
  var reason = REFUSAL_REASONS[first.why] || REFUSAL_REASONS.role;
  var text = first.held
    ? (edit ? "تعديلك على " + what : what) + " اتبعت للأمين يراجعه، " + reason
    : (edit ? "تعديلك على " + what : what) + " فضل على الجهاز بس، " + reason;
  if (noted.length > 1) text += " (ومعاه " + (noted.length - 1) + " كمان)";
  return text;
}

// Each refusal is told once per page life; a row sent again and refused the same way is not.
var toldRefusals = new Set();
function tellRefusals(named) {
  var fresh = notedRefusals(named).filter(function (row) {
    var key = refusalKey(row.coll, String(row.rid)) + "\n" + row.why + "\n" + row.held;
    if (toldRefusals.has(key)) return false;
    toldRefusals.add(key);
    return true;
  });
  if (!fresh.length) return true;
  var text = refusalSentence(fresh);
  setTimeout(function () {
    toast(text, true);
  }, 400);
  return true;
}

// Beside the record hashes, the base keeps each record of the collections that several people
// edit as last exchanged (its JSON text), so that a pushed edit names the fields this device
// changed since then (`fields`, with their values as then in `before`) and the server changes only
// those on its record. A record without such a copy (new to the server, exchanged before the device
// kept copies, or of a collection without them) goes whole, as older clients send it. Meetings
// (whose marks merge member by member) and donations, the bulk of a large service, keep none:
// their copies would cost every large sync more than their rare concurrent edits are worth.
var FIELDS_BASE = "_fields";
var FIELD_COPIES = { members: 1, servants: 1, families: 1, classes: 1, followups: 1 };

function fieldsBase() {
  if (!base || typeof base !== "object") base = {};
  if (!isPlainObject(base[FIELDS_BASE])) base[FIELDS_BASE] = {};
  watchBase(base);
  return base[FIELDS_BASE];
}

function exchangedKey(coll, rid) {
  return coll + "/" + rid;
}

function exchangedText(rec) {
  return JSON.stringify(rec);
}

function forgetExchanged(coll, rid) {
  var copies = fieldsBase();
  var key = exchangedKey(coll, rid);
  if (copies[key] !== undefined) delete copies[key];
}

// After the pulled rows are applied: a record whose base entry is now the pulled version's hash
// is that version as last exchanged; a deleted one has none.
function keepExchanged(rows) {
  if (!Array.isArray(rows) || !rows.length) return;
  var copies = fieldsBase();
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (!row || !FIELD_COPIES[row.coll]) continue;
    var rid = String(row.rid);
    if (row.del) {
      forgetExchanged(row.coll, rid);
      continue;
    }
    if (!isPlainObject(row.data)) continue;
    if (syncBase(row.coll)[rid] !== cachedHash(row.data)) continue;
    var text = exchangedText(row.data);
    if (copies[exchangedKey(row.coll, rid)] !== text) copies[exchangedKey(row.coll, rid)] = text;
  }
}

// Rows the server took are, as sent, what this device last exchanged, until the server's own
// version of them arrives; a record changed again since it was collected keeps its older copy.
function keepSent(rows, named) {
  var refused = Object.create(null);
  (Array.isArray(named) ? named : []).forEach(function (row) {
    if (row) refused[exchangedKey(row.coll, String(row.rid))] = 1;
  });
  var copies = null;
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (row.del || !FIELD_COPIES[row.coll] || refused[exchangedKey(row.coll, row.rid)]) continue;
    // Hashed afresh: a change made in place while the request was under way is not yet known.
    var text = exchangedText(row.data);
    if (hashOfText(text) !== row[ROW_HASH]) continue;
    copies = copies || fieldsBase();
    copies[exchangedKey(row.coll, row.rid)] = text;
  }
}

// A device that kept no copies yet (one upgraded from an older app) takes them from the records
// that are as last exchanged, as they are hashed after start.
function keepFirstCopy(coll, rec) {
  if (!FIELD_COPIES[coll]) return;
  var known = syncBase(coll)[rec.id];
  if (known === undefined || known === BASE_DELETED) return;
  var copies = fieldsBase();
  var key = exchangedKey(coll, rec.id);
  if (copies[key] !== undefined || known !== cachedHash(rec)) return;
  copies[key] = exchangedText(rec);
}

function parsedCopy(text) {
  try {
    var copy = JSON.parse(text);
    return isPlainObject(copy) ? copy : null;
  } catch (e) {
    return null;
  }
}

function sameValue(left, right) {
  return JSON.stringify(left) === JSON.stringify(right);
}

// Names the fields each row changes since its record was last exchanged, for the rows that go out
// in a round.
function withChangedFields(rows) {
  var copies = null;
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (row.del || !FIELD_COPIES[row.coll] || !isPlainObject(row.data)) continue;
    copies = copies || fieldsBase();
    var text = copies[exchangedKey(row.coll, row.rid)];
    var before = typeof text === "string" ? parsedCopy(text) : null;
    if (!before) continue;
    var fields = [];
    var was = {};
    var seen = Object.create(null);
    Object.keys(before)
      .concat(Object.keys(row.data))
      .forEach(function (name) {
        if (seen[name] || name === "id") return;
        seen[name] = true;
        if (sameValue(before[name], row.data[name])) return;
        fields.push(name);
        if (name in before) was[name] = before[name];
      });
    row.fields = fields;
    row.before = was;
  }
  return rows;
}

// What a device of a shared service takes from the server beside records: receipt numbers in
// blocks, so no two devices give one number, and the service's details and settings.

// Numbers asked for at a time; a new block is asked for once fewer than half are left.
var RECEIPT_BLOCK = 20;

// The blocks this device holds, as [next, end) pairs in cfg.receipts; none until the server first
// gives one (an older server never does, and the device's own counter goes on as before).
function receiptBlocks() {
  return cfg && Array.isArray(cfg.receipts) ? cfg.receipts : null;
}

// A block whose numbers all stay exact, so that += 1 always moves on; an older server could hand
// out blocks past 2^53, where it stops.
function usableBlock(block) {
  return (
    Array.isArray(block) &&
    Number.isSafeInteger(block[0]) &&
    Number.isSafeInteger(block[1]) &&
    block[0] > 0 &&
    block[0] < block[1]
  );
}

function receiptsLeft() {
  var blocks = receiptBlocks() || [];
  var left = 0;
  for (var i = 0; i < blocks.length; i++)
    if (usableBlock(blocks[i])) left += blocks[i][1] - blocks[i][0];
  return left;
}

function receiptsRunningLow() {
  return receiptsLeft() < RECEIPT_BLOCK / 2;
}

// Above every number this device gave or saw, so the first block starts above them.
function localReceiptNext() {
  bumpReceipt();
  return num(state.seq && state.seq.receipt) || 1;
}

function takeReceiptBlock(block) {
  var from = Number(block && block.from);
  var count = Number(block && block.count);
  if (!Number.isSafeInteger(count) || !usableBlock([from, from + count])) return;
  if (!receiptBlocks()) cfg.receipts = [];
  cfg.receipts.push([from, from + count]);
  numberOwedDonations();
  saveCfg();
}

// The next number of the blocks, taken from them; 0 once they ran out. Used up and unusable
// blocks go.
function nextBlockNumber() {
  var blocks = receiptBlocks();
  while (blocks.length && !usableBlock(blocks[0])) blocks.shift();
  if (!blocks.length) return 0;
  blocks[0][0] += 1;
  return blocks[0][0] - 1;
}

// The next number of the blocks, or "" when they ran out; the donation is then numbered as soon
// as a block arrives, so no number is ever shown twice or changed once shown.
function blockReceiptNo(donation) {
  var number = nextBlockNumber();
  var no = number ? receiptNo(number) : "";
  if (!number) {
    if (!Array.isArray(cfg.receiptsOwed)) cfg.receiptsOwed = [];
    cfg.receiptsOwed.push(donation.id);
  }
  saveCfg();
  if (receiptsRunningLow()) schedule(0);
  return no;
}

function numberOwedDonations() {
  var owed = Array.isArray(cfg.receiptsOwed) ? cfg.receiptsOwed : [];
  if (!owed.length) return;
  var changed = false;
  var waiting = [];
  owed.forEach(function (id) {
    var donation = (state.donations || []).find(function (d) {
      return d && d.id === id;
    });
    if (!donation || donation.no) return;
    var number = nextBlockNumber();
    if (!number) {
      waiting.push(id);
      return;
    }
    donation.no = receiptNo(number);
    changed = true;
  });
  cfg.receiptsOwed = waiting;
  if (changed) save();
}

function attachReceiptBlocks() {
  var appTakeReceiptNo = takeReceiptNo;
  takeReceiptNo = function (donation) {
    return receiptBlocks() && session ? blockReceiptNo(donation) : appTakeReceiptNo(donation);
  };
}

// The service's details and settings travel together; the leader sends them when they changed
// since they were last exchanged, marked first when this device never exchanged them, so that a
// copy the server already holds wins over it.
function serviceDetails() {
  return { church: state.church, settings: state.settings };
}

function serviceBase() {
  if (!base || typeof base !== "object") base = {};
  return typeof base[SERVICE_BASE] === "string" ? base[SERVICE_BASE] : "";
}

// Another role's changed copy goes too: the server refuses it and answers with the service's,
// which replaces it.
function serviceToSend() {
  var data = serviceDetails();
  var hash = hashOf(data);
  var known = serviceBase();
  if (known === hash || (!known && !may("service", "edit"))) return null;
  var sent = { data: data };
  if (!known) sent.first = true;
  Object.defineProperty(sent, "hash", { value: hash, enumerable: false });
  return sent;
}

function markServiceSent(sent) {
  base[SERVICE_BASE] = sent.hash;
  saveBase();
}

// The server's copy replaces the local one unless the leader changed his since the exchange.
function applyService(service) {
  var data = service && service.data;
  if (!isPlainObject(data)) return 0;
  var local = hashOf(serviceDetails());
  if (may("service", "edit") && serviceBase() && local !== serviceBase()) return 0;
  var next = completeState({ church: data.church, settings: data.settings });
  var changed = hashOf({ church: next.church, settings: next.settings }) !== local;
  state.church = next.church;
  state.settings = next.settings;
  base[SERVICE_BASE] = hashOf(serviceDetails());
  saveBase();
  return changed ? 1 : 0;
}

// Restoring a backup on a device attached to a shared service. The server's copy wins for every
// record it holds (the backup's copy waits for it and is replaced when it arrives); records found
// only in the backup go out as new records once the full pull has shown the server lacks them; no
// deletion is sent because of a restore; a record deleted elsewhere since the backup stays deleted;
// the device's unsent changes are kept and go out; the service's details and settings stay the
// service's; and the receipt counter never goes down.
var RESTORE_BASE = "_restore";

function sharedDevice() {
  return !!(cfg && cfg.owner && configuredCode());
}

function restorePending() {
  return base && isPlainObject(base[RESTORE_BASE]) ? base[RESTORE_BASE] : null;
}

function restoreKey(coll, rid) {
  return coll + "\n" + rid;
}

function restoreShared(parsed) {
  var unsent = collect();
  var kept = { church: state.church, settings: state.settings, seq: state.seq };
  var next = completeState(parsed);
  next.church = kept.church;
  next.settings = kept.settings;
  next.seq = Object.assign({}, next.seq, {
    receipt: Math.max(num(kept.seq && kept.seq.receipt) || 1, num(next.seq.receipt) || 1),
  });
  var fresh = {};
  var pending = {};
  COLLS.forEach(function (coll) {
    fresh[coll] = {};
    next[coll].forEach(function (rec) {
      if (!rec || !rec.id) return;
      fresh[coll][rec.id] = hashOf(rec);
      pending[restoreKey(coll, rec.id)] = 1;
    });
  });
  if (typeof base[SERVICE_BASE] === "string") fresh[SERVICE_BASE] = base[SERVICE_BASE];
  fresh[RESTORE_BASE] = pending;
  state = next;
  base = fresh;
  // Unsent changes made before the restore stay changes: they go out at the next sync.
  unsent.forEach(function (row) {
    var list = state[row.coll];
    var at = list.findIndex(function (rec) {
      return rec && rec.id === row.rid;
    });
    delete pending[restoreKey(row.coll, row.rid)];
    if (row.del) {
      if (at >= 0) list.splice(at, 1);
      base[row.coll][row.rid] = BASE_RESTORED;
      return;
    }
    if (at >= 0) list[at] = row.data;
    else list.push(row.data);
    delete base[row.coll][row.rid];
  });
  cfg.cursor = 0;
  saveCfg();
  saveBase();
  save();
  toast("اتسترجع البيانات ✓ — هتتظبط مع السيرفر في المزامنة الجاية");
  route("home");
}

// A pulled row settles a restored record: the server holds it (or holds its deletion).
function settleRestored(coll, rid) {
  var pending = restorePending();
  if (pending) delete pending[restoreKey(coll, rid)];
}

// Once the whole pull came in, what the server never sent is the backup's own: it goes out new.
function releaseRestored() {
  var pending = restorePending();
  if (!pending) return;
  Object.keys(pending).forEach(function (key) {
    var cut = key.indexOf("\n");
    var known = syncBase(key.slice(0, cut));
    delete known[key.slice(cut + 1)];
  });
  delete base[RESTORE_BASE];
  saveBase();
  if (Object.keys(pending).length) schedule(0);
}

function attachSharedRestore() {
  var appRestore = restoreFromText;
  restoreFromText = function (content) {
    if (!sharedDevice()) return appRestore(content);
    var parsed;
    try {
      parsed = JSON.parse(content);
    } catch (e) {
      parsed = null;
    }
    if (!isValidBackup(parsed)) return appRestore(content);
    if (
      !confirm(
        "الجهاز ده مربوط بخدمة مشتركة: اللي على السيرفر هيفضل زي ما هو، والسجلات اللي في النسخة بس هتترفع كسجلات جديدة، ومش هيتمسح حاجة من الأجهزة التانية. تكمل؟",
      )
    )
      return;
    restoreShared(parsed);
  };
}

var accCache = [];
var reqCache = [];
var reqPending = 0;
var reqLoading = false;
var lastReqTry = 0;
var lastSig = "";

function admToken() {
  return (cfg && cfg.token) || "";
}

function admPinInput(id, label) {
  return (
    '<div class="field"><label for="' +
    id +
    '">' +
    esc(label) +
    "</label>" +
    '<input class="inp num" id="' +
    id +
    '" type="tel" inputmode="numeric" maxlength="8" autocomplete="off"></div>'
  );
}

// PIN fields keep digits only.
function admDigitsOnly(input) {
  if (!input) return;
  input.addEventListener("input", function () {
    var clean = digits(input.value).slice(0, 8);
    if (clean !== input.value) input.value = clean;
  });
}

function sharedCard() {
  var code = (cfg && cfg.code) || "";
  var h =
    '<div class="card" id="syncCard">' +
    '<div class="card-h"><div class="card-t">البيانات المشتركة بين الخدام</div></div>' +
    '<div class="center">' +
    '<div class="xs muted">كود الخدمة</div>' +
    '<div class="b" dir="ltr" style="font-family:ui-monospace,Consolas,monospace;font-size:26px;font-weight:800;letter-spacing:5px;margin:4px 0">' +
    esc(code || "—") +
    "</div>" +
    '<div class="xs muted" id="syncCodeNote">' +
    // Only the leader approves join requests: the others are told whose approval it waits for.
    (isAdminNow()
      ? "أي خادم يكتب الكود ده ويستنى موافقتك"
      : "أي خادم يكتب الكود ده ويستنى موافقة أمين الخدمة") +
    "</div>" +
    "</div>" +
    '<div class="row" style="margin-top:11px">' +
    '<button class="btn ghost sm grow" data-act="syncCopy">نسخ الكود</button>' +
    '<button class="btn sm grow" data-act="syncNow">مزامنة الآن</button>' +
    "</div>" +
    '<div class="row wrap" id="syncStatusLine" style="margin-top:10px">' +
    statusHTML() +
    "</div>" +
    deviceClockWarningHTML() +
    '<div id="syncPeers"></div>' +
    deviceNameHTML();
  if (isAdminNow()) {
    h +=
      '<div class="row wrap" style="margin-top:11px">' +
      '<button class="btn gray sm grow" data-act="syncLeave">فصل الجهاز عن البيانات المشتركة</button>' +
      '<button class="btn danger-soft sm grow" data-act="churchDelete">مسح الخدمة من السيرفر</button>' +
      "</div>";
  }
  h +=
    '<div class="xs muted" style="margin-top:10px">البيانات محفوظة على الجهاز وبتشتغل أوفلاين، وأي حاجة تتكتب من غير نت بتترفع لوحدها لما النت يرجع.</div>';
  return h + "</div>";
}

function loadPeers() {
  if (!document.getElementById("syncPeers") || !admToken()) return;
  post("/peers", { token: admToken() }).then(
    function (ans) {
      if (!ans || ans.ok !== true) return;
      var box = document.getElementById("syncPeers");
      if (box) box.innerHTML = peersHTML(ans);
    },
    function () {},
  );
}

// The name the leader sees for this device in the lists of devices.
function deviceNameHTML() {
  var named = cfg && typeof cfg.deviceName === "string" ? cfg.deviceName : "";
  // A name being typed survives a redraw of the card (a sync bringing news).
  named = keptValue("devName", named);
  return (
    '<div class="row" style="margin-top:11px;align-items:flex-end">' +
    '<div class="field grow" style="margin:0"><label for="devName">اسم الجهاز ده</label>' +
    '<input class="inp" id="devName" maxlength="40" value="' +
    esc(named) +
    '" placeholder="' +
    esc(devLabel()) +
    '"></div>' +
    '<button class="btn ghost sm" data-act="deviceName">حفظ الاسم</button></div>'
  );
}

function saveDeviceName() {
  var input = document.getElementById("devName");
  if (!input) return;
  devId();
  cfg.deviceName = String(input.value || "")
    .trim()
    .slice(0, 40);
  saveCfg();
  toast("اتحفظ اسم الجهاز: " + devLabel());
  // The next sync carries the new label.
  if (syncReady()) schedule(0);
}

function peersHTML(answer) {
  var list = answer && Array.isArray(answer.devices) ? answer.devices : [];
  var h =
    '<div class="small b" style="margin-top:11px">الأجهزة المتصلة (' + list.length + ")</div>";
  if (!list.length) return h + '<div class="small muted">لسه مفيش أجهزة.</div>';
  for (var i = 0; i < list.length; i++) {
    var dev = list[i] || {};
    var seen = typeof dev.last_seen === "number" ? dev.last_seen : 0;
    h +=
      '<div class="row between small peer" style="padding:4px 0">' +
      "<span>" +
      esc(dev.label || "جهاز") +
      (dev.deviceId && cfg && dev.deviceId === cfg.deviceId
        ? ' <span class="badge ready">الجهاز ده</span>'
        : "") +
      "</span>" +
      '<span class="muted">' +
      esc(ago(seen)) +
      "</span></div>";
  }
  return h;
}

function syncCopy() {
  var code = cfg && cfg.code;
  if (!code) return;
  var copied = function () {
    toast("اتنسخ الكود ✓ " + code);
  };
  var fallback = function () {
    var area = document.createElement("textarea");
    area.value = code;
    area.setAttribute("readonly", "");
    area.style.cssText = "position:fixed;top:0;left:0;width:1px;height:1px;opacity:0";
    document.body.appendChild(area);
    area.select();
    var done = false;
    try {
      done = document.execCommand("copy") !== false;
    } catch (e) {
      done = false;
    }
    area.remove();
    if (done) copied();
    else toast("الكود: " + code);
  };
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(code).then(copied, fallback);
      return;
    }
  } catch (e) {}
  fallback();
}

// The tokens of a device that left the shared data, ended on the server when it can be reached:
// leaving works offline, so they wait in storage until a call goes through.
var LEAVE_KEY = "ostira_leave_v1";
var LEAVE_MOST = 64;

function queueLeave(config) {
  var tokens = rd(LEAVE_KEY, []);
  if (!Array.isArray(tokens)) tokens = [];
  var mine = [config && config.token].concat(
    config && config.tokens && typeof config.tokens === "object"
      ? Object.values(config.tokens)
      : [],
  );
  mine.forEach(function (token) {
    if (typeof token === "string" && token && tokens.indexOf(token) < 0) tokens.push(token);
  });
  wr(LEAVE_KEY, tokens.slice(-LEAVE_MOST));
}

function sendLeaves() {
  var tokens = rd(LEAVE_KEY, []);
  if (!Array.isArray(tokens) || !tokens.length || !online()) return;
  post("/leave", { tokens: tokens }).then(
    function (answer) {
      // Any answer from the server is final for these tokens; only a failed call tries again.
      if (answer) {
        var now = rd(LEAVE_KEY, []);
        wr(
          LEAVE_KEY,
          (Array.isArray(now) ? now : []).filter(function (token) {
            return tokens.indexOf(token) < 0;
          }),
        );
      }
    },
    function () {
      // tried again when the device is next online or started
    },
  );
}

// Back to the first-time state: no code, tokens, owner or device id; the local record stays.
function resetShared() {
  cfg = freshCfg();
  saveCfg();
  base = {};
  saveBase();
  session = null;
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {}
  accs = null;
  saveAccs();
  forgetAdminLists();
}

// The leader's lists belong to the account that loaded them; nobody after it may see them.
function forgetAdminLists() {
  accCache = [];
  reqCache = [];
  reqPending = 0;
  lastReqTry = 0;
  lastSig = "";
}

function syncLeave() {
  if (!confirm("فصل الجهاز عن البيانات المشتركة؟")) return;
  // Leaving forgets the owner, so his unsent changes wait in the stash for his next login here.
  if (cfg && cfg.owner) stashUnsent(cfg.owner);
  queueLeave(cfg);
  resetShared();
  sendLeaves();
  render();
  toast("اتفصل الجهاز");
}

function churchDelete() {
  var body =
    '<p class="small">ده هيمسح الخدمة كلها من السيرفر نهائيًا: المخدومين والحضور والافتقاد والتبرعات والاجتماعات والفصول وكل حسابات الخدام وطلبات الانضمام. الكود نفسه هيتلغي.<br>' +
    "<b>اللي على الأجهزة هيفضل محليًا بس، ومش هيتزامن تاني.</b></p>" +
    '<div class="field"><label for="delCode">اكتب كود الخدمة للتأكيد</label>' +
    '<input class="inp center" id="delCode" placeholder="XXXX-XXXX" dir="ltr" autocomplete="off" style="font-family:ui-monospace,Consolas,monospace;letter-spacing:3px;text-transform:uppercase"></div>';
  var actions =
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn danger-soft" id="delGo" style="background:var(--danger);color:#fff">امسح نهائيًا</button></div>';
  openSheet(
    "مسح الخدمة من السيرفر",
    body,
    function (root) {
      var input = root.querySelector("#delCode");
      var go = root.querySelector("#delGo");
      input.addEventListener("input", function () {
        var up = input.value.toUpperCase();
        if (up !== input.value) input.value = up;
      });
      try {
        input.focus();
      } catch (e) {}
      go.addEventListener("click", function () {
        var code = typedCode(input.value);
        if (code.length !== 8) {
          toast("اكتب الكود كامل", true);
          return;
        }
        go.disabled = true;
        post("/church/delete", { token: admToken(), confirm: code }).then(
          function (ans) {
            if (!ans || ans.ok !== true) {
              go.disabled = false;
              var err = ans && ans.error;
              toast(
                err === "confirm_mismatch"
                  ? "الكود مش مطابق"
                  : err === "forbidden"
                    ? "الأمين بس اللي يقدر يمسح"
                    : "تعذر المسح — جرب وانت متصل",
                true,
              );
              return;
            }
            closeSheet();
            resetShared();
            render();
            toast("اتمسحت الخدمة من السيرفر");
          },
          function () {
            if (document.body.contains(go)) go.disabled = false;
            toast("محتاج نت عشان تمسح الخدمة", true);
          },
        );
      });
    },
    actions,
  );
}

function myAccountCard() {
  if (!session) return "";
  return (
    '<div class="card" id="myAccCard"><div class="card-h"><div class="card-t">حسابي</div></div>' +
    '<div class="setrow"><span class="grow muted">الاسم</span><span class="b">' +
    esc(session.name) +
    "</span></div>" +
    '<div class="setrow"><span class="grow muted">الصلاحية</span><span class="b">' +
    esc(roleName(session.role)) +
    "</span></div>" +
    '<button class="btn ghost sm block" data-act="myPin" style="margin-top:9px">تغيير رقمي السري</button></div>'
  );
}

function myPin() {
  if (!session) return;
  var body =
    admPinInput("opOld", "الرقم القديم") +
    admPinInput("opNew", "الرقم الجديد (٤ أرقام على الأقل)") +
    '<div class="xs muted">الأجهزة التانية بتخرج من حسابك، وأي جهاز لسه ما اتصلش بالنت هيفضل يقبل الرقم القديم لحد ما يتصل.</div>';
  var actions =
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn" id="opSave">حفظ</button></div>';
  openSheet(
    "تغيير رقمي السري",
    body,
    function (root) {
      var oldIn = root.querySelector("#opOld");
      var newIn = root.querySelector("#opNew");
      admDigitsOnly(oldIn);
      admDigitsOnly(newIn);
      root.querySelector("#opSave").addEventListener("click", function () {
        var pin = digits(newIn.value);
        if (pin.length < 4) {
          toast("الرقم الجديد ٤ أرقام على الأقل", true);
          return;
        }
        var accountId = session ? session.accountId : "";
        whileUnderWay("account/pin", function () {
          return changeMyPin(accountId, digits(oldIn.value), pin);
        });
      });
    },
    actions,
  );
}

function changeMyPin(accountId, oldPin, pin) {
  return post("/account/pin", {
    token: admToken(),
    accountId: accountId,
    oldPin: oldPin,
    pin: pin,
  }).then(
    function (ans) {
      if (!ans || ans.ok !== true) {
        toast(
          ans && ans.error === "bad_old_pin" ? "الرقم القديم غلط" : "تعذر التغيير — جرب وانت متصل",
          true,
        );
        return;
      }
      return Promise.resolve()
        .then(function () {
          return rememberPin(accountId, pin);
        })
        .catch(function () {})
        .then(function () {
          closeSheet();
          toast("اتغير رقمك ✓");
        });
    },
    function () {
      toast("محتاج نت عشان تغير الرقم", true);
    },
  );
}

function loadAccList(callback) {
  if (!admToken()) return;
  post("/account/list", { token: admToken() })
    .then(
      function (ans) {
        if (ans && ans.ok === true) accCache = Array.isArray(ans.accounts) ? ans.accounts : [];
      },
      function () {},
    )
    .then(function () {
      if (callback) callback();
    });
}

function accForServant(servantId) {
  for (var i = 0; i < accCache.length; i++) {
    var a = accCache[i];
    if (a && a.servantId === servantId && (a.active === true || a.active === 1)) return a;
  }
  return null;
}

function servantAcc(el) {
  var id = el && el.getAttribute("data-id");
  if (!admToken() || !id) return;
  loadAccList(function () {
    openAccSheet(id);
  });
}

function accStageChoices() {
  var out = [];
  var classes = Array.isArray(state.classes) ? state.classes : [];
  for (var i = 0; i < classes.length; i++) {
    var st = classes[i] && classes[i].stage;
    if (st && out.indexOf(st) < 0) out.push(st);
  }
  if (out.length) return out;
  return state.settings && Array.isArray(state.settings.stages)
    ? state.settings.stages.slice()
    : [];
}

var ACC_ROLES = [
  ["servant", "خادم / خادمة — فصله بس"],
  ["stage", "أمين مرحلة — كل فصول المرحلة"],
  ["admin", "أمين الخدمة — كل حاجة"],
];

function openAccSheet(servantId) {
  var servants = Array.isArray(state.servants) ? state.servants : [];
  var s = null;
  for (var i = 0; i < servants.length; i++)
    if (servants[i] && servants[i].id === servantId) s = servants[i];
  if (!s) return;
  var a = accForServant(servantId);
  var role = a ? a.role : "servant";
  var cls = a ? (Array.isArray(a.classes) ? a.classes[0] : a.classes) || "" : s.classId || "";
  var roleOpts = "";
  for (var r = 0; r < ACC_ROLES.length; r++)
    roleOpts += optionHTML(ACC_ROLES[r][0], ACC_ROLES[r][1], ACC_ROLES[r][0] === role);
  var stageOpts = optionHTML("", "—", false);
  var stages = accStageChoices();
  for (var g = 0; g < stages.length; g++)
    stageOpts += optionHTML(stages[g], stages[g], !!a && a.stage === stages[g]);
  var clsOpts = optionHTML("", "—", false);
  var classes = Array.isArray(state.classes) ? state.classes : [];
  for (var c = 0; c < classes.length; c++) {
    var k = classes[c];
    if (!k || !k.id || (isArchived(k) && k.id !== cls)) continue;
    clsOpts += optionHTML(k.id, (k.name || "") + " · " + (k.stage || ""), k.id === cls);
  }
  var body =
    '<div class="field"><label for="acName">الاسم في الدخول</label>' +
    '<input class="inp" id="acName" value="' +
    esc(a ? a.name : s.name) +
    '"></div>' +
    '<div class="field"><label for="acRole">الصلاحية</label><select class="inp" id="acRole">' +
    roleOpts +
    "</select></div>" +
    '<div class="field"><label for="acStage">المرحلة (لأمين المرحلة)</label><select class="inp" id="acStage">' +
    stageOpts +
    "</select></div>" +
    '<div class="field"><label for="acCls">الفصل (للخادم)</label><select class="inp" id="acCls">' +
    clsOpts +
    "</select></div>" +
    admPinInput(
      "acPin",
      a ? "رقم سري جديد (سيبه فاضي لو مش عايز تغيّره)" : "الرقم السري (٤ أرقام على الأقل)",
    );
  if (a)
    body +=
      '<button class="btn danger-soft sm block" data-act="accDel" data-id="' +
      esc(a.id) +
      '">إيقاف الحساب</button>';
  var actions =
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn" id="acSave">حفظ</button></div>';
  openSheet(
    a ? "حساب " + (s.name || "") : "إنشاء حساب",
    body,
    function (root) {
      var pinIn = root.querySelector("#acPin");
      admDigitsOnly(pinIn);
      var btn = root.querySelector("#acSave");
      btn.addEventListener("click", function () {
        var name = root.querySelector("#acName").value.trim();
        var role = root.querySelector("#acRole").value;
        var stage = root.querySelector("#acStage").value;
        var classId = root.querySelector("#acCls").value;
        var pin = digits(pinIn.value);
        if (!name) return toast("اكتب الاسم", true);
        if (!a && pin.length < 4) return toast("الرقم السري ٤ أرقام على الأقل", true);
        if (role === "servant" && !classId) return toast("اختار الفصل", true);
        if (role === "stage" && !stage) return toast("اختار المرحلة", true);
        btn.disabled = true;
        post("/account/save", {
          token: admToken(),
          id: a ? a.id : "",
          name: name,
          role: role,
          stage: role === "stage" ? stage : "",
          classes: role === "servant" ? classId : "",
          servantId: s.id,
          pin: pin,
        }).then(
          function (ans) {
            if (!ans || ans.ok !== true) {
              btn.disabled = false;
              toast(
                ans && ans.error === "too_many_accounts"
                  ? "الخدمة وصلت لأكبر عدد حسابات تقدر تشيله"
                  : "تعذر الحفظ — جرب وانت متصل",
                true,
              );
              return;
            }
            closeSheet();
            toast("اتحفظ الحساب ✓");
            loadAccList(function () {
              render();
            });
          },
          function () {
            btn.disabled = false;
            toast("محتاج نت عشان تحفظ الحساب", true);
          },
        );
      });
    },
    actions,
  );
}

// What happens to work the account typed and never sent: it is never lost, and never pushed under
// another account's name unless that account belongs to the same servant.
var STOP_QUESTION =
  "إيقاف الحساب؟ مش هيقدر يدخل تاني. أي حاجة سجلها على جهاز ولسه ما اتبعتتش مش هتضيع: " +
  "لو حد من الخدمة دخل على الجهاز ده بحساب جديد لنفس الخادم هتتبعت باسمه، " +
  "وغير كده هتوصلك في «سجلات مستنية موافقتك» باسم الحساب ده تقرر فيها.";

function accDel(el) {
  var id = el && el.getAttribute("data-id");
  if (!id) return;
  if (isUnderWay("account/delete")) return;
  if (!confirm(STOP_QUESTION)) return;
  whileUnderWay("account/delete", function () {
    return stopAccount(id);
  });
}

function stopAccount(id) {
  return post("/account/delete", { token: admToken(), accountId: id }).then(
    function (ans) {
      if (!ans || ans.ok !== true) {
        toast("تعذر الإيقاف", true);
        return;
      }
      closeSheet();
      toast("اتوقف الحساب");
      loadAccList(function () {
        render();
      });
    },
    function () {
      toast("محتاج نت", true);
    },
  );
}

function loadRequests(callback) {
  var done = function () {
    if (callback) callback();
  };
  if (!isAdminNow() || !admToken()) {
    reqCache = [];
    reqPending = 0;
    done();
    return;
  }
  if (reqLoading) {
    done();
    return;
  }
  reqLoading = true;
  post("/requests/list", { token: admToken() })
    .then(
      function (ans) {
        if (!ans || ans.ok !== true) return;
        reqCache = Array.isArray(ans.requests) ? ans.requests : [];
        reqPending = Number(ans.pending) || 0;
      },
      function () {},
    )
    .then(function () {
      reqLoading = false;
      done();
    });
}

function maybeLoadRequests() {
  if (!isAdminNow() || !admToken() || reqLoading) return;
  if (Date.now() - lastReqTry < 15000) return;
  lastReqTry = Date.now();
  loadRequests(afterLoad);
}

function sigNow() {
  var ids = [];
  for (var i = 0; i < accCache.length; i++) {
    var a = accCache[i] || {};
    ids.push(a.id + ":" + a.role + ":" + a.active + ":" + (a.devices || []).length);
  }
  return ids.join(",") + "|" + reqPending + "|" + reqCache.length;
}

// Redraws only when the lists changed, so reloads started by drawing cannot loop.
function afterLoad() {
  var sig = sigNow();
  if (sig === lastSig) return;
  lastSig = sig;
  if (session && (RN === "servants" || RN === "more" || RN === "home")) render();
}

function requestsCard() {
  if (!isAdminNow()) return "";
  var badge =
    reqPending > 0
      ? '<span class="badge processing">' +
        esc(countedText(reqPending, NOUN.newRequest)) +
        "</span>"
      : '<span class="badge ready">مفيش جديد</span>';
  var h =
    '<div class="card" id="reqCard"><div class="card-h"><div class="card-t">طلبات الانضمام</div>' +
    badge +
    "</div>";
  var pending = [];
  var others = [];
  for (var i = 0; i < reqCache.length; i++) {
    var q = reqCache[i];
    if (!q) continue;
    if (q.status === "pending") pending.push(q);
    else others.push(q);
  }
  if (!pending.length) h += '<div class="small muted">مفيش طلبات مستنية.</div>';
  for (var p = 0; p < pending.length; p++) {
    var r = pending[p];
    var line = esc(r.className || r.stage || "");
    if (r.phone) line += " · " + ltrHTML(r.phone);
    h +=
      '<div class="item req" style="margin-bottom:8px"><div class="t">' +
      esc(r.name) +
      "</div>" +
      '<div class="s">' +
      line +
      "</div>" +
      '<div class="row" style="margin-top:8px">' +
      '<button class="btn sm grow" data-act="reqDecide" data-id="' +
      esc(r.id) +
      '" data-ok="1">موافقة</button>' +
      '<button class="btn danger-soft sm grow" data-act="reqDecide" data-id="' +
      esc(r.id) +
      '" data-ok="0">رفض</button>' +
      "</div></div>";
  }
  if (others.length) {
    var parts = [];
    for (var o = 0; o < others.length && o < 5; o++) {
      parts.push(
        (others[o].name || "") + " — " + (others[o].status === "approved" ? "اتوافق" : "اترفض"),
      );
    }
    h +=
      '<div class="xs muted" style="margin-top:8px">' +
      esc("آخر الطلبات: " + parts.join(" · ")) +
      "</div>";
  }
  return h + "</div>";
}

function reqDecide(el) {
  var id = el && el.getAttribute("data-id");
  if (!id) return;
  var approve = el.getAttribute("data-ok") === "1";
  var asked = reqCache.find(function (q) {
    return q && q.id === id;
  });
  if (isUnderWay("requests/decide")) return;
  if (approve && !confirm(approvalQuestion(asked || {}))) return;
  whileUnderWay("requests/decide", function () {
    return decide(id, approve);
  });
}

// Names the person, the phone and the classes asked for, so the leader approves whom he means.
function approvalQuestion(asked) {
  var classes = asked.className || asked.stage || "";
  return (
    "توافق على " +
    (asked.name || "") +
    (asked.phone ? " — " + asked.phone : "") +
    (classes ? " — " + classes : "") +
    "؟"
  );
}

function decide(id, approve) {
  return post("/requests/decide", { token: admToken(), requestId: id, approve: approve }).then(
    function (ans) {
      if (!ans || ans.ok !== true) {
        toast("تعذر التنفيذ", true);
        return;
      }
      toast(approve ? "اتوافق على الطلب ✓" : "اترفض الطلب");
      lastReqTry = 0;
      loadRequests(function () {
        render();
      });
      refreshNames("decide");
    },
    function () {
      toast("محتاج نت", true);
    },
  );
}

// Handlers of the shared-data card and the administration screens, by action name.
var ADMIN_ACTIONS = {
  syncNow: function () {
    if (session && cfg && !cfg.token) return toast(RELOGIN_TEXT, true);
    syncNow({ report: true });
  },
  syncRelogin: askOnlineLogin,
  syncCopy: syncCopy,
  syncLeave: syncLeave,
  churchDelete: churchDelete,
  myPin: myPin,
  servantAcc: servantAcc,
  accountEdit: servantAcc,
  accountStop: accDel,
  deviceRevoke: deviceRevoke,
  deviceName: saveDeviceName,
  accDel: accDel,
  reqDecide: reqDecide,
};

// Every active account of the service, with its role, its classes or stage and the last sync of
// each of its devices; each one can be changed (through its servant record) and stopped.
function accountsCard() {
  if (!isAdminNow()) return "";
  var active = accCache.filter(function (a) {
    return a && a.active !== false;
  });
  var h =
    '<div class="card" id="accountsCard"><div class="card-h"><div class="card-t">الحسابات</div>' +
    '<span class="badge">' +
    esc(active.length) +
    "</span></div>";
  if (!active.length) h += '<div class="small muted">مفيش حسابات لسه.</div>';
  active.forEach(function (a) {
    var where =
      a.role === "stage"
        ? a.stage || ""
        : (Array.isArray(a.classes) ? a.classes : [])
            .map(function (id) {
              var cls = clsOf(id);
              return cls ? cls.name : "";
            })
            .filter(Boolean)
            .join("، ");
    var devices = Array.isArray(a.devices) ? a.devices : [];
    var synced = devices.length
      ? devices
          .map(function (d) {
            var here = isThisDevice(a.id, d.deviceId);
            return (
              '<div class="row between">' +
              "<span>" +
              esc((d.label || "جهاز") + " — آخر مزامنة " + ago(d.lastSeen)) +
              (here ? ' <span class="badge ready">الجهاز ده</span>' : "") +
              "</span>" +
              '<button class="btn sm gray" data-act="deviceRevoke" data-account="' +
              esc(a.id) +
              '" data-device="' +
              esc(d.deviceId) +
              '" data-label="' +
              esc(d.label || "جهاز") +
              '">خروج الجهاز</button></div>'
            );
          })
          .join("")
      : esc("ما زامنش من أي جهاز");
    var servant = a.servantId && svt(a.servantId);
    h +=
      '<div class="item acc" style="margin-bottom:8px" data-account="' +
      esc(a.id) +
      '"><div class="t">' +
      esc(a.name) +
      " — " +
      esc(ROLE_AR[a.role] || "") +
      "</div>" +
      (where ? '<div class="s">' + esc(where) + "</div>" : "") +
      '<div class="xs muted">' +
      synced +
      "</div>" +
      '<div class="row" style="margin-top:8px">' +
      (servant
        ? '<button class="btn sm ghost grow" data-act="accountEdit" data-id="' +
          esc(a.servantId) +
          '">تعديل</button>'
        : "") +
      '<button class="btn danger-soft sm grow" data-act="accountStop" data-id="' +
      esc(a.id) +
      '">إيقاف</button>' +
      "</div></div>";
  });
  return h + "</div>";
}

function isThisDevice(accountId, deviceId) {
  return !!(
    session &&
    cfg &&
    deviceId &&
    session.accountId === accountId &&
    cfg.deviceId === deviceId
  );
}

// Signs one device of an account out, for a lost or stolen phone: its token stops at once, and it
// removes the service's records when it hears of it. The question names the device, and says so
// when it is the one in the leader's hands.
function deviceRevoke(el) {
  var accountId = el && el.getAttribute("data-account");
  var deviceId = el && el.getAttribute("data-device");
  var label = (el && el.getAttribute("data-label")) || "جهاز";
  if (!accountId || !deviceId || isUnderWay("device/revoke")) return;
  var question = isThisDevice(accountId, deviceId)
    ? "ده الجهاز اللي انت شغال عليه دلوقتي (" +
      label +
      "). خروجه من الحساب هيقفل الدخول عليه ويشيل منه بيانات الخدمة — متأكد؟"
    : "خروج «" +
      label +
      "» من الحساب؟ هيحتاج يدخل بالرقم السري تاني، وبيانات الخدمة هتتشال منه أول ما يتصل.";
  if (!confirm(question)) return;
  whileUnderWay("device/revoke", function () {
    return post("/device/revoke", {
      token: admToken(),
      accountId: accountId,
      deviceId: deviceId,
    }).then(
      function (ans) {
        if (!ans || ans.ok !== true) {
          toast("تعذر خروج الجهاز — جرب وانت متصل", true);
          return;
        }
        toast("الجهاز خرج من الحساب");
        loadAccList(function () {
          render();
        });
      },
      function () {
        toast("محتاج نت", true);
      },
    );
  });
}

// Accounts count among what refers to a class or a servant: an account's scope on the server names
// its classes, and its servant record names the person, so a class or servant that an account
// still names is archived rather than deleted. Before a deletion on a shared service the leader's
// device asks for the account list (without a network it counts the list it last had).
var ACCOUNT_NOUN = ["حساب", "حسابات", "حسابين"];

function liveAccounts(test) {
  return accCache.filter(function (a) {
    return a && a.active !== false && test(a);
  }).length;
}

REFERRERS.classes.push({
  noun: ACCOUNT_NOUN,
  count: function (id) {
    return liveAccounts(function (a) {
      return (Array.isArray(a.classes) ? a.classes : [a.classes]).indexOf(id) >= 0;
    });
  },
});
REFERRERS.servants.push({
  noun: ACCOUNT_NOUN,
  count: function (id) {
    return liveAccounts(function (a) {
      return a.servantId === id;
    });
  },
});

var deleteRecordOffline = ACTIONS.deleteRecord;
ACTIONS.deleteRecord = function (element) {
  var kind = element.getAttribute("data-kind");
  if (!admToken() || (kind !== "classes" && kind !== "servants")) {
    deleteRecordOffline(element);
    return;
  }
  loadAccList(function () {
    deleteRecordOffline(element);
  });
};

// The new school year and the stage leaders' accounts. A stage leader whose stage the move leaves
// without an active class is named in the preview, with the choice (on at first) of moving his
// stage along with its classes: the account is saved on the server once the classes are saved,
// and put back when the move is undone. Without a network the preview names him and says that his
// stage is changed from his account later. The account list is asked for before the preview
// (without a network the preview uses the list it last had).

function stageLeadersLeftBehind(moving, plan) {
  var kept = stagesAfterMove(plan);
  var next = new Map();
  moving.forEach(function (step) {
    next.set(step.from, step.to);
  });
  return accCache
    .filter(function (a) {
      return (
        a &&
        a.active !== false &&
        a.active !== 0 &&
        a.role === "stage" &&
        next.has(asText(a.stage)) &&
        !kept.has(asText(a.stage))
      );
    })
    .map(function (a) {
      return { account: a, from: asText(a.stage), to: next.get(asText(a.stage)) };
    });
}

function stageLeaderRowHTML(left, canSave) {
  var a = left.account;
  var line = "أمين مرحلة «" + left.from + "»: كل فصولها هتطلع «" + left.to + "»";
  var choice = canSave
    ? '<label class="row xs"><input type="checkbox" class="stage-leader" data-id="' +
      esc(a.id) +
      '" checked> ' +
      esc("مرحلته تطلع معاها لـ«" + left.to + "»") +
      "</label>"
    : '<div class="xs muted">' +
      esc("محتاج نت عشان مرحلته تتغير — غيّرها من حسابه بعدين") +
      "</div>";
  return (
    '<div class="setrow stage-leader-row"><div class="grow"><div class="b">' +
    esc(a.name) +
    '</div><div class="xs muted">' +
    esc(line) +
    "</div>" +
    choice +
    "</div></div>"
  );
}

function saveAccountStage(account, stage) {
  return post("/account/save", {
    token: admToken(),
    id: account.id,
    name: asText(account.name),
    role: "stage",
    stage: stage,
    classes: account.classes || "",
    servantId: asText(account.servantId),
    pin: "",
  }).then(
    function (ans) {
      return !!ans && ans.ok === true;
    },
    function () {
      return false;
    },
  );
}

// Saves each account's new stage; one sentence names those the server did not take.
function moveAccountStages(moves, stageOf) {
  if (!moves.length) return;
  Promise.all(
    moves.map(function (move) {
      return saveAccountStage(move.account, stageOf(move));
    }),
  ).then(function (saved) {
    var failed = moves.filter(function (move, i) {
      return !saved[i];
    });
    if (failed.length)
      toast(
        "مرحلة " +
          failed
            .map(function (move) {
              return "«" + asText(move.account.name) + "»";
            })
            .join(" و") +
          " ما اتغيرتش — غيّرها من الحساب",
        true,
      );
    loadAccList(function () {
      render();
    });
  });
}

// The stage leaders the open preview names, for its confirmation.
var stageLeadersOffered = [];

STAGE_MOVE_PARTS.push({
  before: function (next) {
    if (admToken()) loadAccList(next);
    else next();
  },
  html: function (moving, plan) {
    var left = stageLeadersLeftBehind(moving, plan);
    stageLeadersOffered = left;
    if (!left.length) return "";
    var canSave = !!admToken() && online();
    return (
      '<div id="stageLeaders" class="mt8"><div class="b">حسابات هتفضل من غير فصول</div>' +
      left
        .map(function (entry) {
          return stageLeaderRowHTML(entry, canSave);
        })
        .join("") +
      "</div>"
    );
  },
  apply: function (host) {
    var chosen = new Set();
    Array.prototype.forEach.call(host.querySelectorAll("input.stage-leader"), function (box) {
      if (box.checked) chosen.add(box.getAttribute("data-id"));
    });
    var moves = stageLeadersOffered.filter(function (entry) {
      return chosen.has(entry.account.id);
    });
    stageLeadersOffered = [];
    moveAccountStages(moves, function (move) {
      return move.to;
    });
    return moves;
  },
  // Only an account still at the stage the move gave it goes back.
  undo: function (moves) {
    var still = (moves || []).filter(function (move) {
      return accCache.some(function (a) {
        return a && a.id === move.account.id && asText(a.stage) === move.to;
      });
    });
    moveAccountStages(still, function (move) {
      return move.from;
    });
  },
});

// What the server keeps for the service's leaders beside the records, as the sync answers bring
// it: the log of deleted donations (`deletions`, entries after the cursor) and the held list
// (`held`, the whole list whenever it changed): refused new records and edits, and values that a
// later push wrote over, each entry of a kind; `heldFull` while the list has no room. Kept per
// account, shown only to a role that the table lets read them.
var LEADER_KEY = "ostira_leader_v1";
var LOG_MOST = 200;
var leaderLists = rd(LEADER_KEY, null);

function ownLeaderLists() {
  var account = session ? session.accountId : "";
  if (!isPlainObject(leaderLists) || leaderLists.account !== account)
    leaderLists = { account: account, deletions: [], held: [], taken: false, full: false };
  if (!Array.isArray(leaderLists.deletions)) leaderLists.deletions = [];
  if (!Array.isArray(leaderLists.held)) leaderLists.held = [];
  return leaderLists;
}

// A leader's device that never took the lists asks for them from the beginning (`listsSince`),
// also when its cursor passed them before it could read them.
function leaderListsWanted(body) {
  if (session && may("deletionLog", "read") && !ownLeaderLists().taken) body.listsSince = 0;
}

// The kinds of held entries this app knows how to show and take in; the server offers no other.
// A new kind needs its words here, its lines in heldDetailHTML and its step in heldTake.
var HELD_KINDS = ["new", "edit", "field"];
function heldKindsWanted(body) {
  if (session && may("heldRecords", "read")) body.heldKinds = HELD_KINDS;
}

function heldKindOf(entry) {
  return entry.kind === undefined ? "new" : entry.kind;
}

function usableHeld(entry) {
  if (!isPlainObject(entry) || COLLS.indexOf(entry.coll) < 0 || !isPlainObject(entry.data))
    return false;
  var kind = heldKindOf(entry);
  if (HELD_KINDS.indexOf(kind) < 0) return false;
  if (kind === "field") return isPlainObject(entry.server) && Array.isArray(entry.fields);
  return entry.data.id === entry.rid;
}

// `fromStart`: the answer counted from the beginning (a first pull, a restored server, a device
// that asked with listsSince), so its entries are the whole log.
function takeLeaderLists(ans, fromStart) {
  if (!session || !ans || !may("deletionLog", "read")) return;
  var lists = ownLeaderLists();
  var full = ans.heldFull === true;
  if (
    lists.taken &&
    !Array.isArray(ans.deletions) &&
    !Array.isArray(ans.held) &&
    full === !!lists.full
  )
    return;
  if (!lists.taken) fromStart = true;
  lists.taken = true;
  if (Array.isArray(ans.deletions)) {
    var byRev = new Map();
    (fromStart ? [] : lists.deletions).concat(ans.deletions).forEach(function (entry) {
      if (isPlainObject(entry) && Number(entry.rev) > 0) byRev.set(Number(entry.rev), entry);
    });
    lists.deletions = Array.from(byRev.values())
      .sort(function (a, b) {
        return a.rev - b.rev;
      })
      .slice(-LOG_MOST);
  }
  if (Array.isArray(ans.held)) lists.held = ans.held.filter(usableHeld);
  lists.full = ans.heldFull === true;
  wr(LEADER_KEY, lists);
}

function donationLogButton() {
  if (!(cfg && cfg.code && may("deletionLog", "read"))) return "";
  return (
    '<button class="btn-ic" data-act="donationLog" title="سجل التبرعات المحذوفة" aria-label="سجل التبرعات المحذوفة">' +
    icon("trash") +
    "</button>"
  );
}

function deletionEntryHTML(entry) {
  var day = Number(entry.at) > 0 ? fmtDate(todayISO(Number(entry.at))) : "";
  var parts = [asText(entry.type), fmtDate(asText(entry.date)), "اتحذف " + day];
  if (entry.by) parts.push("حذفه " + asText(entry.by));
  return (
    '<div class="item del-entry"><div class="row between"><div class="t grow ellip">' +
    esc(asText(entry.donor) || "فاعل خير") +
    '</div><div class="amt">' +
    esc(money(entry.amount)) +
    "</div></div>" +
    '<div class="s">' +
    (entry.no ? ltrHTML(asText(entry.no)) + " · " : "") +
    esc(parts.join(" · ")) +
    "</div></div>"
  );
}

ACTIONS.donationLog = function () {
  if (!may("deletionLog", "read")) return;
  var entries = ownLeaderLists().deletions.slice().reverse();
  openSheet(
    "التبرعات المحذوفة",
    entries.length
      ? '<div class="list" id="delLog">' + entries.map(deletionEntryHTML).join("") + "</div>"
      : emptyHTML("card", "مفيش تبرعات اتحذفت"),
  );
};

var HELD_WORDS = {
  members: "مخدوم",
  servants: "خادم",
  families: "أسرة",
  classes: "فصل",
  meetings: "اجتماع",
  followups: "افتقاد",
  donations: "تبرع",
};

function heldName(entry) {
  var data = entry.data;
  if (entry.coll === "donations") {
    var member = data.memberId ? mem(data.memberId) : null;
    var donor = member ? member.name : asText(data.donor) || "فاعل خير";
    return donor + " · " + money(data.amount);
  }
  if (entry.coll === "followups" || entry.coll === "meetings") {
    var who = data.memberId ? mem(data.memberId) : null;
    return (who ? who.name + " · " : "") + asText(data.reason || data.type || data.date);
  }
  return asText(data.name);
}

// Field names as the screens label them; another field shows its own name.
var HELD_FIELD_WORDS = {
  name: "الاسم",
  phone: "التليفون",
  gender: "النوع",
  birth: "تاريخ الميلاد",
  familyId: "الأسرة",
  classId: "الفصل",
  address: "العنوان",
  notes: "ملاحظات",
  date: "التاريخ",
  type: "النوع",
  amount: "المبلغ",
};

function heldValueText(name, value) {
  if (value === undefined || value === null || value === "") return "فاضي";
  if (name === "classId" && clsOf(value)) return clsOf(value).name;
  if (name === "familyId" && famOf(value)) return famOf(value).name;
  return typeof value === "object" ? JSON.stringify(value) : asText(value);
}

// The fields an entry changes: those the device named, else those in which its version differs
// from the server's.
function heldFields(entry) {
  if (Array.isArray(entry.fields))
    return entry.fields.filter(function (f) {
      return typeof f === "string" && f !== "id";
    });
  var server = isPlainObject(entry.server) ? entry.server : {};
  var names = Object.keys(Object.assign({}, server, entry.data));
  return names.filter(function (name) {
    return (
      name !== "id" &&
      name !== "att" &&
      JSON.stringify(server[name]) !== JSON.stringify(entry.data[name])
    );
  });
}

var HELD_WHY = {
  outside: "مبقاش في فصوله",
  role: "حسابه مش مسموح له بكده",
};

// What an entry is, in lines under its title.
function heldDetailHTML(entry) {
  var kind = heldKindOf(entry);
  if (kind === "new") return '<div class="s">من ' + esc(asText(entry.by)) + "</div>";
  var server = isPlainObject(entry.server) ? entry.server : {};
  var lines = heldFields(entry).map(function (name) {
    var label = HELD_FIELD_WORDS[name] || name;
    var held = heldValueText(name, entry.data[name]);
    var now = heldValueText(name, server[name]);
    return (
      '<div class="s held-field">' +
      esc(label + ": «" + held + "» — على السيرفر: «" + now + "»") +
      "</div>"
    );
  });
  var who =
    kind === "edit"
      ? "تعديل من " + asText(entry.by) + (HELD_WHY[entry.why] ? " — " + HELD_WHY[entry.why] : "")
      : "قيمة اتكتب فوقها من " + asText(entry.by);
  return '<div class="s">' + esc(who) + "</div>" + lines.join("");
}

var HELD_TAKE_WORDS = { new: "إضافة", edit: "إضافة التعديل", field: "رجّع القيمة" };

// For the leader, in administration: each held entry with who made it, to take in or drop.
function heldCard() {
  if (!may("heldRecords", "read")) return "";
  var lists = ownLeaderLists();
  var held = lists.held;
  if (!held.length && !lists.full) return "";
  return (
    '<div class="card" id="heldCard"><div class="card-h"><div class="card-t">سجلات مستنية موافقتك</div>' +
    '<span class="badge processing">' +
    esc(held.length) +
    "</span></div>" +
    '<div class="small muted">اتسجلت على أجهزة مش مسموح لها تبعتها، أو اتكتب فوقها من جهاز تاني. ضيفها لو صح.</div>' +
    heldFullHTML(lists) +
    held
      .map(function (entry, at) {
        var kind = heldKindOf(entry);
        var keys = ' data-at="' + esc(at) + '"';
        return (
          '<div class="item held" data-kind="' +
          esc(kind) +
          '"><div class="t">' +
          esc(HELD_WORDS[entry.coll] + ": " + heldEntryName(entry)) +
          "</div>" +
          heldDetailHTML(entry) +
          '<div class="row mt8">' +
          '<button class="btn sm grow" data-act="heldTake"' +
          keys +
          ">" +
          esc(HELD_TAKE_WORDS[kind]) +
          "</button>" +
          '<button class="btn gray sm grow" data-act="heldDrop"' +
          keys +
          ">رفض</button></div></div>"
        );
      })
      .join("") +
    "</div>"
  );
}

function heldFullHTML(lists) {
  if (!lists.full) return "";
  return (
    '<div class="small held-full" style="color:#9a3412">' +
    esc("القايمة مليانة: في سجلات تانية مستنية على أجهزة الخدام لحد ما تراجع اللي هنا") +
    "</div>"
  );
}

// A field entry holds only the values written over; the record's name comes from its version.
function heldEntryName(entry) {
  if (heldKindOf(entry) !== "field") return heldName(entry);
  return heldName({ coll: entry.coll, data: Object.assign({}, entry.server, entry.data) });
}

function heldEntry(el) {
  return ownLeaderLists().held[Number(el.getAttribute("data-at"))] || null;
}

function forgetHeld(entry) {
  var lists = ownLeaderLists();
  lists.held = lists.held.filter(function (other) {
    return other !== entry;
  });
  wr(LEADER_KEY, lists);
}

// Asks the server to let the entry go: by id, or, from an older server, by collection and id.
function dropHeldOnServer(entry) {
  var body = { token: cfg.token };
  if (entry.id) body.id = entry.id;
  else {
    body.coll = entry.coll;
    body.rid = entry.rid;
  }
  return post("/held/drop", body);
}

// A held new record is taken in as the leader's own new record; the server releases it once that
// version is stored. A held edit, or values written over, go onto the leader's own copy of the
// record, field by field, and the entry is let go on the server.
ACTIONS.heldTake = function (el) {
  var entry = heldEntry(el);
  if (!entry) return;
  if (heldKindOf(entry) === "new") return takeHeldRecord(entry);
  var list = Array.isArray(state[entry.coll]) ? state[entry.coll] : [];
  var rec = list.find(function (record) {
    return record && record.id === entry.rid;
  });
  if (!rec) return toast("السجل ده مش على الجهاز ده — اتمسح أو لسه موصلش", true);
  if (!may(entry.coll, "edit", rec)) return;
  heldFields(entry).forEach(function (name) {
    if (name in entry.data) rec[name] = JSON.parse(JSON.stringify(entry.data[name]));
    else delete rec[name];
  });
  if (!save([rec])) return;
  whileUnderWay("heldTake", function () {
    return dropHeldOnServer(entry).then(
      function (ans) {
        if (!ans || ans.ok !== true) return toast(refusalText(ans, "تعذر التنفيذ"), true);
        forgetHeld(entry);
        toast("اتعدل — هيتبعت مع المزامنة");
        render();
      },
      function () {
        toast("اتعدل على الجهاز، بس لسه في القايمة — شيله منها وانت متصل", true);
        render();
      },
    );
  });
};

function takeHeldRecord(entry) {
  if (!may(entry.coll, "create", entry.data)) return;
  var list = state[entry.coll];
  var exists = list.some(function (record) {
    return record && record.id === entry.rid;
  });
  if (!exists) list.push(JSON.parse(JSON.stringify(entry.data)));
  if (!save()) return;
  forgetHeld(entry);
  toast("اتضاف — هيتبعت مع المزامنة");
  render();
}

ACTIONS.heldDrop = function (el) {
  var entry = heldEntry(el);
  if (!entry || !may("heldRecords", "drop")) return;
  if (!confirm("رفض «" + heldEntryName(entry) + "»؟ هيتشال من القايمة ومش هيتبعت.")) return;
  whileUnderWay("heldDrop", function () {
    return dropHeldOnServer(entry).then(
      function (ans) {
        if (!ans || ans.ok !== true) return toast(refusalText(ans, "تعذر التنفيذ"), true);
        forgetHeld(entry);
        toast("اترفض");
        render();
      },
      function () {
        toast("تعذر الاتصال بالسيرفر", true);
      },
    );
  });
};

// On the leader's home screen while records wait: a banner that leads to them.
function heldBannerHTML() {
  var lists = may("heldRecords", "read") ? ownLeaderLists() : null;
  var count = lists ? lists.held.length : 0;
  if (!count && !(lists && lists.full)) return "";
  return (
    '<button class="card held-banner" data-act="go" data-screen="servants" style="display:block;width:100%;text-align:right;background:#fff7ed;border:1px solid #fed7aa;color:#9a3412">' +
    '<div class="b">' +
    esc("في " + count + " سجل مستني موافقتك" + (lists.full ? " — والقايمة مليانة" : "")) +
    "</div>" +
    '<div class="small">' +
    esc("اتسجلت على أجهزة مش مسموح لها تبعتها — اضغط هنا تراجعها") +
    "</div></button>"
  );
}

function attachLeaderLists() {
  donationLogButtonHTML = donationLogButton;
  wrapScreen("servants", function (html) {
    return html + heldCard();
  });
  wrapScreen("home", function (html) {
    return heldBannerHTML() + html;
  });
}

// Before "الكل حاضر" marks the unmarked, a device that reaches the server runs a sync, so that a
// member another device marked meanwhile is not taken for unmarked and that mark stands. It waits
// for the answer at most CATCH_UP_MS; offline, or with no answer by then, it marks at once.
var CATCH_UP_MS = 3000;

function catchUpBeforeMarking() {
  if (!syncReady() || !online()) return Promise.resolve();
  return Promise.race([
    syncNow(),
    new Promise(function (resolve) {
      setTimeout(resolve, CATCH_UP_MS);
    }),
  ]);
}

// The device's date against the server's. Cheap phones often keep a wrong date, and every meeting
// and donation is filed on the device's today: each sync answer carries the server's time (`now`,
// milliseconds; an older server sends none and the last reading stays), and while the device is
// more than a day off, home and the shared-data card say so.
var CLOCK_OFF_LIMIT_MS = 24 * 60 * 60 * 1000;

function takeServerTime(now) {
  if (typeof now !== "number" || !isFinite(now) || now <= 0) return;
  cfg.clockOff = now - Date.now();
}

// The server's time now as the last answer showed it, or 0 while the device's date is right.
function serverTimeWhenOff() {
  var off = cfg && Number(cfg.clockOff);
  if (!off || Math.abs(off) <= CLOCK_OFF_LIMIT_MS) return 0;
  return Date.now() + off;
}

function deviceClockWarningHTML() {
  var server = serverTimeWhenOff();
  if (!server) return "";
  return (
    '<div class="card clock-warning" style="background:#fdecec;border:1px solid #f5c2c0;color:#b42318">' +
    '<div class="b">تاريخ الجهاز غلط</div>' +
    '<div class="small">' +
    esc(
      "الجهاز بيقول " +
        fmtDate(todayISO()) +
        " والنهارده " +
        fmtDate(todayISO(server)) +
        " — ظبط التاريخ والساعة من إعدادات الجهاز، عشان الاجتماعات والتبرعات تتسجل في يومها",
    ) +
    "</div></div>"
  );
}

function attachDeviceClock() {
  wrapScreen("home", function (html) {
    return deviceClockWarningHTML() + html;
  });
}

var LOGIN_ACTIONS = {
  lpick: lpick,
  lback: function () {
    loginMode("list");
  },
  lcreateMode: function () {
    loginMode("create");
  },
  ljoinMode: function () {
    loginMode("join");
  },
  lreload: function () {
    loadAccounts();
  },
  lclaimMode: function () {
    loginMode("claim");
  },
  lclaim: function () {
    lclaim();
  },
  lrecoverMode: function () {
    loginMode("recover");
  },
  lrecover: function () {
    lrecover();
  },
  lpin: lpin,
  lcreate: function () {
    lcreate();
  },
  ljoin: function () {
    ljoin();
  },
  lregister: function () {
    lregister();
  },
  lregagain: function () {
    lregagain();
  },
  lsubmitReg: function () {
    lsubmitReg();
  },
  lcheck: function () {
    lcheck();
  },
};

var SYNC_DOT = { busy: "#d97706", offline: "#9ca3af", failed: "#b42318", fine: "#0f9d58" };
var NAMES_RELOAD_GAP_MS = 20000;

function markupFragment(html) {
  var tpl = document.createElement("template");
  tpl.innerHTML = html;
  return tpl;
}

function servantRowButtons(id) {
  var account = accForServant(id);
  return (
    '<div class="row mt8 acc-row">' +
    '<button class="btn sm ghost grow" data-act="servantAcc" data-id="' +
    esc(id) +
    '">' +
    esc(account ? "حساب: " + account.name : "إنشاء حساب") +
    "</button>" +
    '<button class="btn sm gray" data-act="editServant" data-id="' +
    esc(id) +
    '">تعديل</button></div>'
  );
}

function joinBannerHTML() {
  return (
    '<button class="card join-banner" data-act="go" data-screen="servants" style="display:block;width:100%;text-align:right;background:#fff7ed;border:1px solid #fed7aa;color:#9a3412">' +
    '<div class="b">' +
    esc("في " + countedText(reqPending, NOUN.joinRequest)) +
    "</div>" +
    '<div class="small">' +
    esc("اضغط هنا تراجع الطلبات وتوافق على الخدام الجدد") +
    "</div></button>"
  );
}

var SUNDAY_SCHOOL = "مدارس أحد";

// Archived classes and members are history: the card counts the current ones, as home does.
function classAttendanceCard() {
  var classes = activeRecords(state.classes);
  if (!classes.length) return "";
  var members = activeRecords(state.members);
  // A day of twin meetings counts once.
  var meetings = countedMeetings(Array.isArray(state.meetings) ? state.meetings : []);
  // One pass over the members and one over the meetings serve every class row.
  var memberCount = new Map();
  for (var i = 0; i < members.length; i++) {
    var m = members[i];
    if (m) memberCount.set(m.classId, (memberCount.get(m.classId) || 0) + 1);
  }
  var classMeetings = new Map();
  for (var j = 0; j < meetings.length; j++) {
    var mt = meetings[j];
    if (!mt || mt.type !== SUNDAY_SCHOOL) continue;
    var held = classMeetings.get(mt.groupId);
    if (held) held.push(mt);
    else classMeetings.set(mt.groupId, [mt]);
  }
  var recentOf = classes.map(function (c) {
    if (!c) return [];
    return (classMeetings.get(c.id) || []).slice().sort(byDateNewestFirst).slice(0, 4);
  });
  // Every class's recent meetings in one batch: one pass over the members serves them all.
  var pcts = attStatsMany([].concat.apply([], recentOf)).map(function (s) {
    return s.pct;
  });
  var next = 0;
  var rows = classes
    .map(function (c, index) {
      if (!c) return "";
      var count = memberCount.get(c.id) || 0;
      var recent = recentOf[index];
      var tail;
      if (!recent.length) {
        tail = '<span class="small muted">مفيش اجتماعات</span>';
      } else {
        var total = 0;
        recent.forEach(function () {
          total += pcts[next++];
        });
        var avg = Math.round(total / recent.length);
        tail =
          '<div class="progress" style="width:70px"><i style="width:' +
          avg +
          '%"></i></div>' +
          '<span class="small b">' +
          avg +
          "%</span>";
      }
      return (
        '<div class="row between mb8 class-att"><span class="grow ellip">' +
        esc(c.name) +
        " (" +
        count +
        ")</span>" +
        tail +
        "</div>"
      );
    })
    .join("");
  return (
    '<div class="card"><div class="card-h"><div class="card-t">حضور آخر ٤ اجتماعات لكل فصل</div></div>' +
    rows +
    "</div>"
  );
}

function syncScreenHTML() {
  return (
    '<div class="page-head"><button class="btn-ic" data-act="go" data-screen="more">' +
    icon("back") +
    '</button><div class="grow"><div class="page-title ellip">البيانات المشتركة</div><div class="page-sub">كود الخدمة بين الأجهزة</div></div></div>' +
    sharedCard() +
    myAccountCard()
  );
}

function moreBadgeHTML() {
  if (!(isAdminNow() && reqPending > 0)) return "";
  return (
    ' <span class="badge processing more-badge">' +
    esc(countedText(reqPending, NOUN.newRequest)) +
    "</span>"
  );
}

function syncDotColour() {
  if (engine.busy) return SYNC_DOT.busy;
  if (!online()) return SYNC_DOT.offline;
  if (cfg && cfg.lastErr) return SYNC_DOT.failed;
  return SYNC_DOT.fine;
}

function syncChipHTML() {
  return (
    '<button class="tb-chip sync-chip" data-act="go" data-screen="sync" title="البيانات المشتركة">' +
    '<span class="sync-dot" style="display:inline-block;width:7px;height:7px;border-radius:50%;background:' +
    syncDotColour() +
    '"></span> مشترك</button>'
  );
}

// The chip's dot follows the connection at once: the header is otherwise drawn only with a screen.
function paintSyncChip() {
  var dot = document.querySelector(".sync-chip .sync-dot");
  if (dot) dot.style.background = syncDotColour();
}

function afterDraw() {
  if (RN === "settings" || RN === "sync") {
    status();
    loadPeers();
  }
  if (!session) {
    if (
      configuredCode() &&
      !accLoading &&
      !accErr &&
      Date.now() - lastAccTry > NAMES_RELOAD_GAP_MS
    ) {
      lastAccTry = Date.now();
      loadAccounts();
    }
    if (st.mode === "register") {
      if (!st.classesReq) {
        st.classesReq = true;
        setTimeout(loadClasses, 30);
      } else if (regClasses) {
        fillClassSelects(regClasses);
      }
    }
    return;
  }
  if (RN === "servants") {
    loadAccList(afterLoad);
    maybeLoadRequests();
  }
  if (RN === "more" || RN === "home") maybeLoadRequests();
}

// Yields the members it filed.
function fillMemberClasses() {
  if (
    !session ||
    session.role === "admin" ||
    !Array.isArray(session.classes) ||
    !session.classes.length
  )
    return [];
  var first = session.classes[0];
  var filed = [];
  (Array.isArray(state.members) ? state.members : []).forEach(function (m) {
    if (m && typeof m === "object" && !m.classId) {
      m.classId = first;
      filed.push(m);
    }
  });
  return filed;
}

function wrapScreen(name, wrapper) {
  var inner = SCREENS[name];
  if (typeof inner !== "function") return;
  SCREENS[name] = function () {
    return wrapper(inner.apply(this, arguments));
  };
}

function attachAccountsLayer() {
  // loginHTML is this layer's from the moment the script loads: its declaration replaces the app's.
  Object.keys(LOGIN_ACTIONS).forEach(function (name) {
    ACTIONS[name] = LOGIN_ACTIONS[name];
  });
  Object.keys(ADMIN_ACTIONS).forEach(function (name) {
    ACTIONS[name] = ADMIN_ACTIONS[name];
  });
  logout = logoutAll;
  // The leader's servant rows carry an account button and an edit button.
  servantRowActions = function (servantId) {
    return isAdminNow() ? servantRowButtons(servantId) : "";
  };
  wrapScreen("servants", function (html) {
    return isAdminNow() ? html + requestsCard() + accountsCard() : html;
  });
  wrapScreen("settings", function (html) {
    return html + myAccountCard() + (isAdminNow() ? sharedCard() : "");
  });
  wrapScreen("home", function (html) {
    return isAdminNow() && reqPending > 0 ? joinBannerHTML() + html : html;
  });
  wrapScreen("reports", function (html) {
    return html + belowWhenLong(activeRecords(state.classes).length, 34, classAttendanceCard);
  });
  SCREENS.sync = syncScreenHTML;
  moreTitleBadge = moreBadgeHTML;
  var appRender = render;
  render = function () {
    var drawn = appRender.apply(this, arguments);
    afterDraw();
    return drawn;
  };
  var appHeaderHTML = headerHTML;
  headerHTML = function () {
    var html = appHeaderHTML.apply(this, arguments);
    if (!(cfg && cfg.token && session)) return html;
    var tpl = markupFragment(html);
    var area = tpl.content.querySelector(".tb-actions");
    if (!area) return html;
    area.insertAdjacentHTML("afterbegin", syncChipHTML());
    return tpl.innerHTML;
  };
  var appSave = save;
  save = function (changed) {
    try {
      var filed = fillMemberClasses();
      if (Array.isArray(changed)) Array.prototype.push.apply(changed, filed);
    } catch (e) {
      // a member list of an odd shape must not stop the save itself
    }
    try {
      return appSave.apply(this, arguments);
    } finally {
      scheduleAfterSave();
    }
  };
  isAdmin = isAdminNow;
  attachReceiptBlocks();
  attachSharedRestore();
  attachLeaderLists();
  attachDeviceClock();
}

function changeAppIdentity() {
  try {
    APP.ver = "2.0.0";
  } catch (e) {
    // the app keeps its own version text
  }
  try {
    openMoreEntry("reports");
    addMoreEntry({
      screen: "sync",
      label: "البيانات المشتركة",
      icon: "key",
      sub: "كود الخدمة وحسابي",
      admin: false,
    });
  } catch (e) {
    // the menu stays as the app built it
  }
}

function listenForLoginInput() {
  document.addEventListener("input", function (ev) {
    var el = ev.target;
    if (!el || !el.getAttribute) return;
    if (el.getAttribute("data-pin")) {
      var clean = pinDigits(el.value).slice(0, 8);
      if (el.value !== clean) el.value = clean;
    }
    // Without a configured code the class list can only come once a full code is typed.
    if (el.id === "rgCode" && st.mode === "register" && online()) {
      var code = typedCode(el.value);
      if (code.length === 8 && code !== regClassesCode) loadClasses();
    }
  });
  document.addEventListener("change", function (ev) {
    if (ev.target && ev.target.id === "rgStage") fillClassOptions(regClasses || []);
  });
  document.addEventListener("keydown", onKeypadKey);
}

function startAccountsLayer() {
  readSyncRecords();
  attachAccountsLayer();
  changeAppIdentity();
  window.addEventListener("online", function () {
    status();
    paintSyncChip();
    syncNow();
    sendLeaves();
  });
  window.addEventListener("offline", function () {
    stopListening();
    status();
    paintSyncChip();
  });
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState !== "visible") return stopListening();
    syncNow();
    refreshNames("visible");
  });
  listenForLoginInput();
  setTimeout(function () {
    refreshNames("start");
  }, 350);
  // Pulled changes held back while something was typed are drawn once the field is left.
  document.addEventListener("focusout", function () {
    setTimeout(drawIfWaiting, 0);
  });
  // While a request waits for news the server brings changes at once; the timer does otherwise.
  setInterval(function () {
    drawIfWaiting();
    if (session && online() && !engine.listening) syncNow();
  }, 45000);
  setInterval(function () {
    if (session && isAdminNow() && online()) {
      lastReqTry = 0;
      maybeLoadRequests();
    }
  }, 60000);
  if (configuredCode() && !accs) loadAccounts();
  sendLeaves();
  if (cfg && cfg.token && session) {
    prepareCollect();
    setTimeout(function () {
      syncNow();
    }, 1200);
  }
  if (req) {
    setTimeout(function () {
      if (!req || session) return;
      st.mode = "sent";
      redrawLogin();
    }, 50);
  }
  setTimeout(function () {
    try {
      render();
    } catch (e) {
      // the app's own drawing stays on screen
    }
  }, 0);
}

whenLoaded(startAccountsLayer);
