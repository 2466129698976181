// Joining by scanning: the leader's shared-data card shows a QR code of the hosted app's address
// with the service code in its fragment (a fragment never reaches a server's or a proxy's log),
// and a WhatsApp link of the same address. On a phone the address opens the registration screen
// with the code filled in. On the laptop the address is the sync server's, shown only once that
// server says it hosts the app, over https (an older server, or one on this machine, would give a
// dead code).
import qrcode from "qrcode-generator";
import { esc } from "../format/format.js";
import { COLLS, state } from "../record/record.js";
import { HOSTED } from "../record/served-by.js";
import { SYNC_ORIGIN } from "./build-setting.js";
import { redrawLogin, st, storeCode, typedCode } from "./login-screens.js";
import { lregister } from "./registration.js";
import { cfg, online } from "./server-calls.js";

var hosting = { asked: false, hostsApp: false };

export var JOIN_SHARE_TEXT = "سجّل في خدمتنا على نوريفا من الرابط ده:";
export var OTHER_SERVICE_QUESTION =
  "الجهاز ده عليه بيانات خدمة تانية — تسجّل في الخدمة اللي في الرابط؟ بيانات الخدمة التانية هتتشال من الجهاز لما تدخل.";

function secureRemote(origin) {
  try {
    var url = new URL(origin);
    return url.protocol === "https:" && !/^(localhost|127\.|\[::1\])/.test(url.hostname);
  } catch (e) {
    return false;
  }
}

// The address a servant opens: the app's own on the hosted app, else the sync server's.
export function joinAddress(code) {
  var base = HOSTED ? new URL(".", location.href).href.replace(/\/+$/, "") : SYNC_ORIGIN;
  return String(base).replace(/\/+$/, "") + "/join#code=" + encodeURIComponent(code);
}

// Whether the card may show the code: always on the hosted app; on the laptop once the server said
// so (asked once a page).
export function joinCodeShown(redraw) {
  if (HOSTED) return true;
  if (!secureRemote(SYNC_ORIGIN)) return false;
  if (!hosting.asked && online()) {
    hosting.asked = true;
    // A server that hosts the app answers its manifest; an older one refuses the GET.
    fetch(String(SYNC_ORIGIN).replace(/\/+$/, "") + "/manifest.webmanifest", {
      cache: "no-store",
    }).then(
      function (answer) {
        var type = answer.headers.get("content-type") || "";
        hosting.hostsApp = answer.status === 200 && type.indexOf("manifest") >= 0;
        if (hosting.hostsApp && redraw) redraw();
      },
      function () {
        hosting.asked = false;
      },
    );
  }
  return hosting.hostsApp;
}

function qrImage(text) {
  var code = qrcode(0, "M");
  code.addData(text);
  code.make();
  return code.createDataURL(5, 4);
}

export function joinCardHTML(redraw) {
  var code = (cfg && cfg.code) || "";
  if (!code || !joinCodeShown(redraw)) return "";
  var address = joinAddress(code);
  var share = "https://wa.me/?text=" + encodeURIComponent(JOIN_SHARE_TEXT + " " + address);
  return (
    '<div class="join-code center" style="margin-top:12px">' +
    '<div class="xs muted">' +
    esc("الخادم يصوّر الكود ده بموبايله ويسجّل") +
    "</div>" +
    '<img class="join-qr" alt="' +
    esc("كود التسجيل في الخدمة") +
    '" src="' +
    esc(qrImage(address)) +
    '" style="width:180px;height:180px;image-rendering:pixelated;margin:6px auto;display:block">' +
    '<a class="btn ghost sm" target="_blank" rel="noopener" href="' +
    esc(share) +
    '">' +
    esc("ابعت الرابط واتساب") +
    "</a>" +
    "</div>"
  );
}

function holdsRecords() {
  return COLLS.some(function (coll) {
    return Array.isArray(state[coll]) && state[coll].length > 0;
  });
}

// The code a join address carries, once: the fragment is cleared so that a reload does not ask again.
function codeFromAddress() {
  if (!/\/join$/.test(location.pathname)) return "";
  var found = /(?:^#|&)code=([^&]*)/.exec(location.hash || "");
  if (!found) return "";
  try {
    history.replaceState(null, "", location.pathname.replace(/join$/, ""));
  } catch (e) {
    /* the address keeps its fragment */
  }
  return typedCode(decodeURIComponent(found[1]));
}

// At start, on a device without a session: a join address opens the registration screen with its code.
export function openJoinAddress(session) {
  var code = codeFromAddress();
  if (code.length !== 8 || session) return;
  var current = typedCode((cfg && cfg.code) || "");
  if (current && current !== code && holdsRecords() && !confirm(OTHER_SERVICE_QUESTION)) return;
  if (current !== code) storeCode(code);
  lregister();
  st.mode = "register";
  redrawLogin();
}
