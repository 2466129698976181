// The service's recovery PIN: set when the service was made and separate from the leader's own
// PIN, it lets a leader account get a new PIN. The leader changes it here, giving the current one.
import { digits, esc } from "../format/format.js";
import { toast } from "../format/toast-and-icons.js";
import { ACTIONS } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { session } from "../record/record.js";
import { isAdminNow, post, whileUnderWay } from "./server-calls.js";
import { deviceKeyFor, refusalText } from "./sessions.js";
import { admDigitsOnly, admPinInput, admToken } from "./shared-data.js";

export var RECOVERY_PIN_NOTE =
  "رقم استرجاع الخدمة (اللي اتكتب وقت إنشاء الكود) منفصل عن رقمك السري: تغيير رقمك مش بيغيّره، وبيتغير من «تغيير رقم استرجاع الخدمة».";

var RECOVERY_PIN_ERRORS = {
  bad_admin_pin: "رقم الاسترجاع الحالي غلط",
  forbidden: "أمين الخدمة بس اللي يغير رقم الاسترجاع",
  legacy_no_pin: "الخدمة دي قديمة ومفيهاش رقم استرجاع",
  bad_request: "الرقم الجديد من ٤ لـ ٨ أرقام",
};

export function recoveryPinButtonHTML() {
  if (!isAdminNow()) return "";
  return (
    '<button class="btn ghost sm block" data-act="recoveryPin" style="margin-top:9px">' +
    esc("تغيير رقم استرجاع الخدمة") +
    "</button>"
  );
}

function changeRecoveryPin(adminPin, pin) {
  var body = { token: admToken(), adminPin: adminPin, pin: pin };
  var key = session && deviceKeyFor(session.accountId);
  if (key) body.deviceKey = key;
  return post("/church/recovery-pin", body).then(
    function (answer) {
      if (!answer || answer.ok !== true) {
        var error = answer && answer.error;
        toast(
          Object.prototype.hasOwnProperty.call(RECOVERY_PIN_ERRORS, error)
            ? RECOVERY_PIN_ERRORS[error]
            : refusalText(answer, "تعذر التغيير — جرب وانت متصل"),
          true,
        );
        return;
      }
      closeSheet();
      toast("اتغير رقم استرجاع الخدمة ✓");
    },
    function () {
      toast("محتاج نت عشان تغير رقم الاسترجاع", true);
    },
  );
}

ACTIONS.recoveryPin = function () {
  if (!isAdminNow()) return;
  var body =
    admPinInput("rpOld", "رقم الاسترجاع الحالي") +
    admPinInput("rpNew", "رقم الاسترجاع الجديد (٤ أرقام على الأقل)") +
    '<div class="xs muted">' +
    esc("ده الرقم اللي بيرجّع حساب أمين الخدمة لو نسي رقمه — احتفظ بيه في مكان أمين.") +
    "</div>";
  var actions =
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn" id="rpSave">حفظ</button></div>';
  openSheet(
    "تغيير رقم استرجاع الخدمة",
    body,
    function (root) {
      var oldIn = root.querySelector("#rpOld");
      var newIn = root.querySelector("#rpNew");
      admDigitsOnly(oldIn);
      admDigitsOnly(newIn);
      root.querySelector("#rpSave").addEventListener("click", function () {
        var pin = digits(newIn.value);
        var current = digits(oldIn.value);
        if (current.length < 4) {
          toast("اكتب رقم الاسترجاع الحالي", true);
          return;
        }
        if (pin.length < 4 || pin.length > 8) {
          toast("الرقم الجديد من ٤ لـ ٨ أرقام", true);
          return;
        }
        whileUnderWay("church/recovery-pin", function () {
          return changeRecoveryPin(current, pin);
        });
      });
    },
    actions,
  );
};
