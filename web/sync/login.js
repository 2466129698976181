/* ==== service code, accounts and login ==== */

var SESSION_KEY = "ostira_session_v1";
var STASH_KEY = "ostira_stash_v1";
// Part of every offline PIN hash on every device: changing it invalidates all stored entries.
var PIN_SALT_PREFIX = "ostira:";
var PIN_ITERATIONS = 60000;
var PIN_AUTO_SUBMIT_MS = 900;

var st = { mode: "list", accId: "", pin: "", busy: false, err: "", classesReq: false };
var accLoading = false;
var accErr = "";
var lastAccTry = 0;
var pinTimer = null;

function lredraw() {
  render();
}

function typedCode(text) {
  return String(text || "")
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "");
}

function sentCode(text) {
  return String(text || "").replace(/[^A-Za-z0-9]/g, "");
}

function configuredCode() {
  return cfg && cfg.code ? String(cfg.code) : "";
}

function pinDigits(text) {
  return String(text || "").replace(/[^0-9]/g, "");
}

function lval(id) {
  var el = document.getElementById(id);
  return el ? String(el.value || "") : "";
}

// Typed values survive a redraw of the same form (busy state, an error line).
function lkept(id, fallback) {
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
    esc(pinDigits(lkept(id, ""))) +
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

function authBtn(act, label, cls, attrs) {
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

function pickedAccount() {
  if (!accs || !Array.isArray(accs.accounts)) return null;
  for (var i = 0; i < accs.accounts.length; i++) {
    if (accs.accounts[i] && accs.accounts[i].id === st.accId) return accs.accounts[i];
  }
  return null;
}

function findCachedAccount(accountId) {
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
      authBtn("lreload", accLoading ? "…" : "تحديث", "ghost block sm")
    );
  }
  var list = Array.isArray(accs.accounts) ? accs.accounts : [];
  if (!list.length) {
    return (
      '<div class="center muted small mb8">' +
      esc("الكود ده لسه مفيهوش حسابات. لو انت أمين الخدمة اعمل حسابك دلوقتي.") +
      "</div>" +
      authBtn("lclaimMode", "أنا أمين الخدمة — إنشاء حسابي")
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
        authBtn("lcreateMode", "إنشاء كود خدمة جديد") +
        '<div class="mt8"></div>' +
        authBtn("ljoinMode", "عندي كود خدمة", "ghost block") +
        authErrLine(),
      '<div class="center mt8">' +
        authBtn("lregister", "خادم جديد؟ سجّل بياناتك", "gray sm") +
        "</div>",
    );
  }
  return authFrame(
    authTitle("مين بيدخل؟") +
      nameListHTML() +
      '<div class="row mt8">' +
      authBtn("lregister", "خادم جديد؟ سجّل", "gray sm grow") +
      authBtn("ljoinMode", "تغيير كود الخدمة", "gray sm grow") +
      "</div>" +
      authErrLine() +
      (st.busy ? '<div class="center muted small mt8 auth-busy">بيتحقق…</div>' : ""),
  );
}

function createScreenHTML() {
  return authFrame(
    authTitle("إنشاء كود خدمة") +
      authNote("ده لأمين الخدمة أول مرة. هيتعمل كود خدمة تبعته للخدام، وحسابك كأمين خدمة.") +
      authField(
        "اسم الخدمة",
        authInput(
          "ncName",
          lkept("ncName", (state && state.church && state.church.name) || "نوريفا"),
        ),
      ) +
      authField("اسمك", authInput("ncMe", lkept("ncMe", ""), "اسم أمين الخدمة")) +
      authField("رقم أمين الخدمة السري (٤ أرقام على الأقل)", authPinInput("ncPin")) +
      authNote("ده رقمك للدخول كأمين خدمة، وهو نفسه رقم استرجاع الكود — احتفظ بيه.") +
      authBtn("lcreate", "إنشاء الكود") +
      '<div class="mt8"></div>' +
      authBtn("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function joinScreenHTML() {
  return authFrame(
    authTitle("كود الخدمة") +
      authNote("اكتب كود الخدمة اللي أمين الخدمة بعتهولك.") +
      '<div class="field">' +
      authCodeInput("jnCode", lkept("jnCode", "")) +
      "</div>" +
      authBtn("ljoin", st.busy ? "بيتحقق…" : "تأكيد") +
      '<div class="mt8"></div>' +
      authBtn("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function claimScreenHTML() {
  return authFrame(
    authTitle("حساب أمين الخدمة") +
      authNote(
        "الكود ده لسه مفيهوش حسابات. اكتب اسمك ورقمك السري عشان تبقى أمين الخدمة (مرة واحدة بس).",
      ) +
      authField("اسمك", authInput("clName", lkept("clName", ""), "اسم أمين الخدمة")) +
      authField("رقم استرجاع أمين الخدمة (اللي اتكتب وقت إنشاء الكود)", authPinInput("clPin")) +
      authBtn("lclaim", "إنشاء حسابي والدخول") +
      '<div class="mt8"></div>' +
      authBtn("lcreateMode", "أو اعمل كود خدمة جديد", "ghost block") +
      '<div class="mt8"></div>' +
      authBtn("lback", "رجوع", "gray block") +
      authErrLine(),
  );
}

function loginHTML() {
  if (st.mode === "create") return createScreenHTML();
  if (st.mode === "join") return joinScreenHTML();
  if (st.mode === "claim") return claimScreenHTML();
  if (st.mode === "register") return registerScreenHTML();
  if (st.mode === "sent") return sentScreenHTML();
  if (st.mode === "rejected") return rejectedScreenHTML();
  return loginListHTML();
}

function loginMode(mode) {
  st.mode = mode;
  st.err = "";
  lredraw();
}

function lpick(el) {
  st.accId = el.getAttribute("data-id") || "";
  st.pin = "";
  st.err = "";
  lredraw();
}

function lpin(el) {
  var key = el.getAttribute("data-k");
  if (key === "del") {
    st.pin = st.pin.slice(0, -1);
    lredraw();
    return;
  }
  if (key === "ok") {
    doLogin();
    return;
  }
  if (!/^[0-9]$/.test(key || "")) return;
  if (st.pin.length >= 8) return;
  st.pin += key;
  lredraw();
  if (st.pin.length < 4) return;
  clearTimeout(pinTimer);
  pinTimer = setTimeout(function () {
    pinTimer = null;
    if (st.pin.length >= 4 && st.mode === "list" && !session) doLogin();
  }, PIN_AUTO_SUBMIT_MS);
}

// Keeps the unsent rows of an owner aside so that another account can start from an empty
// record; they go back into that owner's record at his next session on this device.
function pendingRows() {
  var rows = [];
  COLLS.forEach(function (coll) {
    var list = state && Array.isArray(state[coll]) ? state[coll] : [];
    var known = isPlainObject(base[coll]) ? base[coll] : {};
    var seen = {};
    list.forEach(function (rec) {
      if (!rec || typeof rec !== "object" || !rec.id) return;
      seen[rec.id] = true;
      if (known[rec.id] !== hashOf(rec)) rows.push({ coll: coll, rid: rec.id, data: rec });
    });
    Object.keys(known).forEach(function (rid) {
      if (!seen[rid] && known[rid] !== "#") rows.push({ coll: coll, rid: rid, del: 1 });
    });
  });
  return rows;
}

function readStash() {
  var stash = rd(STASH_KEY, {});
  return isPlainObject(stash) ? stash : {};
}

// The owner's service is the configured code only while its cached names list him: after a join
// of another code it is unknown, and his account, which lives on one service, ties the rows to it.
function ownerCode(ownerId) {
  return findCachedAccount(ownerId) ? configuredCode() : "";
}

// Yields true once stored (or when nothing is unsent), else the stash that storage refused.
function stashUnsent(ownerId) {
  var rows = pendingRows();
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
      // Any entry other than "#" without a local record is collected as a deletion.
      base[row.coll][row.rid] = "kept";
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
    state = defaultState();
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
  if (typeof syncNow === "function") syncNow();
}

function logoutAll() {
  session = null;
  try {
    sessionStorage.removeItem(typeof SKEY === "string" ? SKEY : SESSION_KEY);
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

function answerOk(answer) {
  return !!(answer && answer.ok === true);
}

function lcreate() {
  var serviceName = lval("ncName").trim();
  var me = lval("ncMe").trim();
  var pin = pinDigits(lval("ncPin"));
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
  lredraw();
  post("/new", { name: serviceName || "نوريفا", adminName: me, pin: pin }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        st.err = "تعذر إنشاء الكود — جرب تاني";
        lredraw();
        return;
      }
      if (!answer.account || !answer.account.id) {
        st.err =
          "الكود اتعمل بس الحساب مكتملش — اكتب الكود في «عندي كود خدمة» واعمل حسابك كأمين خدمة";
        st.mode = "join";
        lredraw();
        return;
      }
      // The local record becomes the new service's; a previous owner still gets his unsent rows.
      if (cfg && cfg.owner && cfg.owner !== answer.account.id) stashUnsent(cfg.owner);
      cfg = {
        code: answer.code,
        token: answer.token || "",
        cursor: 0,
        deviceId: newDeviceId(),
        owner: answer.account.id,
        lastSync: 0,
        lastErr: "",
      };
      saveCfg();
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
      lredraw();
    },
  );
}

function ljoin() {
  var code = typedCode(lval("jnCode"));
  if (code.length !== 8) {
    toast("الكود ٨ حروف وأرقام", true);
    return;
  }
  st.busy = true;
  st.err = "";
  accErr = "";
  lredraw();
  post("/accounts", { code: code }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        st.err =
          answer && answer.error === "code_not_found"
            ? "الكود مش صح — راجع أمين الخدمة"
            : "تعذر التحقق من الكود";
        lredraw();
        return;
      }
      storeCode((answer.church && answer.church.code) || code);
      accs = answer;
      saveAccs();
      st.mode = "list";
      st.err = "";
      st.accId = "";
      st.pin = "";
      lredraw();
    },
    function () {
      st.busy = false;
      st.err = "محتاج نت عشان تتأكد من الكود";
      lredraw();
    },
  );
}

var CLAIM_ERRORS = {
  bad_admin_pin: "رقم أمين الخدمة غلط — مفيش حساب اتفتح",
  legacy_no_pin: "الكود ده قديم ومفيهوش رقم أمين — اعمل كود خدمة جديد",
  already_claimed: "فيه حساب أمين خدمة بالفعل — حدّث الأسماء وادخل برقمك",
  too_many_tries: "محاولات كتير — جرب بعد شوية",
};

function lclaim() {
  var name = lval("clName").trim();
  var pin = pinDigits(lval("clPin"));
  if (!name) {
    st.err = "اكتب اسمك";
    lredraw();
    return;
  }
  if (pin.length < 4) {
    st.err = "الرقم ٤ أرقام على الأقل";
    lredraw();
    return;
  }
  st.busy = true;
  st.err = "";
  lredraw();
  post("/claim", { code: sentCode(configuredCode()), name: name, pin: pin, adminPin: pin }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        var error = answer && answer.error;
        st.err = Object.prototype.hasOwnProperty.call(CLAIM_ERRORS, error)
          ? CLAIM_ERRORS[error]
          : "تعذر إنشاء الحساب — جرب تاني";
        if (error === "already_claimed") {
          accErr = "";
          loadAccounts();
        }
        lredraw();
        return;
      }
      var church = answer.church || { code: configuredCode(), name: "" };
      accs = { church: church, accounts: [answer.account] };
      saveAccs();
      lastAccTry = Date.now();
      storeCode(church.code || configuredCode());
      return rememberPin(answer.account.id, pin).then(function () {
        startSession(answer.account, answer.token);
      });
    },
    function () {
      st.busy = false;
      st.err = "تعذر الاتصال بالسيرفر — جرب تاني";
      lredraw();
    },
  );
}

function loadAccounts() {
  var code = configuredCode();
  if (!code) {
    lredraw();
    return;
  }
  if (accLoading) return;
  if (!online()) {
    accErr = "محتاج نت عشان تجيب أسماء الخدام";
    lredraw();
    return;
  }
  accLoading = true;
  accErr = "";
  lredraw();
  post("/accounts", { code: sentCode(code) }).then(
    function (answer) {
      accLoading = false;
      // An answer for a code the device has since left is not this code's list.
      if (configuredCode() !== code) {
        lredraw();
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
            : "تعذر تحميل أسماء الخدام";
      }
      lredraw();
    },
    function () {
      accLoading = false;
      accErr = "تعذر الاتصال بالسيرفر — جرب تاني";
      lredraw();
    },
  );
}

function refreshNames(why) {
  if (!configuredCode() || !online()) return;
  accErr = "";
  lastAccTry = 0;
  loadAccounts();
  if (cfg.token && session && typeof loadAccList === "function") {
    loadAccList(function () {
      lredraw();
    });
  }
}

var LOGIN_ERRORS = { bad_pin: "الرقم السري غلط", no_account: "الحساب مش موجود" };

function doLogin() {
  clearTimeout(pinTimer);
  pinTimer = null;
  if (!st.accId) {
    st.err = "اختار اسمك الأول";
    lredraw();
    return;
  }
  if (st.pin.length < 4) {
    st.err = "الرقم السري ٤ أرقام";
    lredraw();
    return;
  }
  var accountId = st.accId;
  var pin = st.pin;
  st.busy = true;
  st.err = "";
  lredraw();
  if (!online() || !configuredCode()) {
    offlineLogin(accountId, pin);
    return;
  }
  post("/login", { code: sentCode(configuredCode()), accountId: accountId, pin: pin }).then(
    function (answer) {
      st.busy = false;
      if (!answerOk(answer)) {
        st.pin = "";
        st.err = Object.prototype.hasOwnProperty.call(LOGIN_ERRORS, answer && answer.error)
          ? LOGIN_ERRORS[answer.error]
          : "تعذر الدخول";
        lredraw();
        return;
      }
      var account = answer.account || findCachedAccount(accountId) || { id: accountId };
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

function offlineLogin(accountId, pin) {
  return checkPinLocal(accountId, pin).then(function (match) {
    st.busy = false;
    st.pin = "";
    if (!match) {
      st.err = online() ? "" : "محتاج نت أول مرة تدخل من الجهاز ده";
      lredraw();
      return;
    }
    var account = findCachedAccount(accountId);
    if (!account) {
      st.err = "الحساب مش موجود على الجهاز";
      lredraw();
      return;
    }
    startSession(account, "");
  });
}
