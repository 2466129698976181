import { inputValue } from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { session, state } from "../record/record.js";
import { loadAccList } from "./account-admin.js";
import {
  accLoading,
  configuredCode,
  pinDigits,
  redrawLogin,
  redrawLoginKeepingTyped,
  sentCode,
  setAccErr,
  setAccLoading,
  setLastAccTry,
  st,
  storeCode,
  typedCode,
} from "./login-screens.js";
import {
  cfg,
  devId,
  newDeviceId,
  online,
  post,
  randomBase36,
  saveAccs,
  saveBase,
  saveCfg,
  setAccs,
  setBase,
  setCfg,
} from "./server-calls.js";
import {
  deviceKeyFor,
  keepDeviceKey,
  refusalText,
  rememberPin,
  startSession,
  stashUnsent,
} from "./sessions.js";

export function answerOk(answer) {
  return !!(answer && answer.ok === true);
}

export function lcreate() {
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
      setCfg({
        code: answer.code,
        token: answer.token || "",
        cursor: 0,
        deviceId: deviceId,
        owner: answer.account.id,
        lastSync: 0,
        lastErr: "",
      });
      saveCfg();
      keepDeviceKey(answer.account.id, answer.deviceKey);
      // Entries of an earlier service say nothing about the new one: everything local goes out.
      setBase({});
      saveBase();
      setAccs({ church: { code: answer.code, name: answer.name }, accounts: [answer.account] });
      saveAccs();
      setLastAccTry(Date.now());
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

export function ljoin() {
  // One request per press: a second press while it is under way does nothing.
  if (st.busy) return;
  var code = typedCode(inputValue("jnCode"));
  if (code.length !== 8) {
    toast("الكود ٨ حروف وأرقام", true);
    return;
  }
  st.busy = true;
  st.err = "";
  setAccErr("");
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
      setAccs(answer);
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
export function lrecover() {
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

export function lclaim() {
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
          setAccErr("");
          loadAccounts();
        }
        redrawLogin();
        return;
      }
      var church = answer.church || { code: configuredCode(), name: "" };
      setAccs({ church: church, accounts: [answer.account] });
      saveAccs();
      setLastAccTry(Date.now());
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

export function loadAccounts() {
  var code = configuredCode();
  if (!code) {
    redrawLogin();
    return;
  }
  if (accLoading) return;
  if (!online()) {
    setAccErr("محتاج نت عشان تجيب أسماء الخدام");
    redrawLogin();
    return;
  }
  setAccLoading(true);
  setAccErr("");
  redrawLoginKeepingTyped();
  post("/accounts", { code: sentCode(code) }).then(
    function (answer) {
      setAccLoading(false);
      // An answer for a code the device has since left is not this code's list.
      if (configuredCode() !== code) {
        redrawLoginKeepingTyped();
        return;
      }
      if (answerOk(answer)) {
        setAccs(answer);
        saveAccs();
        setAccErr("");
      } else {
        setAccErr(
          answer && answer.error === "code_not_found"
            ? "كود الخدمة مش موجود على السيرفر"
            : refusalText(answer, "تعذر تحميل أسماء الخدام"),
        );
      }
      redrawLoginKeepingTyped();
    },
    function () {
      setAccLoading(false);
      setAccErr("تعذر الاتصال بالسيرفر — جرب تاني");
      redrawLoginKeepingTyped();
    },
  );
}

export function refreshNames(why) {
  if (!configuredCode() || !online()) return;
  setAccErr("");
  setLastAccTry(0);
  loadAccounts();
  if (cfg.token && session) {
    loadAccList(function () {
      redrawLogin();
    });
  }
}
