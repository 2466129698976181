/* ==== core: record, helpers, application shell ==== */

/* Everything the app calls by name below is a global declared with `function` or `var`, and every
   call looks it up at the moment it runs, so the accounts layer (sync.js) can wrap or replace any of
   them after this script has started. Listeners therefore never hold a function reference. */

var KEY = "ostira_state_v2";
var LEGACY_KEY = "ostira_state_v1";
var RESET_KEY = "ostira_data_reset_v2";
var SKEY = "ostira_session_v1";

var MTYPES = ["مدارس أحد", "اجتماع أسرة", "قداس", "نهضة", "اجتماع خدمة"];
var FSTAT = {
  open: { label: "مطلوب", badge: "processing" },
  called: { label: "تم الاتصال", badge: "new" },
  visited: { label: "زيارة", badge: "sub" },
  done: { label: "تم", badge: "ready" },
};
var FSTAT_KEYS = ["open", "called", "visited", "done"];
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
var COLLS = ["families", "classes", "servants", "members", "meetings", "followups", "donations"];

var AR_M = [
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
var AR_D = ["الأحد", "الإثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت"];

var DEFAULT_CHURCH_NAME = "نوريفا";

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

function defaultState() {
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

var state = defaultState();
var session = null;

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Lays a stored record over a fresh default: stored fields win, extra fields stay, missing ones
// come from the defaults. A sub-record of the wrong shape counts as missing rather than losing the
// whole record over it.
function completeState(stored) {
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

function load() {
  try {
    if (localStorage.getItem(RESET_KEY) !== "done") {
      // The marker goes first: a device whose storage refuses writes keeps its data.
      localStorage.setItem(RESET_KEY, "done");
      localStorage.removeItem(LEGACY_KEY);
      localStorage.removeItem(KEY);
      sessionStorage.removeItem(SKEY);
    }
    var raw = localStorage.getItem(KEY);
    if (raw === null) {
      state = defaultState();
      save();
    } else {
      state = completeState(JSON.parse(raw));
    }
  } catch (e) {
    state = defaultState();
  }
  try {
    var text = sessionStorage.getItem(SKEY);
    var parsed = text === null ? null : JSON.parse(text);
    session = isPlainObject(parsed) ? parsed : null;
  } catch (e) {
    session = null;
  }
}

function save() {
  try {
    localStorage.setItem(KEY, JSON.stringify(state));
    return true;
  } catch (e) {
    toast("تعذر الحفظ — مساحة الجهاز ممتلئة", true);
    return false;
  }
}

function saveSession() {
  try {
    if (session === null || session === undefined) sessionStorage.removeItem(SKEY);
    else sessionStorage.setItem(SKEY, JSON.stringify(session));
  } catch (e) {
    /* a session that cannot be stored lasts as long as this page */
  }
}

/* ---- helpers ---- */

function $(selector, root) {
  return (root || document).querySelector(selector);
}

function $$(selector, root) {
  return Array.prototype.slice.call((root || document).querySelectorAll(selector));
}

var ESC_MAP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, function (c) {
    return ESC_MAP[c];
  });
}

function uid(prefix) {
  var head = prefix === undefined || prefix === null ? "id" : String(prefix);
  return head + Date.now().toString(36) + Math.random().toString(36).slice(2, 6);
}

function num(value) {
  // A number stands as it is: its text form may carry an exponent (5.5e-17), whose digits read wrong.
  if (typeof value === "number") return isFinite(value) ? value : 0;
  var text = value === null || value === undefined ? "" : String(value);
  var match = text.replace(/[^0-9.\-]/g, "").match(/^-?\d+(?:\.\d+)?/);
  if (!match) return 0;
  var n = parseFloat(match[0]);
  return isFinite(n) ? n : 0;
}

function round2(value) {
  var rounded = Math.round((num(value) + Number.EPSILON) * 100) / 100;
  // A tiny negative rounds to -0, which the number format would show as "-0".
  return rounded === 0 ? 0 : rounded;
}

function sum(list, pick) {
  var total = 0;
  (list || []).forEach(function (item) {
    total += num(pick ? pick(item) : item);
  });
  return round2(total);
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

function todayISO(value) {
  var d = value === undefined ? new Date() : new Date(value);
  return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate());
}

// Local midnight of a YYYY-MM-DD text (a date-time text without an offset is read as local time).
function localMidnight(text) {
  return new Date(String(text).slice(0, 10) + "T00:00:00");
}

function fmtDate(text) {
  if (text === null || text === undefined || text === "") return "—";
  var parts = String(text).slice(0, 10).split("-");
  if (parts.length !== 3) return String(text);
  var month = AR_M[Number(parts[1]) - 1];
  return parts[2] + " " + (month === undefined ? parts[1] : month) + " " + parts[0];
}

function fmtDay(text) {
  if (text === null || text === undefined || text === "") return "—";
  var d = localMidnight(text);
  // The date object rolls an impossible day (02-30) into the next month; that is no date either.
  if (isNaN(d.getTime()) || todayISO(d) !== String(text).slice(0, 10)) return "—";
  return AR_D[d.getDay()] + " " + fmtDate(text);
}

function addDays(text, days) {
  var d = localMidnight(text);
  d.setDate(d.getDate() + Number(days));
  return todayISO(d);
}

var FMT_WHOLE = new Intl.NumberFormat("en-US", {
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});
var FMT_CENTS = new Intl.NumberFormat("en-US", {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
var FMT_SHORT = new Intl.NumberFormat("en-US", {
  minimumFractionDigits: 0,
  maximumFractionDigits: 2,
});

function money(value) {
  var v = round2(value);
  var currency =
    state && state.settings && state.settings.currency
      ? String(state.settings.currency).trim()
      : "";
  return (v % 1 === 0 ? FMT_WHOLE : FMT_CENTS).format(v) + " " + (currency || "ج.م");
}

function fmtQ(value) {
  return FMT_SHORT.format(round2(value));
}

function digits(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[^0-9]/g, "");
}

function waNum(phone) {
  var d = digits(phone);
  if (!d) return "";
  if (d.indexOf("00") === 0) d = d.slice(2);
  if (d.charAt(0) === "0") d = "20" + d.slice(1);
  if (d.length === 10 && d.charAt(0) === "1") d = "20" + d;
  return d;
}

function initials(name) {
  var words = String(name === null || name === undefined ? "" : name)
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  var first = words[0] ? Array.from(words[0])[0] : "";
  var second = words[1] ? Array.from(words[1])[0] : "";
  return first + second;
}

var toastTimer = null;

function toast(message, isError) {
  var el = document.getElementById("toast");
  if (!el) return;
  el.textContent = message === null || message === undefined ? "" : String(message);
  el.className = isError ? "show err" : "show";
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    el.className = "";
    el.textContent = "";
  }, 2600);
}

// Line icons on a 24 grid, stroked in the text colour.
var ICONS = {
  home: '<path d="M3.5 11 12 4l8.5 7"/><path d="M5.5 9.5V20h13V9.5"/><path d="M10 20v-5.5h4V20"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  check: '<path d="m4.5 12.5 5 5 10-11"/>',
  x: '<path d="M6 6l12 12M18 6 6 18"/>',
  users:
    '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20c.6-3.6 3.2-5.5 6.5-5.5s5.9 1.9 6.5 5.5"/><path d="M15.5 4.8a3.3 3.3 0 0 1 0 6.4"/><path d="M17.5 14.8c2.2.6 3.6 2.3 4 5.2"/>',
  more: '<circle cx="5" cy="12" r="1.3"/><circle cx="12" cy="12" r="1.3"/><circle cx="19" cy="12" r="1.3"/>',
  chart: '<path d="M4 4v16h16"/><path d="M8.5 16v-4"/><path d="M13 16V8"/><path d="M17.5 16v-6"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/><circle cx="12" cy="12" r="6.6"/>',
  print:
    '<path d="M7 8V3.5h10V8"/><rect x="3.5" y="8" width="17" height="8.5" rx="2"/><path d="M7 13.5h10V20.5H7z"/><path d="M16.5 11h.01"/>',
  wa: '<path d="M4.2 19.8 5.3 16A8.5 8.5 0 1 1 8.4 19z"/><path d="M9.2 8.4c-.3 2.5 1.9 5.6 4.6 6.4l1.3-1.2-1.7-1.1-.8.7c-1-.4-2-1.5-2.4-2.5l.7-.8-1.1-1.7z"/>',
  phone:
    '<path d="M5 3.5h3.5l1.7 4.3-2.2 1.4a10.5 10.5 0 0 0 6.8 6.8l1.4-2.2 4.3 1.7V19a1.8 1.8 0 0 1-1.8 1.8A16.5 16.5 0 0 1 3.2 5.3 1.8 1.8 0 0 1 5 3.5z"/>',
  clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  trash:
    '<path d="M4 7h16"/><path d="M9.5 7V4.5h5V7"/><path d="M6 7l1 13h10l1-13"/><path d="M10 11v5.5M14 11v5.5"/>',
  edit: '<path d="M4 20h4L19 9a2.1 2.1 0 0 0-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  back: '<path d="M9 5l7 7-7 7"/>',
  logout: '<path d="M13 4H6v16h7"/><path d="M10.5 12H21"/><path d="M17.5 8.5 21 12l-3.5 3.5"/>',
  card: '<rect x="3" y="5.5" width="18" height="13" rx="2"/><path d="M3 10h18"/><path d="M6.5 14.5h4"/>',
  key: '<circle cx="8" cy="14" r="4"/><path d="M11 11.2 19.5 3"/><path d="M16 6.5l2.5 2.5"/><path d="M18.3 4.2l2 2"/>',
  bell: '<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z"/><path d="M10 20.5a2.2 2.2 0 0 0 4 0"/>',
  heart:
    '<path d="M12 20s-7.5-4.6-7.5-10.2A4.3 4.3 0 0 1 12 7.3a4.3 4.3 0 0 1 7.5 2.5C19.5 15.4 12 20 12 20z"/>',
  book: '<path d="M4 5.5A2 2 0 0 1 6 3.5h13.5v15H6a2 2 0 0 0-2 2z"/><path d="M4 20.5a2 2 0 0 1 2-2h13.5v2H6"/><path d="M9 8h6"/>',
  home2: '<path d="M4 10.5 12 4l8 6.5V20H4z"/>',
  cake: '<path d="M4 20h16"/><path d="M5 20v-7.5h14V20"/><path d="M5 15.5c1.2 1 2.3 1 3.5 0s2.3-1 3.5 0 2.3 1 3.5 0 2.3-1 3.5 0"/><path d="M12 12.5V9"/><path d="M12 6.8c-.9-.9-.4-2.2 0-3 .4.8.9 2.1 0 3z"/>',
  download: '<path d="M12 4v11"/><path d="M7.5 10.5 12 15l4.5-4.5"/><path d="M5 20h14"/>',
  upload: '<path d="M12 20V9"/><path d="M7.5 13.5 12 9l4.5 4.5"/><path d="M5 4h14"/>',
  cross: '<path d="M12 3v18"/><path d="M7 8.5h10"/>',
};

function icon(name, cls) {
  var shapes = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : "";
  return (
    '<svg class="' +
    esc(cls || "") +
    '" viewBox="0 0 24 24" fill="none" stroke="currentColor"' +
    ' stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    shapes +
    "</svg>"
  );
}

/* ---- application shell ---- */

var APP = { name: "نوريفا", tagline: "حضور · افتقاد · تبرعات · مدارس أحد", ver: "1.0.2" };

var SCREENS = {};
var ACTIONS = {};

var NAV = [
  { screen: "home", label: "الرئيسية", icon: "home" },
  { screen: "att", label: "الحضور", icon: "check" },
  { screen: "follow", label: "الافتقاد", icon: "heart" },
  { screen: "donations", label: "التبرعات", icon: "card" },
  { screen: "more", label: "المزيد", icon: "more" },
];

var MORE = [
  {
    screen: "members",
    label: "المخدومين",
    icon: "users",
    sub: "كل المخدومين في الخدمة",
    admin: false,
  },
  {
    screen: "servants",
    label: "الخدام",
    icon: "heart",
    sub: "خدام الخدمة ومسؤولياتهم",
    admin: false,
  },
  {
    screen: "families",
    label: "الأسر",
    icon: "home2",
    sub: "أسر الخدمة ومواعيد اجتماعاتها",
    admin: false,
  },
  {
    screen: "classes",
    label: "مدارس الأحد",
    icon: "book",
    sub: "الفصول والمراحل والخدام",
    admin: false,
  },
  { screen: "reports", label: "التقارير", icon: "chart", sub: "حضور وافتقاد وتبرعات", admin: true },
  { screen: "settings", label: "الإعدادات", icon: "gear", sub: "بيانات الخدمة", admin: true },
];

var UI = { fFilter: "all", attSearch: "", donMonth: todayISO().slice(0, 7), mSearch: "" };

var RN = "home";
var RA = {};
var sheetOpenedAt = 0;

function hasOwn(table, name) {
  return (
    table !== null && typeof table === "object" && Object.prototype.hasOwnProperty.call(table, name)
  );
}

function isAdmin() {
  return !!session && session.role === "admin";
}

// Stands in until the accounts layer brings the real login screen.
function loginHTML() {
  return (
    '<div class="auth"><div class="auth-card center">' +
    '<div class="auth-logo">' +
    icon("cross") +
    "</div>" +
    '<div class="page-title mt8">' +
    esc((state.church && state.church.name) || APP.name) +
    "</div>" +
    '<div class="page-sub">' +
    esc(APP.tagline) +
    "</div>" +
    "</div></div>"
  );
}

function headerHTML() {
  var church = state.church || {};
  return (
    '<header id="topbar">' +
    '<div class="tb-brand" data-act="go" data-screen="home">' +
    '<div class="tb-logo">' +
    icon("cross") +
    "</div>" +
    '<div class="tb-text">' +
    '<div class="tb-name">' +
    esc(church.name || APP.name) +
    "</div>" +
    '<div class="tb-sub">' +
    esc(church.tagline || APP.tagline) +
    "</div>" +
    "</div></div>" +
    '<div class="tb-actions">' +
    '<button type="button" class="tb-user" data-act="go" data-screen="more">' +
    (isAdmin() ? "أ" : "خ") +
    "</button>" +
    "</div></header>"
  );
}

function navHTML() {
  return (
    '<nav id="tabbar">' +
    NAV.map(function (entry) {
      return (
        '<button type="button" class="tab' +
        (entry.screen === RN ? " on" : "") +
        '" data-act="go" data-screen="' +
        esc(entry.screen) +
        '"><span class="tab-ic">' +
        icon(entry.icon) +
        "</span><span>" +
        esc(entry.label) +
        "</span></button>"
      );
    }).join("") +
    "</nav>"
  );
}

function render() {
  var host = document.getElementById("app");
  if (!host) return;
  if (!session) {
    host.innerHTML = loginHTML();
    return;
  }
  var draw = hasOwn(SCREENS, RN) ? SCREENS[RN] : SCREENS.home;
  host.innerHTML =
    headerHTML() +
    '<main id="view">' +
    (typeof draw === "function" ? draw(RA) : "") +
    "</main>" +
    navHTML();
}

function route(name, args) {
  RN = name;
  RA = args || {};
  render();
  try {
    window.scrollTo(0, 0);
  } catch (e) {
    /* nothing to scroll */
  }
}

function logout() {
  session = null;
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {
    /* the in-memory session is gone either way */
  }
  route("home");
}

function closeSheet() {
  var root = document.getElementById("sheetRoot");
  if (root) root.innerHTML = "";
}

function runAction(name, el, event) {
  if (hasOwn(ACTIONS, name) && typeof ACTIONS[name] === "function") ACTIONS[name](el, event);
}

function openSheet(title, body, onMount, actions) {
  var root = document.getElementById("sheetRoot");
  if (!root) return;
  sheetOpenedAt = Date.now();
  root.innerHTML =
    '<div class="sheet-backdrop"><div class="sheet" role="dialog" aria-modal="true">' +
    '<button type="button" class="sheet-x" data-act="closeSheet" aria-label="إغلاق">' +
    icon("x") +
    "</button>" +
    "<h3></h3>" +
    (body || "") +
    (actions || "") +
    "</div></div>";
  var backdrop = root.firstChild;
  backdrop.querySelector("h3").textContent =
    title === null || title === undefined ? "" : String(title);

  // A click closes the sheet only when its press also began on the backdrop: a press that starts
  // in a field and drifts out, or a stray click after the keyboard or a date picker closes, does not.
  var pressBegan = false;
  var notePress = function (e) {
    pressBegan = e.target === backdrop;
  };
  ["pointerdown", "mousedown", "touchstart"].forEach(function (type) {
    backdrop.addEventListener(type, notePress, { capture: true, passive: true });
  });
  backdrop.addEventListener("click", function (e) {
    // Clicks in the sheet are the sheet's own; the document dispatcher never sees them.
    e.stopPropagation();
    var began = pressBegan;
    pressBegan = false;
    if (e.target === backdrop) {
      if (began) closeSheet();
      return;
    }
    var el = e.target.closest ? e.target.closest("[data-act]") : null;
    if (!el || !backdrop.contains(el)) return;
    var name = el.getAttribute("data-act");
    if (name === "closeSheet") {
      closeSheet();
      return;
    }
    if (name === "go" || name === "logout") return;
    runAction(name, el, e);
  });

  if (typeof onMount === "function") onMount(root);
  syncKeyboard();
}

function onDocumentClick(e) {
  var root = document.getElementById("sheetRoot");
  if (root && root.contains(e.target)) return;
  var el = e.target && e.target.closest ? e.target.closest("[data-act]") : null;
  if (!el) return;
  var name = el.getAttribute("data-act");
  if (name === "go") {
    route(
      el.getAttribute("data-screen"),
      el.hasAttribute("data-id") ? { id: el.getAttribute("data-id") } : {},
    );
    return;
  }
  if (name === "closeSheet") {
    if (Date.now() - sheetOpenedAt < 450) return;
    closeSheet();
    return;
  }
  if (name === "logout") {
    if (window.confirm("تسجيل الخروج من البرنامج؟")) logout();
    return;
  }
  runAction(name, el, e);
}

// Refills one list box from the current screen's own drawing, so a live search lists exactly what
// the screen would, while the field (outside the box) keeps its focus and caret.
function refillFromScreen(boxId) {
  var box = document.getElementById(boxId);
  if (!box || !hasOwn(SCREENS, RN) || typeof SCREENS[RN] !== "function") return;
  var scratch = document.createElement("template");
  scratch.innerHTML = SCREENS[RN](RA);
  var fresh = scratch.content.getElementById(boxId);
  var rows = document.createDocumentFragment();
  while (fresh && fresh.firstChild) rows.appendChild(fresh.firstChild);
  box.replaceChildren(rows);
}

function onDocumentInput(e) {
  var el = e.target;
  if (!el || !el.id) return;
  if (el.id === "mSearch") {
    UI.mSearch = el.value;
    if (document.getElementById("mList")) refillFromScreen("mList");
    return;
  }
  if (el.id === "attSearch") {
    UI.attSearch = el.value;
    var meetingId = RA && RA.id;
    var exists = (state.meetings || []).some(function (m) {
      return m && m.id === meetingId;
    });
    if (document.getElementById("attList") && exists) refillFromScreen("attList");
    return;
  }
  if (el.id === "donMonth") {
    UI.donMonth = el.value;
    render();
  }
}

function syncKeyboard() {
  var offset = 0;
  var vv = window.visualViewport;
  if (vv && vv.scale <= 1.01) {
    var inner = window.innerHeight;
    offset = Math.round(inner - vv.height - vv.offsetTop);
    if (offset < 80 || offset > 0.7 * inner) offset = 0;
  }
  document.documentElement.style.setProperty("--kbh", offset + "px");
}

document.addEventListener("click", function (e) {
  onDocumentClick(e);
});
document.addEventListener("input", function (e) {
  onDocumentInput(e);
});
window.addEventListener("resize", function () {
  syncKeyboard();
});
window.addEventListener("orientationchange", function () {
  setTimeout(function () {
    syncKeyboard();
  }, 250);
});
if (window.visualViewport) {
  window.visualViewport.addEventListener("resize", function () {
    syncKeyboard();
  });
  window.visualViewport.addEventListener("scroll", function () {
    syncKeyboard();
  });
}
