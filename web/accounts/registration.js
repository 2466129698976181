import { asciiDigits, esc } from "../format/format.js";
import { inputValue, optionHTML } from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import {
  authButtonHTML,
  authCodeInput,
  authErrLine,
  authField,
  authFrame,
  authInput,
  authNote,
  authPinInput,
  authTitle,
  configuredCode,
  keptValue,
  pinDigits,
  redrawLogin,
  st,
  storeCode,
  typedCode,
} from "./login-screens.js";
import { online, post, req, saveReq, setReq } from "./server-calls.js";
import { answerOk, loadAccounts, refreshNames } from "./service-code.js";
import { refusalText } from "./sessions.js";

export var regClasses = null;
export var regClassesCode = "";
// Whether the class list came for a whole code: only then does an empty list say something.
var regClassesAsked = false;

var REGISTER_ERRORS = {
  code_not_found: "كود الخدمة مش صح",
  already_pending: "فيه طلب لسه مستني بنفس الموبايل",
  bad_class: "اختار الفصل تاني",
};

export function registerScreenHTML() {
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

export function sentScreenHTML() {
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

export function rejectedScreenHTML() {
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

export function lregister() {
  st.mode = "register";
  st.err = "";
  st.classesReq = false;
  regClasses = null;
  regClassesCode = "";
  regClassesAsked = false;
  redrawLogin();
}

export function lregagain() {
  setReq(null);
  saveReq();
  lregister();
}

export function fillClassOptions(list) {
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

export function fillClassSelects(list) {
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

export function loadClasses() {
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

export function lsubmitReg() {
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
      setReq({ requestId: answer.requestId, reqToken: answer.reqToken, code: answeredCode });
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

export function lcheck() {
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
        setReq(null);
        saveReq();
        toast("اتوافق على طلبك ✓ ادخل برقمك السري");
        redrawLogin();
        loadAccounts();
        return;
      }
      if (answer.status === "rejected") {
        st.mode = "rejected";
        st.err = "";
        setReq(null);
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
