import { attStatsMany, byDateNewestFirst } from "../figures/figures.js";
import { countedMeetings } from "../figures/twin-sets.js";
import { countedText, esc } from "../format/format.js";
import { NOUN } from "../format/markup.js";
import { icon } from "../format/toast-and-icons.js";
import { afterNextFrame } from "../frame/after-first-frame.js";
import { ACTIONS, APP, RN, SCREENS, render } from "../frame/frame.js";
import { belowWhenLong } from "../frame/long-lists.js";
import { activeRecords } from "../record/archived.js";
import { addPart, on, provide } from "../record/hooks.js";
import { session, state, whenLoaded } from "../record/record.js";
import { addMoreEntry, openMoreEntry } from "../screens/more-and-settings.js";
import {
  ADMIN_ACTIONS,
  accForServant,
  accountsCard,
  afterLoad,
  loadAccList,
  maybeLoadRequests,
  requestsCard,
} from "./account-admin.js";
import { attachDeviceClock } from "./device-clock.js";
import { openJoinAddress } from "./join-link.js";
import { attachLeaderLists } from "./leader-lists.js";
import {
  accErr,
  accLoading,
  configuredCode,
  lastAccTry,
  loginMode,
  lpick,
  lpin,
  onKeypadKey,
  pinDigits,
  redrawLogin,
  setLastAccTry,
  st,
  typedCode,
} from "./login-screens.js";
import {
  fillClassOptions,
  fillClassSelects,
  lcheck,
  loadClasses,
  lregagain,
  lregister,
  lsubmitReg,
  regClasses,
  regClassesCode,
} from "./registration.js";
import { accs, cfg, isAdminNow, online, readSyncRecords, req } from "./server-calls.js";
import { lclaim, lcreate, ljoin, loadAccounts, lrecover, refreshNames } from "./service-code.js";
import { logoutAll } from "./sessions.js";
import {
  loadPeers,
  myAccountCard,
  reqPending,
  sendLeaves,
  setLastReqTry,
  sharedCard,
} from "./shared-data.js";
import { attachSharedRestore } from "./shared-restore.js";
import { attachReceiptBlocks } from "./shared-service.js";
import { attachStorageWarning } from "./storage-warning.js";
import { prepareCollect } from "./sync-collect.js";
import { drawIfWaiting, engine, syncNow } from "./sync-engine.js";
import { stopListening } from "./sync-listen.js";
import { scheduleAfterSave } from "./sync-schedule.js";
import { status } from "./sync-status.js";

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
export function classAttendanceCard() {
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
    '<div class="page-head"><button class="btn-ic" aria-label="رجوع" data-act="go" data-screen="more">' +
    icon("back") +
    '</button><div class="grow"><h1 class="page-title ellip">البيانات المشتركة</h1><div class="page-sub">كود الخدمة بين الأجهزة</div></div></div>' +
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
      setLastAccTry(Date.now());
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

function attachAccountsLayer() {
  Object.keys(LOGIN_ACTIONS).forEach(function (name) {
    ACTIONS[name] = LOGIN_ACTIONS[name];
  });
  Object.keys(ADMIN_ACTIONS).forEach(function (name) {
    ACTIONS[name] = ADMIN_ACTIONS[name];
  });
  provide("logout", logoutAll);
  // The leader's servant rows carry an account button and an edit button.
  provide("servantRowActions", function (servantId) {
    return isAdminNow() ? servantRowButtons(servantId) : "";
  });
  addPart("screen:servants", function (html) {
    return isAdminNow() ? html + requestsCard() + accountsCard() : html;
  });
  addPart("screen:settings", function (html) {
    return html + myAccountCard() + (isAdminNow() ? sharedCard() : "");
  });
  addPart("screen:home", function (html) {
    return isAdminNow() && reqPending > 0 ? joinBannerHTML() + html : html;
  });
  addPart("screen:reports", function (html) {
    return html + belowWhenLong(activeRecords(state.classes).length, 34, classAttendanceCard);
  });
  SCREENS.sync = syncScreenHTML;
  provide("moreTitleBadge", moreBadgeHTML);
  on("afterRender", afterDraw);
  addPart("headerItems", function () {
    return cfg && cfg.token && session ? syncChipHTML() : "";
  });
  on("beforeSave", function (changed) {
    var filed = fillMemberClasses();
    if (Array.isArray(changed)) Array.prototype.push.apply(changed, filed);
  });
  on("afterSave", scheduleAfterSave);
  provide("isAdmin", isAdminNow);
  attachReceiptBlocks();
  attachSharedRestore();
  attachLeaderLists();
  attachDeviceClock();
  attachStorageWarning();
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
  openJoinAddress(session);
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
      setLastReqTry(0);
      maybeLoadRequests();
    }
  }, 60000);
  if (configuredCode() && !accs) loadAccounts();
  sendLeaves();
  if (cfg && cfg.token && session) {
    prepareCollect();
    // The first sync waits only for the first screen to be on show.
    afterNextFrame(function () {
      syncNow();
    });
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
