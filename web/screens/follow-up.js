// Who wrote a log entry: the session's name, or the role's word when the session has none.

import { followNeeds, isLate, needsFollow } from "../figures/figures.js";
import {
  $,
  addDays,
  countedText,
  digits,
  esc,
  fmtDate,
  initials,
  isoHTML,
  ltrHTML,
  uid,
  waNum,
} from "../format/format.js";
import {
  NOUN,
  caseBadge,
  caseState,
  emptyHTML,
  fieldHTML,
  inputHTML,
  optionsHTML,
  pairHTML,
  sheetActionsHTML,
  trimmed,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, SCREENS, UI, isAdmin, render, route } from "../frame/frame.js";
import { SCREEN_TOP, slicedRows } from "../frame/long-lists.js";
import {
  closeSheet,
  markSheetSaved,
  memberPickerHTML,
  openSheet,
} from "../frame/sheet-and-events.js";
import { activeRecords } from "../record/archived.js";
import { ABSENCE_REASON, asText, caseOf, hasOwn, mem, svt, todayISO } from "../record/lookups.js";
import { FSTAT, FSTAT_KEYS, save, session, state } from "../record/record.js";
import { remembered } from "./attendance.js";
import { exportButtonHTML } from "./csv-files.js";

function authorWord() {
  var name = session && trimmed(session.name);
  if (name) return name;
  return isAdmin() ? "أمين الخدمة" : "خادم";
}

export function newAbsenceCase(memberId, today) {
  return {
    id: uid("f"),
    memberId: memberId,
    reason: ABSENCE_REASON,
    status: "open",
    assignee: "",
    openedAt: today,
    lastAt: "",
    nextAt: addDays(today, 2),
    log: [],
  };
}

export function byOpenedNewestFirst(a, b) {
  var x = asText(a.openedAt),
    y = asText(b.openedAt);
  return x < y ? 1 : x > y ? -1 : 0;
}

function caseItem(c, names, today, dateOf) {
  var member = names.get(c.memberId);
  var servant = c.assignee ? svt(c.assignee) : null;
  var due = "";
  if (c.status === "done") due = "<span>اتقفل</span>";
  else if (c.nextAt && isLate(c, today))
    due =
      '<span class="b" style="color:var(--danger)">متأخر — ' + esc(dateOf(c.nextAt)) + "</span>";
  else if (c.nextAt) due = "<span>الميعاد " + esc(dateOf(c.nextAt)) + "</span>";
  return (
    '<div class="item" role="button" tabindex="0" data-act="openFollow" data-id="' +
    esc(c.id) +
    '">' +
    '<div class="row between"><div class="t grow ellip">' +
    esc(member ? member.name : "مخدوم محذوف") +
    "</div>" +
    caseBadge(c.status) +
    "</div>" +
    '<div class="s">' +
    isoHTML(c.reason) +
    (servant ? " · " + isoHTML(servant.name) : "") +
    "</div>" +
    '<div class="row between xs muted mt8"><span>اتفتح ' +
    esc(dateOf(c.openedAt)) +
    "</span>" +
    due +
    "</div></div>"
  );
}

SCREENS.follow = function () {
  var all = state.followups.filter(Boolean);
  var sorted = all.slice().sort(byOpenedNewestFirst);
  var filter = UI.fFilter;
  var shown =
    filter === "all"
      ? sorted
      : sorted.filter(function (c) {
          return c.status === filter;
        });
  var open = 0,
    done = 0;
  all.forEach(function (c) {
    if (c.status === "done") done++;
    else open++;
  });
  // The least height above the first case: the page head, the members who need a visit, the chips.
  var above = SCREEN_TOP + 45;
  var html =
    '<div class="page-head"><div><h1 class="page-title">الافتقاد</h1><div class="page-sub">' +
    open +
    " مفتوح · " +
    done +
    " تم</div></div>" +
    exportButtonHTML("exportFollow", "تنزيل شيت الافتقاد") +
    '<button class="btn sm" data-act="newFollow">' +
    icon("plus") +
    " افتقاد</button></div>";

  var found = followNeeds();
  var needs = found.members;
  if (needs.length) {
    var rows = needs.slice(0, 6);
    above += 45 + 50 * rows.length;
    var streaks = found.streaks;
    html +=
      '<div class="card" style="background:var(--danger-bg);border-color:var(--danger-bg)"><div class="card-h">' +
      '<div class="card-t" style="color:var(--danger)">محتاجين افتقاد (' +
      needs.length +
      ")</div>" +
      '<button class="card-a" data-act="addNeeds">افتح للكل</button></div>' +
      rows
        .map(function (m) {
          return (
            '<div class="att" style="cursor:pointer" role="button" tabindex="0" data-act="openMember" data-id="' +
            esc(m.id) +
            '"><div class="av">' +
            esc(initials(m.name)) +
            '</div><div class="grow"><div class="nm">' +
            esc(m.name) +
            '</div><div class="sub">غايب ' +
            countedText(streaks.get(m.id) || 0, NOUN.times) +
            " ورا بعض</div></div></div>"
          );
        })
        .join("") +
      "</div>";
  }

  html +=
    '<div class="chips mb8">' +
    filterChipHTML("all", "الكل", filter) +
    FSTAT_KEYS.map(function (k) {
      return filterChipHTML(k, FSTAT[k].label, filter);
    }).join("") +
    "</div>";

  if (!shown.length)
    return html + '<div class="card">' + emptyHTML("heart", "مفيش افتقاد في القسم ده") + "</div>";
  // One pass for the names instead of a scan of the members per case.
  var names = new Map();
  state.members.forEach(function (m) {
    if (m && !names.has(m.id)) names.set(m.id, m);
  });
  var today = todayISO();
  var dateOf = remembered(fmtDate);
  return (
    html +
    '<div class="list">' +
    slicedRows(
      shown,
      function (c) {
        return caseItem(c, names, today, dateOf);
      },
      104,
      above,
    ) +
    "</div>"
  );
};

function filterChipHTML(value, label, current) {
  return (
    '<button class="chip' +
    (value === current ? " on" : "") +
    '" data-act="fFilter" data-f="' +
    esc(value) +
    '">' +
    esc(label) +
    "</button>"
  );
}

ACTIONS.fFilter = function (el) {
  UI.fFilter = el.dataset.f;
  render();
};

ACTIONS.newFollow = function (el) {
  var start = el && el.dataset ? el.dataset.id : undefined;
  var reasons = Array.isArray(state.settings.reasons) ? state.settings.reasons : [];
  var body =
    '<div class="field"><label for="fMem">المخدوم</label>' +
    memberPickerHTML("fMem", start) +
    "</div>" +
    '<div class="field"><label for="fReason">سبب الافتقاد</label><select class="inp" id="fReason">' +
    optionsHTML(reasons, String, String) +
    "</select></div>" +
    '<div class="field"><label for="fAss">المسؤول عن الافتقاد</label>' +
    assigneeSelectHTML("fAss", "") +
    "</div>" +
    '<div class="field"><label for="fNext">ميعاد المتابعة</label><input class="inp num" type="date" id="fNext" value="' +
    esc(addDays(todayISO(), 2)) +
    '"></div>' +
    '<div class="field"><label for="fNote">ملاحظات</label><textarea class="inp" id="fNote" placeholder="تفاصيل الحالة"></textarea></div>';
  openSheet(
    "افتقاد جديد",
    body,
    function (host) {
      $("#fSave", host).addEventListener("click", function () {
        var today = todayISO();
        var note = $("#fNote", host).value.trim();
        var memberId = $("#fMem", host).value;
        if (!memberId) {
          toast("اختار المخدوم", true);
          return;
        }
        state.followups.push({
          id: uid("f"),
          memberId: memberId,
          reason: $("#fReason", host).value,
          status: "open",
          assignee: $("#fAss", host).value,
          openedAt: today,
          lastAt: "",
          nextAt: $("#fNext", host).value,
          log: note ? [{ at: today, by: authorWord(), text: note }] : [],
        });
        save([]);
        closeSheet();
        toast("اتفتح افتقاد جديد");
        route("follow");
      });
    },
    sheetActionsHTML("fSave", "حفظ"),
  );
};

function assigneeSelectHTML(id, selected) {
  return (
    '<select class="inp" id="' +
    id +
    '"><option value="">— مش محدد —</option>' +
    optionsHTML(
      activeRecords(state.servants, selected),
      function (s) {
        return s.id;
      },
      function (s) {
        return s.name;
      },
      selected,
    ) +
    "</select>"
  );
}

ACTIONS.addNeeds = function () {
  var needs = needsFollow();
  if (!needs.length) {
    toast("كله تمام — مفيش حد محتاج", true);
    return;
  }
  var today = todayISO();
  needs.forEach(function (m) {
    state.followups.push(newAbsenceCase(m.id, today));
  });
  save([]);
  toast("اتفتح " + needs.length + " افتقاد");
  render();
};

ACTIONS.openFollow = function (el) {
  openFollowSheet(el.dataset.id);
};

export function openFollowSheet(id) {
  var c = caseOf(id);
  if (!c) return;
  var member = mem(c.memberId);
  var phone = member && member.phone ? String(member.phone) : "";
  var links = "";
  if (phone) {
    var greeting = "السلام عليكم " + member.name + "، افتقدناك في الخدمة وعايزين نطمن عليك.";
    links =
      '<a class="btn-ic" style="border-radius:50%" aria-label="اتصال" title="اتصال" href="' +
      esc("tel:" + digits(phone)) +
      '">' +
      icon("phone") +
      "</a>" +
      '<a class="btn-ic" style="border-radius:50%" aria-label="واتساب" title="واتساب" target="_blank" rel="noopener noreferrer" href="' +
      esc("https://wa.me/" + waNum(phone) + "?text=" + encodeURIComponent(greeting)) +
      '">' +
      icon("wa") +
      "</a>";
  }
  var current = caseState(c.status);
  var log = Array.isArray(c.log) ? c.log.slice().reverse() : [];
  var body =
    '<div class="row"><div class="grow"><div class="b">' +
    esc(member ? member.name : "—") +
    '</div><div class="xs muted">' +
    esc(c.reason) +
    (phone ? " · " + ltrHTML(phone) : "") +
    "</div></div>" +
    links +
    "</div>" +
    '<div class="seg mt8">' +
    FSTAT_KEYS.map(function (k) {
      return (
        '<button class="grow' +
        (k === current ? " on" : "") +
        '" data-act="fStatus" data-id="' +
        esc(c.id) +
        '" data-v="' +
        esc(k) +
        '">' +
        esc(FSTAT[k].label) +
        "</button>"
      );
    }).join("") +
    "</div>" +
    (current === "done"
      ? '<div class="row between small mt8"><span class="muted">الميعاد الجاي</span><span class="b">' +
        esc(c.nextAt ? fmtDate(c.nextAt) : "—") +
        "</span></div>"
      : pairHTML(
          fieldHTML(
            "الميعاد الجاي",
            inputHTML("fcNext", asText(c.nextAt), { type: "date", num: true }),
            "grow mt8",
          ),
          fieldHTML("المسؤول", assigneeSelectHTML("fcAss", asText(c.assignee)), "grow mt8"),
        )) +
    '<div class="sep"></div><div class="b mb8">سجل المتابعة</div>' +
    (log.length
      ? '<div class="tl">' +
        log
          .map(function (entry) {
            entry = entry || {};
            return (
              '<div class="ev"><div style="white-space:pre-wrap">' +
              esc(entry.text) +
              '</div><div class="xs muted">' +
              esc(fmtDate(entry.at)) +
              (entry.by ? " · " + esc(entry.by) : "") +
              "</div></div>"
            );
          })
          .join("") +
        "</div>"
      : '<div class="small muted">مفيش متابعة مسجلة</div>') +
    '<div class="field mt8"><label for="flText">إضافة متابعة</label><textarea class="inp" id="flText" placeholder="اتصلت / زرته / اطمنت عليه…"></textarea></div>';
  openSheet(
    "افتقاد — " + (member ? member.name : ""),
    body,
    function (host) {
      // The next date and the assignee save as soon as they change.
      var keep = function (fieldId, key, message) {
        var field = $("#" + fieldId, host);
        if (!field) return;
        field.addEventListener("change", function () {
          var target = caseOf(id);
          if (!target) return;
          target[key] = field.value;
          save([target]);
          markSheetSaved();
          render();
          toast(message);
        });
      };
      keep("fcNext", "nextAt", "اتحدث ميعاد المتابعة");
      keep("fcAss", "assignee", "اتحدث المسؤول عن الافتقاد");
      $("#flAdd", host).addEventListener("click", function () {
        var text = $("#flText", host).value.trim();
        if (!text) {
          toast("اكتب المتابعة", true);
          return;
        }
        // A case removed by a sync run while the sheet was open takes no note: no toast says it did.
        var target = caseOf(id);
        if (target) {
          var today = todayISO();
          if (!Array.isArray(target.log)) target.log = [];
          target.log.push({ at: today, by: authorWord(), text: text });
          target.lastAt = today;
          save([target]);
        }
        closeSheet();
        if (target) toast("اتسجلت المتابعة");
        render();
      });
    },
    sheetActionsHTML("flAdd", "أضف متابعة", "إغلاق"),
  );
}

ACTIONS.fStatus = function (el) {
  var c = caseOf(el.dataset.id);
  var next = el.dataset.v;
  if (!c || !hasOwn(FSTAT, next)) return;
  c.status = next;
  if (next === "done") c.lastAt = todayISO();
  save([c]);
  closeSheet();
  render();
  toast("اتحدثت الحالة — " + FSTAT[next].label);
};
