// Within one drawing many meetings share a date or a group; their texts are worked out once.

import {
  absenceStreaks,
  attStats,
  groupMembers,
  groupName,
  meetingsNewestFirst,
  openFollow,
  ownMark,
  rosterCounter,
} from "../figures/figures.js";
import { existingMeetingFor, twinsOf } from "../figures/twin-sets.js";
import {
  $,
  $$,
  countedText,
  esc,
  fmtDay,
  initials,
  isoHTML,
  ltrHTML,
  matchesSearch,
  searchQuery,
  uid,
} from "../format/format.js";
import {
  NOUN,
  emptyHTML,
  optionsHTML,
  pctBadge,
  pctStyle,
  sheetActionsHTML,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, SCREENS, UI, isAdmin, render, route } from "../frame/frame.js";
import { SCREEN_TOP, belowListHTML, listToken, slicedRows } from "../frame/long-lists.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { activeRecords } from "../record/archived.js";
import { MT_CLASS, MT_FAMILY, meetOf, todayISO } from "../record/lookups.js";
import { MTYPES, save, session, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { exportButtonHTML } from "./csv-files.js";
import { newAbsenceCase } from "./follow-up.js";
import { existingMeetingNoteHTML, twinListHTML, twinNoticeHTML } from "./twin-meetings.js";

export function remembered(compute) {
  var seen = new Map();
  return function (key) {
    if (!seen.has(key)) seen.set(key, compute(key));
    return seen.get(key);
  };
}

function meetingListItem(mt, s, dayText, groupText) {
  return (
    '<div class="item" role="button" tabindex="0" data-act="openMeeting" data-id="' +
    esc(mt.id) +
    '">' +
    '<div class="row between"><div class="t ellip grow">' +
    esc(mt.type) +
    "</div>" +
    pctBadge(s.pct) +
    "</div>" +
    '<div class="s">' +
    isoHTML(groupText) +
    " · " +
    esc(dayText) +
    "</div>" +
    '<div class="progress mt8"><i style="width:' +
    s.pct +
    '%"></i></div>' +
    '<div class="xs muted mt8">حاضر ' +
    s.p +
    " من " +
    s.total +
    " · غايب " +
    s.a +
    " · بعذر " +
    s.e +
    "</div></div>"
  );
}

SCREENS.att = function () {
  var meetings = meetingsNewestFirst();
  var html =
    '<div class="page-head"><div><h1 class="page-title">الحضور</h1><div class="page-sub">' +
    esc(countedText(state.meetings.length, NOUN.meeting)) +
    " مسجّل</div></div>" +
    exportButtonHTML("exportAttendance", "تنزيل شيت الحضور") +
    '<button class="btn sm" data-act="newMeeting">' +
    icon("plus") +
    " اجتماع</button></div>";
  if (!meetings.length)
    return html + '<div class="card">' + emptyHTML("check", "ابدأ بتسجيل اجتماع جديد") + "</div>";
  html += twinListHTML();
  // Figures of rows drawn in later slices are counted when their slice is written.
  var statsOf = rosterCounter();
  var dayOf = remembered(fmtDay);
  var groupsOfType = remembered(function (type) {
    return remembered(function (groupId) {
      return groupName({ type: type, groupId: groupId });
    });
  });
  return (
    html +
    '<div class="list">' +
    slicedRows(
      meetings,
      function (mt) {
        return meetingListItem(mt, statsOf(mt), dayOf(mt.date), groupsOfType(mt.type)(mt.groupId));
      },
      120,
    ) +
    "</div>"
  );
};

// The rows of the roster box (the meeting's roster: groupMembers for it); the live search refills
// the box with these for each text typed.
function attRowsHTML(meeting, text, roster) {
  var query = searchQuery(text);
  var listed = query.text
    ? roster.filter(function (m) {
        return matchesSearch(m, query);
      })
    : roster;
  if (!listed.length) return '<div class="empty">مفيش مخدومين في المجموعة دي</div>';
  var streaks = absenceStreaks(
    listed.map(function (m) {
      return m.id;
    }),
  );
  var meetingId = esc(meeting.id);
  return slicedRows(
    listed,
    function (m) {
      var mark = ownMark(meeting, m.id);
      var streak = streaks.get(m.id) || 0;
      var id = esc(m.id);
      var line =
        (m.phone ? ltrHTML(m.phone) : esc(m.gender)) +
        (streak >= 2 ? " · غايب " + countedText(streak, NOUN.times) : "");
      return (
        '<div class="att"><div class="av">' +
        esc(initials(m.name)) +
        '</div><div class="grow"><div class="nm">' +
        esc(m.name) +
        '</div><div class="sub">' +
        line +
        '</div></div><div class="st3">' +
        markButton(meetingId, id, "p", "ح", mark) +
        markButton(meetingId, id, "a", "غ", mark) +
        markButton(meetingId, id, "e", "ع", mark) +
        "</div></div>"
      );
    },
    53,
    ROSTER_ABOVE,
  );
}

// The least height above the roster's first row: the header, the page head, the figures card, the
// search field and the roster card's own head.
var ROSTER_ABOVE = SCREEN_TOP + 180;

// Each mark shows its first letter and is announced by its full name, pressed or not.
var MARK_NAMES = { p: "حاضر", a: "غايب", e: "بعذر" };

function markButton(meetingId, memberId, value, label, current) {
  return (
    '<button type="button"' +
    (current === value ? ' class="' + value + '"' : "") +
    ' aria-label="' +
    MARK_NAMES[value] +
    '" aria-pressed="' +
    (current === value) +
    '" data-act="attSet" data-id="' +
    meetingId +
    '" data-mid="' +
    memberId +
    '" data-v="' +
    value +
    '">' +
    label +
    "</button>"
  );
}

SCREENS.meeting = function (args) {
  var mt = meetOf(args && args.id);
  if (!mt) return emptyHTML("check", "الاجتماع مش موجود");
  var roster = groupMembers(mt.type, mt.groupId, mt);
  var s = attStats(mt, roster);
  var id = esc(mt.id);
  var twins = twinsOf(mt);
  var html =
    '<div class="page-head"><button class="btn-ic" aria-label="رجوع" data-act="go" data-screen="att">' +
    icon("back") +
    '</button><div class="grow"><h1 class="page-title ellip" style="max-width:52vw">' +
    esc(mt.type) +
    '</h1><div class="page-sub">' +
    esc(groupName(mt)) +
    " · " +
    esc(fmtDay(mt.date)) +
    "</div></div>" +
    pctBadge(s.pct, "attPct") +
    "</div>" +
    twinNoticeHTML(mt, twins);
  html +=
    '<div class="card" id="attSum"><div class="row between center">' +
    sumColumn("p", s.p, "var(--ok)", "حاضر") +
    sumColumn("a", s.a, "var(--danger)", "غايب") +
    sumColumn("e", s.e, "var(--warn)", "بعذر") +
    sumColumn("", s.total, "var(--ink)", "العدد") +
    '</div><div class="progress mt8"><i style="width:' +
    s.pct +
    '%"></i></div>' +
    ownMembersNote(mt) +
    "</div>";
  html +=
    '<div class="field"><input class="inp" id="attSearch" placeholder="دور على مخدوم…" value="' +
    esc(UI.attSearch) +
    '"></div>';
  var listed = listToken();
  html +=
    '<div class="card"><div class="card-h"><div class="card-t">كشف الحضور</div><div class="xs muted grow">ح / غ / ع</div>' +
    '<button class="btn xs ghost" data-act="allPresent" data-id="' +
    id +
    '">' +
    icon("check") +
    "الكل حاضر</button></div>" +
    '<div id="attList">' +
    attRowsHTML(mt, UI.attSearch, roster) +
    "</div></div>";
  return (
    html +
    belowListHTML(listed, 110, function () {
      return meetingActionsHTML(mt);
    })
  );
};

function meetingActionsHTML(meeting) {
  var id = esc(meeting.id);
  return (
    '<div class="card"><div class="row"><button class="btn grow" data-act="followAbsent" data-id="' +
    id +
    '">' +
    icon("heart") +
    ' افتقاد الغائبين</button><button class="btn ghost" data-act="printAtt" data-id="' +
    id +
    '">' +
    icon("print") +
    " كشف</button></div>" +
    meetingChangeButtons(meeting) +
    "</div>"
  );
}

// Editing the date and notes, and deleting, as far as the role may: a servant marks a meeting of
// the whole church but changes nothing else of it.
function meetingChangeButtons(meeting) {
  var id = esc(meeting.id);
  var buttons =
    (may("meetings", "edit", meeting)
      ? '<button class="btn gray sm grow" data-act="editMeeting" data-id="' +
        id +
        '">' +
        icon("edit") +
        " تعديل</button>"
      : "") +
    '<button class="btn gray sm grow" data-act="absentMessages" data-id="' +
    id +
    '">' +
    icon("wa") +
    " رسايل للغايبين</button>" +
    (may("meetings", "delete", meeting)
      ? '<button class="btn danger-soft sm" aria-label="حذف الاجتماع" title="حذف الاجتماع" data-act="delMeeting" data-id="' +
        id +
        '">' +
        icon("trash") +
        "</button>"
      : "");
  return buttons ? '<div class="row mt8">' + buttons + "</div>" : "";
}

// A servant or stage leader holds only the members of his classes, so the figures of a meeting
// of the whole church are those of his own members.
function ownMembersNote(meeting) {
  if (!session || isAdmin() || meeting.type === MT_FAMILY || meeting.type === MT_CLASS) return "";
  var whose = session.role === "stage" ? "مخدومين مرحلتك" : "مخدومين فصلك";
  return '<div class="xs muted mt8 own-note">الأرقام دي ل' + whose + " بس، مش للكنيسة كلها</div>";
}

function sumColumn(key, value, colour, label) {
  return (
    '<div class="grow"><div class="b" ' +
    (key ? 'data-k="' + key + '" ' : "") +
    'style="font-size:20px;color:' +
    colour +
    '">' +
    value +
    '</div><div class="xs muted">' +
    label +
    "</div></div>"
  );
}

ACTIONS.openMeeting = function (el) {
  UI.attSearch = "";
  route("meeting", { id: el.dataset.id });
};

// The whole-record save costs tens of milliseconds on a large service, so a mark is drawn
// first and saved right after the next frame. Any press, key or page hide before then
// saves at once, so the next input never runs ahead of the save and closing loses nothing.
export var markSavePending = false;
var markedMeetings = [];
export function flushMarkSave() {
  if (!markSavePending) return;
  markSavePending = false;
  save(markedMeetings.splice(0));
}
function queueMarkSave(meeting) {
  if (markedMeetings.indexOf(meeting) < 0) markedMeetings.push(meeting);
  if (markSavePending) return;
  markSavePending = true;
  requestAnimationFrame(function () {
    setTimeout(flushMarkSave, 0);
  });
  // A hidden page draws no frames.
  setTimeout(flushMarkSave, 250);
}
["pointerdown", "mousedown", "touchstart", "keydown", "beforeinput", "click"].forEach(
  function (type) {
    window.addEventListener(
      type,
      function () {
        flushMarkSave();
      },
      true,
    );
  },
);
["pagehide", "beforeunload"].forEach(function (type) {
  window.addEventListener(type, function () {
    flushMarkSave();
  });
});
document.addEventListener("visibilitychange", function () {
  flushMarkSave();
});

// Who hears of marks beyond the record itself ({ kind, meetingId, ids }): "defaults" for the marks
// of one-tap marking, "explicit" for members marked or unmarked one by one since, and "merged"
// for a twin merged into the meeting `into`, whose marks of `ids` it took. The accounts layer
// registers here to send them as the server expects.
var MARK_WATCHERS = [];
export function watchMarks(fn) {
  MARK_WATCHERS.push(fn);
}
export function tellMarkWatchers(event) {
  MARK_WATCHERS.forEach(function (fn) {
    fn(event);
  });
}

ACTIONS.attSet = function (el) {
  var mt = meetOf(el.dataset.id);
  if (!mt) return;
  var memberId = el.dataset.mid;
  var pressed = el.dataset.v;
  if (!mt.att || typeof mt.att !== "object") mt.att = {};
  var next = ownMark(mt, memberId) === pressed ? "" : pressed;
  if (next) mt.att[memberId] = next;
  else delete mt.att[memberId];
  tellMarkWatchers({ kind: "explicit", meetingId: mt.id, ids: [memberId] });
  queueMarkSave(mt);
  var group = el.closest(".st3");
  if (group) {
    $$("button", group).forEach(function (b) {
      b.className = b.dataset.v === next ? next : "";
      b.setAttribute("aria-pressed", String(b.dataset.v === next));
    });
  }
  var s = attStats(mt);
  var box = $("#attSum");
  if (!box) return;
  $$("[data-k]", box).forEach(function (n) {
    n.textContent = String(s[n.dataset.k]);
  });
  var bar = $(".progress i", box);
  if (bar) bar.style.width = s.pct + "%";
  var badge = $("#attPct");
  if (badge) {
    badge.className = "badge " + pctStyle(s.pct);
    badge.textContent = s.pct + "%";
  }
};

function fillGroupChoices(host) {
  var type = $("#nType", host).value;
  var choices = "";
  if (type === MT_FAMILY)
    choices = optionsHTML(
      activeRecords(state.families),
      function (f) {
        return f.id;
      },
      function (f) {
        return f.name;
      },
    );
  else if (type === MT_CLASS)
    choices = optionsHTML(
      activeRecords(state.classes),
      function (c) {
        return c.id;
      },
      function (c) {
        return c.name;
      },
    );
  else choices = '<option value="">الكل</option>';
  $("#nGroup", host).innerHTML = choices;
  $("#nGroupWrap", host).style.display = type === MT_FAMILY || type === MT_CLASS ? "" : "none";
}

ACTIONS.newMeeting = function () {
  var body =
    '<div class="field"><label for="nType">نوع الاجتماع</label><select class="inp" id="nType">' +
    optionsHTML(MTYPES, String, String) +
    "</select></div>" +
    '<div class="field" id="nGroupWrap"><label for="nGroup">المجموعة</label><select class="inp" id="nGroup"></select></div>' +
    '<div class="field"><label for="nDate">التاريخ</label><input class="inp num" type="date" id="nDate" value="' +
    esc(todayISO()) +
    '"></div>' +
    '<div class="field"><label for="nNotes">ملاحظات (الدرس / الموضوع)</label><input class="inp" id="nNotes" placeholder="اختياري"></div>' +
    '<div class="field" id="nExisting"></div>';
  openSheet(
    "اجتماع جديد",
    body,
    function (host) {
      var existing = function () {
        return existingMeetingFor(
          $("#nType", host).value,
          $("#nGroup", host).value || "",
          $("#nDate", host).value || todayISO(),
        );
      };
      // The group and day already have a meeting: the sheet says so, and its button opens it.
      var showExisting = function () {
        var found = existing();
        $("#nExisting", host).innerHTML = found ? existingMeetingNoteHTML(found) : "";
        $("#nSave", host).textContent = found ? "افتح الاجتماع" : "ابدأ الحضور";
      };
      fillGroupChoices(host);
      showExisting();
      $("#nType", host).addEventListener("change", function () {
        fillGroupChoices(host);
        showExisting();
      });
      $("#nGroup", host).addEventListener("change", showExisting);
      $("#nDate", host).addEventListener("input", showExisting);
      $("#nDate", host).addEventListener("change", showExisting);
      $("#nSave", host).addEventListener("click", function () {
        var found = existing();
        if (found) {
          closeSheet();
          UI.attSearch = "";
          toast("الاجتماع ده متسجل بالفعل — اتفتح");
          route("meeting", { id: found.id });
          return;
        }
        var mt = {
          id: uid("mt"),
          date: $("#nDate", host).value || todayISO(),
          type: $("#nType", host).value,
          groupId: $("#nGroup", host).value || "",
          att: {},
          notes: $("#nNotes", host).value.trim(),
          at: Date.now(),
        };
        state.meetings.push(mt);
        save([]);
        closeSheet();
        UI.attSearch = "";
        toast("اتعمل الاجتماع — سجّل الحضور");
        route("meeting", { id: mt.id });
      });
    },
    sheetActionsHTML("nSave", "ابدأ الحضور"),
  );
};

ACTIONS.editMeeting = function (el) {
  var id = el.dataset.id;
  var mt = meetOf(id);
  if (!mt) return;
  var body =
    '<div class="field"><label for="eDate">التاريخ</label><input class="inp num" type="date" id="eDate" value="' +
    esc(mt.date) +
    '"></div><div class="field"><label for="eNotes">ملاحظات</label><input class="inp" id="eNotes" value="' +
    esc(mt.notes) +
    '"></div>';
  openSheet(
    "تعديل الاجتماع",
    body,
    function (host) {
      $("#eSave", host).addEventListener("click", function () {
        // A sync run may have replaced the record since the sheet opened, or removed it: then
        // nothing was changed, and the redraw says the meeting is gone instead of a toast.
        var current = meetOf(id);
        if (current) {
          current.date = $("#eDate", host).value || current.date;
          current.notes = $("#eNotes", host).value.trim();
          save([current]);
        }
        closeSheet();
        render();
        if (current) toast("اتحدث");
      });
    },
    sheetActionsHTML("eSave", "حفظ"),
  );
};

ACTIONS.delMeeting = function (el) {
  var id = el.dataset.id;
  if (!may("meetings", "delete", meetOf(id))) return;
  if (!confirm("حذف الاجتماع وكل حضوره؟")) return;
  for (var i = state.meetings.length - 1; i >= 0; i--) {
    if (state.meetings[i] && state.meetings[i].id === id) state.meetings.splice(i, 1);
  }
  save([]);
  toast("اتحذف");
  route("att");
};

// The roster members marked absent, in roster order; null, with the error toast, when there are none.
export function absenteesOf(mt) {
  var absent = groupMembers(mt.type, mt.groupId, mt).filter(function (m) {
    return ownMark(mt, m.id) === "a";
  });
  if (absent.length) return absent;
  toast("مفيش غايبين في الاجتماع ده", true);
  return null;
}

ACTIONS.followAbsent = function (el) {
  var mt = meetOf(el.dataset.id);
  if (!mt) return;
  var absent = absenteesOf(mt);
  if (!absent) return;
  var today = todayISO();
  var added = 0;
  absent.forEach(function (m) {
    if (openFollow(m.id).length) return;
    state.followups.push(newAbsenceCase(m.id, today));
    added++;
  });
  save([]);
  if (!added) {
    toast("الغائبين عندهم افتقاد مفتوح بالفعل");
    return;
  }
  toast("اتفتح " + added + " افتقاد للغائبين");
  route("follow");
};
