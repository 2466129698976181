// Installing the hosted app on a phone's home screen. Chromium offers installation through
// `beforeinstallprompt`, kept here until the user asks; other browsers get the steps in words. The
// shell's window never offers it: an installed loopback app fails whenever the shell is closed.
import { esc } from "../format/format.js";
import { icon } from "../format/toast-and-icons.js";
import { ACTIONS, RN, render } from "../frame/frame.js";
import { HOSTED } from "../record/served-by.js";

var offer = { prompt: null, installed: false };

function runsInstalled() {
  try {
    return window.matchMedia("(display-mode: standalone)").matches;
  } catch (e) {
    return false;
  }
}

if (HOSTED) {
  window.addEventListener("beforeinstallprompt", function (event) {
    event.preventDefault();
    offer.prompt = event;
    if (RN === "more") render();
  });
  window.addEventListener("appinstalled", function () {
    offer.prompt = null;
    offer.installed = true;
    if (RN === "more") render();
  });
}

export function installCardHTML() {
  if (!HOSTED || offer.installed || runsInstalled()) return "";
  var body = offer.prompt
    ? '<button class="setrow" data-act="installApp"><span class="btn-ic">' +
      icon("plus") +
      '</span><span class="grow"><b>' +
      esc("ثبّت التطبيق على الموبايل") +
      '</b><div class="xs muted">' +
      esc("أيقونة على الشاشة الرئيسية، ويفتح من غير نت") +
      "</div></span></button>"
    : '<div class="setrow"><span class="btn-ic">' +
      icon("plus") +
      '</span><span class="grow"><b>' +
      esc("ثبّت التطبيق على الموبايل") +
      '</b><div class="xs muted">' +
      esc("من قايمة المتصفح (⋮) اختار «إضافة إلى الشاشة الرئيسية» أو «تثبيت التطبيق»") +
      "</div></span></div>";
  return '<div class="card install-card">' + body + "</div>";
}

ACTIONS.installApp = function () {
  var prompt = offer.prompt;
  if (!prompt) return;
  offer.prompt = null;
  prompt.prompt();
  Promise.resolve(prompt.userChoice).then(
    function () {
      render();
    },
    function () {
      render();
    },
  );
};
