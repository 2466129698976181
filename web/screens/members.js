// Same result as filtering and sorting at every call: the folded query within the folded name,
// or its digits within the phone's, in Arabic collation with equal names kept in stored order.
// The whole list is put in order once and then filtered, so each keystroke reuses the one order.
// Archived members are listed only while the archive filter is on, and then alone.

import {
  donTotal,
  groupName,
  meetingsNewestFirst,
  memberMeetings,
  rosterOfMeeting,
} from "../figures/figures.js";
import { countedMeetings } from "../figures/twin-sets.js";
import {
  $,
  asciiDigits,
  countedText,
  digits,
  esc,
  fmtDate,
  fmtDay,
  initials,
  isoHTML,
  ltrHTML,
  matchesSearch,
  money,
  searchQuery,
  uid,
  waNum,
} from "../format/format.js";
import {
  MARK_BADGE,
  NOUN,
  NO_MARK_BADGE,
  addButtonHTML,
  badgeHTML,
  classLabel,
  emptyHTML,
  fieldHTML,
  inputHTML,
  inputValue,
  pageHeadHTML,
  pairHTML,
  recordChoices,
  removeRecord,
  selectHTML,
  sheetActionsHTML,
  sortedByName,
  trimmed,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, SCREENS, UI, render, route } from "../frame/frame.js";
import { SCREEN_TOP, belowWindowHTML, slicedRows } from "../frame/long-lists.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { activeRecords, isArchived } from "../record/archived.js";
import { asText, clsOf, famOf, mem } from "../record/lookups.js";
import { FSTAT, save, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { ARCHIVE_VIEW, archiveShown } from "./archive.js";
import { memberCleanUpHTML, memberDeleteQuestion } from "./clean-up.js";
import { exportButtonHTML } from "./csv-files.js";
import { memberChartCardHTML } from "./member-chart.js";
import { importButtonHTML } from "./member-import.js";
import { statementLinkHTML } from "./year-statement.js";

export function membersMatching(query) {
  const q = searchQuery(query);
  const archived = !!ARCHIVE_VIEW.members;
  return sortedByName(state.members).filter(function (member) {
    return isArchived(member) === archived && (!q.text || matchesSearch(member, q));
  });
}

export function groupShown(member) {
  const cls = member.classId ? clsOf(member.classId) : null;
  if (cls) return asText(cls.name);
  const family = member.familyId ? famOf(member.familyId) : null;
  return family ? asText(family.name) : "";
}

// The meetings whose roster holds each member, newest first. Rosters come from one pass over the
// members rather than once per meeting and member, so a list of 2,000 members with
// their absence streaks stays fast while giving the same figures as memberMeetings/absenceStreak.
function meetingIndex() {
  // A day of twin meetings counts once.
  const meetings = state.meetings.length ? countedMeetings(meetingsNewestFirst()) : [];
  const rosterOf = meetings.map(rosterOfMeeting());
  return meetingsHolding(meetings, function (i, member) {
    return rosterOf[i].has(member);
  });
}

// The same for the member that mem(id) gives (its profile): a pass over the meetings instead of
// every roster.
function memberMeetingIndex(member) {
  return meetingsHolding(memberMeetings(member.id), function (i, other) {
    return other === member;
  });
}

// `holds(i, member)`: whether the roster of meetings[i] holds the member.
function meetingsHolding(meetings, holds) {
  return {
    meetingsOf: function (member, limit) {
      const found = [];
      for (let i = 0; i < meetings.length && found.length < limit; i++) {
        if (holds(i, member)) found.push(meetings[i]);
      }
      return found;
    },
    streakOf: function (member) {
      let streak = 0;
      for (let i = 0; i < meetings.length; i++) {
        if (!holds(i, member)) continue;
        const mark = (meetings[i].att || {})[member.id];
        if (mark === "p") break;
        if (mark === "a") streak++;
      }
      return streak;
    },
  };
}

// Beyond the first rows the list arrives in slices after the drawing, as attendance's long lists do:
// parsing the markup of 2,000 rows alone took most of a 50 ms drawing.
function memberListHTML(list) {
  if (!list.length) return emptyHTML("users", "مفيش مخدومين");
  const index = meetingIndex();
  return slicedRows(
    list,
    function (member) {
      const streak = index.streakOf(member);
      const group = groupShown(member);
      return (
        '<div class="item lazy-row tap" role="button" tabindex="0" data-act="openMember" data-id="' +
        esc(member.id) +
        '">' +
        '<div class="row between"><div class="t grow ellip">' +
        esc(member.name) +
        "</div>" +
        (streak >= 2
          ? badgeHTML("canceled", "غايب " + streak)
          : '<span class="xs muted">' + esc(member.gender) + "</span>") +
        '</div><div class="s">' +
        (group ? isoHTML(group) + " · " : "") +
        (member.phone ? ltrHTML(member.phone) : "بدون رقم") +
        "</div></div>"
      );
    },
    104,
  );
}

SCREENS.members = function () {
  const shown = archiveShown("members", state.members);
  return (
    pageHeadHTML({
      back: "more",
      title: "المخدومين",
      sub: countedText(shown.list.length, NOUN.member),
      action:
        exportButtonHTML("exportMembers", "تنزيل شيت المخدومين") +
        (may("members", "create") ? importButtonHTML() + addButtonHTML("editMember", "مخدوم") : ""),
    }) +
    shown.filterHTML +
    '<div class="field"><input class="inp" id="mSearch" placeholder="دور بالاسم أو الموبايل…" value="' +
    esc(UI.mSearch) +
    '"></div>' +
    '<div class="list" id="mList">' +
    memberListHTML(membersMatching(UI.mSearch)) +
    "</div>"
  );
};

function fstatBadgeHTML(status) {
  const key = Object.prototype.hasOwnProperty.call(FSTAT, status) ? status : "open";
  const entry = FSTAT[key];
  return badgeHTML(entry.badge, entry.label);
}

SCREENS.member = function (args) {
  const member = mem(args && args.id);
  if (!member) return emptyHTML("users", "المخدوم مش موجود");
  const cls = member.classId ? clsOf(member.classId) : null;
  const family = member.familyId ? famOf(member.familyId) : null;
  const sub = cls ? classLabel(cls) : family ? asText(family.name) : "—";
  const index = memberMeetingIndex(member);
  const streak = index.streakOf(member);
  const donations = state.donations.filter(function (donation) {
    return donation.memberId === member.id;
  });
  const followups = state.followups.filter(function (followup) {
    return followup.memberId === member.id;
  });

  let html = pageHeadHTML({
    back: "members",
    title: asText(member.name),
    sub: sub,
    action: may("members", "edit", member)
      ? '<button class="btn-ic" aria-label="تعديل" title="تعديل" data-act="editMember" data-id="' +
        esc(member.id) +
        '">' +
        icon("edit") +
        "</button>"
      : "",
  });

  html +=
    '<div class="card"><div class="row"><div class="avat">' +
    esc(initials(member.name)) +
    "</div>" +
    '<div class="grow"><div class="b">' +
    esc(member.name) +
    '</div><div class="small muted">' +
    esc(member.gender) +
    (member.birth ? " · " + esc(fmtDate(member.birth)) : "") +
    "</div></div>";
  if (member.phone) {
    html +=
      '<a class="btn-ic" style="border-radius:50%" href="tel:' +
      esc(digits(member.phone)) +
      '" title="اتصال" aria-label="اتصال">' +
      icon("phone") +
      "</a>" +
      '<a class="btn-ic" style="border-radius:50%" href="https://wa.me/' +
      esc(waNum(member.phone)) +
      '" target="_blank" rel="noopener noreferrer" title="واتساب" aria-label="واتساب">' +
      icon("wa") +
      "</a>";
  }
  html += "</div>";
  if (member.address) html += '<div class="small mt8">' + esc(member.address) + "</div>";
  if (member.notes)
    html += '<div class="small mt8" style="white-space:pre-line">' + esc(member.notes) + "</div>";
  html +=
    '<div class="sep"></div>' +
    '<div class="row between"><span class="muted">غياب متتالي</span><b>' +
    countedText(streak, NOUN.times) +
    "</b></div>" +
    '<div class="row between"><span class="muted">إجمالي تبرعاته</span><b>' +
    esc(money(donTotal(donations))) +
    "</b></div>" +
    "</div>";

  const recent = index.meetingsOf(member, 6);
  html +=
    '<div class="card"><div class="card-h"><div class="card-t">آخر حضور</div>' +
    (may("followups", "create", { memberId: member.id })
      ? '<button class="card-a" data-act="newFollow" data-id="' +
        esc(member.id) +
        '">' +
        icon("plus") +
        "افتقاد</button>"
      : "") +
    "</div>";
  if (!recent.length) {
    html += '<div class="muted small">مفيش اجتماعات مسجلة ليه</div>';
  } else {
    html += recent
      .map(function (meeting) {
        const badge = MARK_BADGE[(meeting.att || {})[member.id]] || NO_MARK_BADGE;
        return (
          '<div class="row between setrow"><div class="grow"><div class="b">' +
          esc(meeting.type) +
          " — " +
          esc(groupName(meeting)) +
          '</div><div class="xs muted">' +
          esc(fmtDay(meeting.date)) +
          "</div></div>" +
          badgeHTML(badge[1], badge[0]) +
          "</div>"
        );
      })
      .join("");
  }
  html += "</div>";

  const chart = memberChartCardHTML(member);
  html += chart;
  // The least height above the cases card: the header and page head, the member's card, the
  // recent meetings and the chart's card (taller while its chart is still to be drawn).
  const above =
    SCREEN_TOP + 140 + 65 + 55 * recent.length + (chart.indexOf(" data-later=") >= 0 ? 230 : 80);
  return (
    html +
    belowWindowHTML(above, 300, function () {
      return memberCardsBelowHTML(member, followups, donations);
    })
  );
};

// The profile's cases, gifts and archive and delete buttons.
function memberCardsBelowHTML(member, followups, donations) {
  let html = '<div class="card"><div class="card-h"><div class="card-t">افتقاد</div></div>';
  html += followups.length
    ? followups
        .map(function (followup) {
          return (
            '<div class="row between setrow tap" role="button" tabindex="0" data-act="openFollow" data-id="' +
            esc(followup.id) +
            '">' +
            '<div class="grow"><div class="b">' +
            esc(followup.reason) +
            '</div><div class="xs muted">' +
            esc(fmtDate(followup.openedAt)) +
            "</div></div>" +
            fstatBadgeHTML(followup.status) +
            "</div>"
          );
        })
        .join("")
    : '<div class="muted small">مفيش افتقاد</div>';
  html += "</div>";

  html +=
    '<div class="card"><div class="card-h"><div class="card-t">تبرعاته</div>' +
    statementLinkHTML(member.id) +
    "</div>";
  html += donations.length
    ? donations
        .map(function (donation) {
          return (
            '<div class="row between setrow"><span>' +
            esc(donation.type) +
            " · " +
            esc(fmtDate(donation.date)) +
            "</span><b>" +
            esc(money(donation.amount)) +
            "</b></div>"
          );
        })
        .join("")
    : '<div class="muted small">مفيش تبرعات</div>';
  html += "</div>";

  return html + memberCleanUpHTML(member);
}

ACTIONS.openMember = function (element) {
  route("member", { id: element.getAttribute("data-id") });
};

ACTIONS.editMember = function (element) {
  const id = element.getAttribute("data-id");
  const member = id ? mem(id) : null;
  const m = member || {};
  const body =
    fieldHTML("الاسم", inputHTML("mName", m.name, { hint: member ? "" : "الاسم بالكامل" })) +
    pairHTML(
      fieldHTML(
        "الموبايل",
        inputHTML("mPhone", m.phone, { type: "tel", num: true, extra: 'inputmode="tel"' }),
        "grow",
      ),
      fieldHTML(
        "مخدوم / مخدومة",
        selectHTML(
          "mGender",
          [
            ["مخدوم", "مخدوم"],
            ["مخدومة", "مخدومة"],
          ],
          m.gender,
        ),
        "grow",
      ),
    ) +
    fieldHTML("تاريخ الميلاد", inputHTML("mBirth", m.birth, { type: "date", num: true })) +
    pairHTML(
      fieldHTML(
        "الأسرة",
        selectHTML(
          "mFam",
          recordChoices(activeRecords(state.families, m.familyId), "—"),
          asText(m.familyId),
        ),
        "grow",
      ),
      fieldHTML(
        "فصل مدارس أحد",
        selectHTML("mCls", memberClassChoices(member), asText(m.classId)),
        "grow",
      ),
    ) +
    fieldHTML("العنوان", inputHTML("mAddr", m.address)) +
    fieldHTML("ملاحظات", '<textarea class="inp" id="mNotes">' + esc(m.notes) + "</textarea>");
  openSheet(
    member ? "تعديل مخدوم" : "مخدوم جديد",
    body,
    function (host) {
      const button = $("#mSave", host);
      if (button)
        button.addEventListener("click", function () {
          saveMember(host, member ? id : "");
        });
    },
    sheetActionsHTML("mSave", "حفظ"),
  );
};

// The classes a member may be filed under by this role ("—" only where a member may go without one).
function memberClassChoices(member) {
  const action = member ? "edit" : "create";
  return recordChoices(activeRecords(state.classes, member && member.classId), "—").filter(
    function (choice) {
      return may("members", action, { classId: choice[0] });
    },
  );
}

function saveMember(host, id) {
  const name = trimmed(inputValue("mName", host));
  if (!name) {
    toast("اكتب الاسم", true);
    return;
  }
  const values = {
    name: name,
    phone: trimmed(asciiDigits(inputValue("mPhone", host))),
    gender: inputValue("mGender", host),
    birth: inputValue("mBirth", host),
    familyId: inputValue("mFam", host),
    classId: inputValue("mCls", host),
    address: trimmed(inputValue("mAddr", host)),
    notes: trimmed(inputValue("mNotes", host)),
  };
  // Looked up at the press, so a copy that a sync run brought meanwhile is the one changed.
  const existing = id ? mem(id) : null;
  saveEntry(state.members, existing, values, function () {
    return Object.assign({ id: uid("m"), at: Date.now() }, values);
  });
}

// Shared tail of the member, servant, family and class sheets.
export function saveEntry(list, existing, values, makeNew) {
  let added = null;
  if (existing) {
    Object.assign(existing, values);
  } else {
    added = makeNew();
    list.push(added);
  }
  if (!save(existing ? [existing] : [])) {
    // A new record is withdrawn so that pressing save again never makes a second one.
    if (added) removeRecord(list, added);
    return;
  }
  closeSheet();
  toast("اتحفظ");
  render();
}

ACTIONS.delMember = function (element) {
  const id = element.getAttribute("data-id");
  if (!may("members", "delete", mem(id))) return;
  if (!confirm(memberDeleteQuestion(id))) return;
  state.members = state.members.filter(function (member) {
    return member.id !== id;
  });
  state.followups = state.followups.filter(function (followup) {
    return followup.memberId !== id;
  });
  state.donations.forEach(function (donation) {
    if (donation.memberId === id) donation.memberId = "";
  });
  state.meetings.forEach(function (meeting) {
    if (meeting.att && Object.prototype.hasOwnProperty.call(meeting.att, id))
      delete meeting.att[id];
  });
  save();
  toast("اتحذف");
  route("members");
};
