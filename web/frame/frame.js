import { esc } from "../format/format.js";
import { icon } from "../format/toast-and-icons.js";
import { emit, on, parts, provided } from "../record/hooks.js";
import { hasOwn, todayISO } from "../record/lookups.js";
import { SKEY, session, setSession, state } from "../record/record.js";
import { closeSheetAsked, echoDates, sheetElement } from "./sheet-and-events.js";

export var APP = { name: "نوريفا", tagline: "حضور · افتقاد · تبرعات · مدارس أحد", ver: "1.0.2" };

export var SCREENS = {};
export var ACTIONS = {};

var NAV = [
  { screen: "home", label: "الرئيسية", icon: "home" },
  { screen: "att", label: "الحضور", icon: "check" },
  { screen: "follow", label: "الافتقاد", icon: "heart" },
  { screen: "donations", label: "التبرعات", icon: "card" },
  { screen: "more", label: "المزيد", icon: "more" },
];

export var MORE = [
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

export var UI = { fFilter: "all", attSearch: "", donMonth: todayISO().slice(0, 7), mSearch: "" };

// RN and RA (long-standing short names): the current screen's name and its arguments.
export var RN = "home";
export var RA = {};
export var sheetOpenedAt = 0;

export function isAdmin() {
  var other = provided("isAdmin");
  if (other) return other();
  return !!session && session.role === "admin";
}

function loginHTML() {
  var other = provided("loginHTML");
  return other ? other() : standInLoginHTML();
}

// Stands in until the accounts layer brings the real login screen.
function standInLoginHTML() {
  return (
    '<main class="auth"><div class="auth-card center">' +
    '<div class="auth-logo">' +
    icon("cross") +
    "</div>" +
    '<h1 class="page-title mt8">' +
    esc((state.church && state.church.name) || APP.name) +
    "</h1>" +
    '<div class="page-sub">' +
    esc(APP.tagline) +
    "</div>" +
    "</div></main>"
  );
}

export function headerHTML() {
  var church = state.church || {};
  return (
    '<header id="topbar">' +
    '<div class="tb-brand" role="button" tabindex="0" data-act="go" data-screen="home">' +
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
    parts("headerItems")
      .map(function (part) {
        return part();
      })
      .join("") +
    '<button type="button" class="tb-user" data-act="go" data-screen="more">' +
    (isAdmin() ? "أ" : "خ") +
    "</button>" +
    "</div></header>"
  );
}

// `lit`: the screen whose tab is lit (the current one unless told).
function navHTML(lit) {
  var on = lit === undefined ? RN : lit;
  return (
    '<nav id="tabbar">' +
    NAV.map(function (entry) {
      return (
        '<button type="button" class="tab' +
        (entry.screen === on ? " on" : "") +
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

// The header and the tab bar stay on the page while their markup stays the same, and a screen
// change replaces only the screen: on a slow laptop every element laid out again costs about a
// tenth of a millisecond. `frameDrawn` holds the two elements and the markup they were made from
// (the tab bar's without a lit tab, which is lit on the kept buttons).
var frameDrawn = { header: null, headerHTML: "", nav: null, navHTML: "" };

// A screen's markup with the parts other layers add to it, in the order they were added.
export function screenHTML(name, args) {
  var draw = SCREENS[name];
  if (typeof draw !== "function") return "";
  return parts("screen:" + name).reduce(function (html, part) {
    return part(html);
  }, draw(args));
}

export function render() {
  var drawn = drawFrame();
  emit("afterRender");
  return drawn;
}
on("redraw", render);

function drawFrame() {
  var host = document.getElementById("app");
  if (!host) return;
  if (!session) {
    host.innerHTML = loginHTML();
    return;
  }
  var header = headerHTML();
  var screen = screenHTML(hasOwn(SCREENS, RN) ? RN : "home", RA);
  var view = keptView(host);
  if (view) {
    view.innerHTML = screen;
    keepHeader(header);
    keepNav();
  } else {
    host.innerHTML = header + '<main id="view">' + screen + "</main>" + navHTML();
    frameDrawn.header = host.firstElementChild;
    frameDrawn.headerHTML = header;
    frameDrawn.nav = host.lastElementChild;
    frameDrawn.navHTML = navHTML("");
    view = document.getElementById("view");
  }
  echoDates(view);
}

// The screen's element when the header, the screen and the tab bar that the last drawing made
// are still the app's only children, else null.
function keptView(host) {
  var header = frameDrawn.header;
  if (!header || header.parentNode !== host || host.firstElementChild !== header) return null;
  var view = header.nextElementSibling;
  if (!view || view.id !== "view" || view.nextElementSibling !== frameDrawn.nav) return null;
  return frameDrawn.nav.nextElementSibling ? null : view;
}

function keepHeader(html) {
  if (html === frameDrawn.headerHTML) return;
  frameDrawn.header = replacedElement(frameDrawn.header, html);
  frameDrawn.headerHTML = html;
}

function keepNav() {
  var html = navHTML("");
  if (html !== frameDrawn.navHTML) {
    frameDrawn.nav = replacedElement(frameDrawn.nav, navHTML());
    frameDrawn.navHTML = html;
    return;
  }
  Array.prototype.forEach.call(frameDrawn.nav.children, function (tab) {
    var on = tab.getAttribute("data-screen") === RN;
    if (tab.classList.contains("on") !== on) tab.classList.toggle("on", on);
  });
}

function replacedElement(old, html) {
  old.insertAdjacentHTML("beforebegin", html);
  var made = old.previousElementSibling;
  old.remove();
  return made;
}

// The screen lives in the address too, so the browser's Back goes to the previous screen and a
// reload keeps the screen: one path segment for the screen ("/members", "/" for home) and its
// record in the query ("/member?id=m1"); "/?s=member&id=m1" reads the same. Deeper paths would
// not reach the page's scripts, which load by relative paths.
function routeAddress(name, args) {
  var id = args && args.id !== undefined && args.id !== null ? String(args.id) : "";
  return (
    (name === "home" ? "/" : "/" + encodeURIComponent(name)) +
    (id ? "?id=" + encodeURIComponent(id) : "")
  );
}

function routeFromAddress(where) {
  var params = new URLSearchParams(where.search || "");
  var segment = "";
  try {
    segment = decodeURIComponent(String(where.pathname || "/").replace(/^\/+/, ""));
  } catch (e) {
    segment = "";
  }
  var name = params.get("s") || segment || "home";
  if (!/^[A-Za-z]+$/.test(name)) name = "home";
  var id = params.get("id");
  return { name: name, args: id ? { id: id } : {} };
}

// The address alone says the screen; an entry is written only when it changes (each write costs
// a third of a millisecond).
function writeAddress(name, args, replace) {
  try {
    var address = routeAddress(name, args);
    if (location.pathname + location.search === address) return;
    if (replace) history.replaceState(null, "", address);
    else history.pushState(null, "", address);
  } catch (e) {
    /* a page without history keeps working from memory */
  }
}

export function route(name, args) {
  RN = name;
  RA = args || {};
  writeAddress(RN, RA, false);
  render();
  try {
    window.scrollTo(0, 0);
  } catch (e) {
    /* nothing to scroll */
  }
}

// At start: the screen the address names, so a reload stays where it was.
export function routeToAddress() {
  var target = routeFromAddress(location);
  RN = target.name;
  RA = target.args;
  writeAddress(RN, RA, true);
  render();
}

// Back and Forward: an open sheet closes first and the screen stays; otherwise the screen of the
// address is drawn.
window.addEventListener("popstate", function () {
  if (sheetElement()) {
    writeAddress(RN, RA, false);
    closeSheetAsked();
    return;
  }
  var target = routeFromAddress(location);
  RN = target.name;
  RA = target.args;
  render();
  try {
    window.scrollTo(0, 0);
  } catch (e) {
    /* nothing to scroll */
  }
});

export function logout() {
  var other = provided("logout");
  if (other) return other();
  setSession(null);
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {
    /* the in-memory session is gone either way */
  }
  route("home");
}

export function setSheetOpenedAt(value) {
  return (sheetOpenedAt = value);
}
