import { on } from "../record/hooks.js";
import { esc } from "./format.js";

export var toastTimer = null;

export function toast(message, isError) {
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

export function icon(name, cls) {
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

// A toast with one button, which stays for `ms` and takes the pointer while it shows; `onEnd` runs
// when it goes by itself.
export function toastWithAction(message, label, act, ms, onEnd) {
  var el = document.getElementById("toast");
  if (!el) return;
  el.innerHTML =
    "<span>" +
    esc(message) +
    '</span><button type="button" class="toast-act" data-act="' +
    esc(act) +
    '">' +
    esc(label) +
    "</button>";
  el.className = "show act";
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    el.className = "";
    el.textContent = "";
    if (onEnd) onEnd();
  }, ms);
}

// Messages from the layers below the page (the store) show as toasts.
on("message", toast);
