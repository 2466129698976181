// A badge that the accounts layer puts after the More screen's title; the app itself has none.

import { asciiDigits, esc, num } from "../format/format.js";
import {
  DEFAULT_CURRENCY,
  downloadFile,
  fieldHTML,
  inputHTML,
  inputValue,
  pageHeadHTML,
  trimmed,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, APP, MORE, SCREENS, isAdmin, render, route } from "../frame/frame.js";
import { provided } from "../record/hooks.js";
import { asText, todayISO } from "../record/lookups.js";
import { completeState, save, setRecordLoaded, setState, state } from "../record/record.js";
import { showStorageUse } from "../record/storage-space.js";
import { NEWER_APP_TEXT } from "../record/store-writers.js";
import { store } from "../record/store.js";
import { installCardHTML } from "./install-offer.js";
import { cardHTML } from "./reports.js";

export function moreTitleBadge() {
  const other = provided("moreTitleBadge");
  return other ? other() : "";
}

// Menu changes of a later layer: an entry opened to every role, an entry added once.
export function openMoreEntry(screen) {
  MORE.forEach(function (entry) {
    if (entry.screen === screen) entry.admin = false;
  });
}
export function addMoreEntry(entry) {
  var known = MORE.some(function (existing) {
    return existing.screen === entry.screen;
  });
  if (!known) MORE.push(entry);
}

SCREENS.more = function () {
  const admin = isAdmin();
  const church = state.church || {};
  const rows = MORE.filter(function (entry) {
    return admin || !entry.admin;
  })
    .map(function (entry) {
      return (
        '<button class="setrow" data-act="go" data-screen="' +
        esc(entry.screen) +
        '">' +
        '<span class="btn-ic">' +
        icon(entry.icon) +
        "</span>" +
        '<span class="grow"><b>' +
        esc(entry.label) +
        '</b><div class="xs muted">' +
        esc(entry.sub) +
        "</div></span>" +
        icon("back") +
        "</button>"
      );
    })
    .join("");
  return (
    '<div class="page-head"><div class="grow"><h1 class="page-title">المزيد' +
    moreTitleBadge() +
    "</h1>" +
    '<div class="page-sub">' +
    esc(church.name || APP.name) +
    " · إصدار " +
    esc(APP.ver) +
    "</div></div></div>" +
    '<div class="card">' +
    rows +
    "</div>" +
    installCardHTML() +
    '<div class="card"><button class="setrow" data-act="logout"><span class="btn-ic">' +
    icon("logout") +
    "</span>" +
    '<span class="grow"><b>تسجيل خروج</b><div class="xs muted">' +
    (admin ? "أمين الخدمة" : "خادم / خادمة") +
    "</div></span></button></div>"
  );
};

function listText(list) {
  return (Array.isArray(list) ? list : []).join("، ");
}

function readListText(value) {
  return asText(value)
    .split(/[,،]/)
    .map(function (piece) {
      return piece.trim();
    })
    .filter(Boolean);
}

SCREENS.settings = function () {
  const church = state.church || {};
  const settings = state.settings || {};
  return (
    pageHeadHTML({ back: "more", title: "الإعدادات", sub: "بيانات الخدمة والنسخة" }) +
    cardHTML(
      "بيانات الخدمة",
      fieldHTML("اسم الخدمة", inputHTML("cName2", church.name)) +
        fieldHTML("الوصف", inputHTML("cTag", church.tagline)) +
        fieldHTML("كاهن الكنيسة", inputHTML("cPriest", church.priest, { hint: "أبونا …" })) +
        fieldHTML("تليفون الخدمة", inputHTML("cPhone", church.phone, { type: "tel", num: true })) +
        fieldHTML("العنوان", inputHTML("cAddr", church.address)) +
        fieldHTML("تذييل الكشوف والإيصالات", inputHTML("cFooter", church.footer)) +
        '<button class="btn block" data-act="saveChurch">حفظ البيانات</button>',
    ) +
    cardHTML(
      "إعدادات الافتقاد والتبرعات",
      fieldHTML(
        "حد الغياب للتنبيه",
        inputHTML("stAbs", num(settings.absentThreshold), {
          num: true,
          extra: 'inputmode="numeric" autocomplete="off"',
        }),
      ) +
        fieldHTML("العملة", inputHTML("stCur", settings.currency)) +
        fieldHTML("أسباب الافتقاد (بالفاصلة)", inputHTML("stReasons", listText(settings.reasons))) +
        fieldHTML("أنواع التبرعات (بالفاصلة)", inputHTML("stDon", listText(settings.donTypes))) +
        '<button class="btn block" data-act="saveChurchDefaults">حفظ الإعدادات</button>',
    ) +
    backupCardHTML()
  );
};

function backupCardHTML() {
  return cardHTML(
    "البيانات والنسخة",
    '<div class="row"><button class="btn ghost grow" data-act="backup">' +
      icon("download") +
      "نسخة احتياطية</button>" +
      '<button class="btn ghost grow" data-act="restore">' +
      icon("upload") +
      "استرجاع</button></div>" +
      '<div class="xs muted mt8">النسخة الاحتياطية ملف على جهازك — اعمله كل فترة عشان متضيعش بيانات الخدمة.</div>' +
      showStorageUse(),
  );
}

ACTIONS.saveChurch = function () {
  const church = state.church;
  const name = trimmed(inputValue("cName2"));
  if (name) church.name = name;
  church.tagline = trimmed(inputValue("cTag"));
  church.priest = trimmed(inputValue("cPriest"));
  church.phone = trimmed(asciiDigits(inputValue("cPhone")));
  church.address = trimmed(inputValue("cAddr"));
  church.footer = trimmed(inputValue("cFooter"));
  save([]);
  toast("اتحفظت البيانات ✓");
  render();
};

ACTIONS.saveChurchDefaults = function () {
  const settings = state.settings;
  let threshold = num(inputValue("stAbs"));
  if (threshold === 0) threshold = 3;
  if (threshold < 1) threshold = 1;
  settings.absentThreshold = threshold;
  settings.currency = trimmed(inputValue("stCur")) || DEFAULT_CURRENCY;
  const reasons = readListText(inputValue("stReasons"));
  if (reasons.length) settings.reasons = reasons;
  const types = readListText(inputValue("stDon"));
  if (types.length) settings.donTypes = types;
  save([]);
  toast("اتحفظت الإعدادات ✓");
  render();
};

ACTIONS.backup = function () {
  const blob = new Blob([JSON.stringify(state)], { type: "application/json" });
  downloadFile(blob, "ostira-backup-" + todayISO() + ".json");
  toast("اتعملت النسخة الاحتياطية");
};

export function isValidBackup(value) {
  return (
    value !== null && typeof value === "object" && !Array.isArray(value) && Boolean(value.church)
  );
}

export function restoreFromText(content) {
  const other = provided("restoreFromText");
  return other ? other(content, ownRestoreFromText) : ownRestoreFromText(content);
}

function ownRestoreFromText(content) {
  let parsed;
  try {
    parsed = JSON.parse(content);
  } catch (error) {
    parsed = null;
  }
  if (!isValidBackup(parsed)) {
    toast("الملف مش صالح", true);
    return;
  }
  if (store.readOnly) {
    toast(NEWER_APP_TEXT, true);
    return;
  }
  setState(completeState(parsed));
  setRecordLoaded(true);
  save();
  toast("اتسترجع البيانات ✓");
  route("home");
}

ACTIONS.restore = function () {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "application/json,.json";
  input.style.display = "none";
  document.body.appendChild(input);
  const done = function () {
    input.remove();
  };
  input.addEventListener("cancel", done);
  input.addEventListener("change", function () {
    const file = input.files && input.files[0];
    done();
    if (!file) return;
    file.text().then(restoreFromText, function () {
      toast("الملف مش صالح", true);
    });
  });
  input.click();
};
