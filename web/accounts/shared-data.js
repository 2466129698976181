import { digits, esc } from "../format/format.js";
import { toast } from "../format/toast-and-icons.js";
import { render } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { SKEY, session, setSession } from "../record/record.js";
import { deviceClockWarningHTML } from "./device-clock.js";
import { joinCardHTML } from "./join-link.js";
import { keptValue, typedCode } from "./login-screens.js";
import { recoveryPinButtonHTML } from "./recovery-pin.js";
import {
  cfg,
  devId,
  devLabel,
  freshCfg,
  isAdminNow,
  online,
  post,
  rd,
  roleName,
  saveAccs,
  saveBase,
  saveCfg,
  setAccs,
  setBase,
  setCfg,
  wr,
} from "./server-calls.js";
import { stashUnsent } from "./sessions.js";
import { syncReady } from "./sync-engine.js";
import { schedule } from "./sync-schedule.js";
import { ago, statusHTML } from "./sync-status.js";

export var accCache = [];
export var reqCache = [];
export var reqPending = 0;
export var reqLoading = false;
export var lastReqTry = 0;
export var lastSig = "";

export function admToken() {
  return (cfg && cfg.token) || "";
}

export function admPinInput(id, label) {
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
export function admDigitsOnly(input) {
  if (!input) return;
  input.addEventListener("input", function () {
    var clean = digits(input.value).slice(0, 8);
    if (clean !== input.value) input.value = clean;
  });
}

export function sharedCard() {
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
      joinCardHTML(render) +
      '<div class="row wrap" style="margin-top:11px">' +
      '<button class="btn gray sm grow" data-act="syncLeave">فصل الجهاز عن البيانات المشتركة</button>' +
      '<button class="btn danger-soft sm grow" data-act="churchDelete">مسح الخدمة من السيرفر</button>' +
      "</div>";
  }
  h +=
    '<div class="xs muted" style="margin-top:10px">البيانات محفوظة على الجهاز وبتشتغل أوفلاين، وأي حاجة تتكتب من غير نت بتترفع لوحدها لما النت يرجع.</div>';
  return h + "</div>";
}

export function loadPeers() {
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

export function saveDeviceName() {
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

export function peersHTML(answer) {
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

export function syncCopy() {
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

export function sendLeaves() {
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
  setCfg(freshCfg());
  saveCfg();
  setBase({});
  saveBase();
  setSession(null);
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {}
  setAccs(null);
  saveAccs();
  forgetAdminLists();
}

// The leader's lists belong to the account that loaded them; nobody after it may see them.
export function forgetAdminLists() {
  accCache = [];
  reqCache = [];
  reqPending = 0;
  lastReqTry = 0;
  lastSig = "";
}

export function syncLeave() {
  if (!confirm("فصل الجهاز عن البيانات المشتركة؟")) return;
  // Leaving forgets the owner, so his unsent changes wait in the stash for his next login here.
  if (cfg && cfg.owner) stashUnsent(cfg.owner);
  queueLeave(cfg);
  resetShared();
  sendLeaves();
  render();
  toast("اتفصل الجهاز");
}

export function churchDelete() {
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

export function myAccountCard() {
  if (!session) return "";
  return (
    '<div class="card" id="myAccCard"><div class="card-h"><div class="card-t">حسابي</div></div>' +
    '<div class="setrow"><span class="grow muted">الاسم</span><span class="b">' +
    esc(session.name) +
    "</span></div>" +
    '<div class="setrow"><span class="grow muted">الصلاحية</span><span class="b">' +
    esc(roleName(session.role)) +
    "</span></div>" +
    '<button class="btn ghost sm block" data-act="myPin" style="margin-top:9px">تغيير رقمي السري</button>' +
    recoveryPinButtonHTML() +
    "</div>"
  );
}

export function setAccCache(value) {
  return (accCache = value);
}

export function setReqCache(value) {
  return (reqCache = value);
}

export function setReqPending(value) {
  return (reqPending = value);
}

export function setReqLoading(value) {
  return (reqLoading = value);
}

export function setLastReqTry(value) {
  return (lastReqTry = value);
}

export function setLastSig(value) {
  return (lastSig = value);
}
