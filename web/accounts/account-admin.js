import { countedText, digits, esc, ltrHTML } from "../format/format.js";
import { NOUN, optionHTML } from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { RN, render } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { isArchived } from "../record/archived.js";
import { clsOf, svt } from "../record/lookups.js";
import { session, state } from "../record/record.js";
import { RELOGIN_TEXT, askOnlineLogin } from "./ended-sessions.js";
import { RECOVERY_PIN_NOTE } from "./recovery-pin.js";
import { ROLE_AR, cfg, isAdminNow, isUnderWay, post, whileUnderWay } from "./server-calls.js";
import { refreshNames } from "./service-code.js";
import { rememberPin } from "./sessions.js";
import {
  accCache,
  admDigitsOnly,
  admPinInput,
  admToken,
  churchDelete,
  lastReqTry,
  lastSig,
  reqCache,
  reqLoading,
  reqPending,
  saveDeviceName,
  setAccCache,
  setLastReqTry,
  setLastSig,
  setReqCache,
  setReqLoading,
  setReqPending,
  syncCopy,
  syncLeave,
} from "./shared-data.js";
import { syncNow } from "./sync-engine.js";
import { ago } from "./sync-status.js";

function myPin() {
  if (!session) return;
  var body =
    admPinInput("opOld", "الرقم القديم") +
    admPinInput("opNew", "الرقم الجديد (٤ أرقام على الأقل)") +
    '<div class="xs muted">الأجهزة التانية بتخرج من حسابك، وأي جهاز لسه ما اتصلش بالنت هيفضل يقبل الرقم القديم لحد ما يتصل.</div>' +
    (isAdminNow() ? '<div class="xs muted mt8">' + esc(RECOVERY_PIN_NOTE) + "</div>" : "");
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

export function loadAccList(callback) {
  if (!admToken()) return;
  post("/account/list", { token: admToken() })
    .then(
      function (ans) {
        if (ans && ans.ok === true) setAccCache(Array.isArray(ans.accounts) ? ans.accounts : []);
      },
      function () {},
    )
    .then(function () {
      if (callback) callback();
    });
}

export function accForServant(servantId) {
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
    setReqCache([]);
    setReqPending(0);
    done();
    return;
  }
  if (reqLoading) {
    done();
    return;
  }
  setReqLoading(true);
  post("/requests/list", { token: admToken() })
    .then(
      function (ans) {
        if (!ans || ans.ok !== true) return;
        setReqCache(Array.isArray(ans.requests) ? ans.requests : []);
        setReqPending(Number(ans.pending) || 0);
      },
      function () {},
    )
    .then(function () {
      setReqLoading(false);
      done();
    });
}

export function maybeLoadRequests() {
  if (!isAdminNow() || !admToken() || reqLoading) return;
  if (Date.now() - lastReqTry < 15000) return;
  setLastReqTry(Date.now());
  loadRequests(afterLoad);
}

export function sigNow() {
  var ids = [];
  for (var i = 0; i < accCache.length; i++) {
    var a = accCache[i] || {};
    ids.push(a.id + ":" + a.role + ":" + a.active + ":" + (a.devices || []).length);
  }
  return ids.join(",") + "|" + reqPending + "|" + reqCache.length;
}

// Redraws only when the lists changed, so reloads started by drawing cannot loop.
export function afterLoad() {
  var sig = sigNow();
  if (sig === lastSig) return;
  setLastSig(sig);
  if (session && (RN === "servants" || RN === "more" || RN === "home")) render();
}

export function requestsCard() {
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
      setLastReqTry(0);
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
export var ADMIN_ACTIONS = {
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
export function accountsCard() {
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
