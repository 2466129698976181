// st (a name the whole accounts layer knows): the login screens' mode and form state.

import { asciiDigits, digits, esc } from "../format/format.js";
import { fieldHTML, trimmed } from "../format/markup.js";
import { icon } from "../format/toast-and-icons.js";
import { APP, render } from "../frame/frame.js";
import { provide } from "../record/hooks.js";
import { DEFAULT_CHURCH_NAME, isPlainObject, session, state } from "../record/record.js";
import { registerScreenHTML, rejectedScreenHTML, sentScreenHTML } from "./registration.js";
import { accs, cfg, roleName, saveAccs, saveCfg, setAccs, setCfg } from "./server-calls.js";
import { PIN_AUTO_SUBMIT_MS, doLogin } from "./sessions.js";

export var st = { mode: "list", accId: "", pin: "", busy: false, err: "", classesReq: false };
export var accLoading = false;
export var accErr = "";
export var lastAccTry = 0;
export var pinTimer = null;

export function redrawLogin() {
  render();
}

// A redraw that comes by itself (a name list or an answer arriving in the background) keeps what
// is being typed in the form and where: redrawn from the record alone, it would drop it.
export function redrawLoginKeepingTyped() {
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
export function typedCode(text) {
  return asciiDigits(text)
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "");
}

export function sentCode(text) {
  return asciiDigits(text).replace(/[^A-Za-z0-9]/g, "");
}

export function configuredCode() {
  return cfg && cfg.code ? String(cfg.code) : "";
}

export function pinDigits(text) {
  return digits(text);
}

// Typed values survive a redraw of the same form (busy state, an error line).
export function keptValue(id, fallback) {
  var el = document.getElementById(id);
  return el ? String(el.value || "") : fallback;
}

export function storeCode(code) {
  if (!cfg) setCfg({ code: "" });
  cfg.code = code;
  saveCfg();
  // The names of another code must not be offered for this one.
  if (accs && (!isPlainObject(accs.church) || accs.church.code !== code)) {
    setAccs(null);
    saveAccs();
  }
}

export function accountClasses(account) {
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

export function authErrLine() {
  if (!st.err) return "";
  return (
    '<div class="auth-err center small" style="color:var(--danger);margin-top:10px">' +
    esc(st.err) +
    "</div>"
  );
}

export function authFrame(inner, after, withBrand) {
  return (
    '<main class="auth"><div class="auth-card">' +
    (withBrand === false ? "" : authBrand()) +
    inner +
    "</div>" +
    (after || "") +
    "</main>"
  );
}

export function authTitle(text) {
  return '<h1 class="page-title center mt8 mb8">' + esc(text) + "</h1>";
}

export function authNote(text) {
  return '<div class="muted small mb8">' + esc(text) + "</div>";
}

export function authField(label, inputHTML) {
  return fieldHTML(label, inputHTML);
}

export function authInput(id, value, placeholder, extra) {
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

export function authPinInput(id) {
  return (
    '<input id="' +
    id +
    '" class="inp num" type="tel" inputmode="numeric" maxlength="8" autocomplete="off" data-pin="1" value="' +
    esc(pinDigits(keptValue(id, ""))) +
    '">'
  );
}

export function authCodeInput(id, value) {
  return (
    '<input id="' +
    id +
    '" class="inp num center" value="' +
    esc(value) +
    '" placeholder="XXXX-XXXX" autocomplete="off" autocapitalize="characters" data-code="1" style="text-transform:uppercase;letter-spacing:2px;text-align:center">'
  );
}

export function authButtonHTML(act, label, cls, attrs) {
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
export function cachedAccount(accountId) {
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
    '<button class="fn" data-act="lpin" data-k="del" aria-label="امسح رقم">⌫</button>' +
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

// The login screens are this layer's from the moment it loads.
provide("loginHTML", loginHTML);

export function loginMode(mode) {
  st.mode = mode;
  st.err = "";
  redrawLogin();
}

export function lpick(el) {
  st.accId = el.getAttribute("data-id") || "";
  st.pin = "";
  st.err = "";
  redrawLogin();
}

// The keyboard works the keypad: digits of either form, Backspace and Enter, unless a field
// has the keys.
export function onKeypadKey(e) {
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

export function lpin(el) {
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

export function setLastAccTry(value) {
  return (lastAccTry = value);
}

export function setAccErr(value) {
  return (accErr = value);
}

export function setAccLoading(value) {
  return (accLoading = value);
}

export function setPinTimer(value) {
  return (pinTimer = value);
}
