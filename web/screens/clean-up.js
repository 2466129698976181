// Clean-up: archiving a class, family, servant or member (and bringing it back), and deleting a
// class, family or servant that nothing refers to. A deletion that would leave references
// dangling is refused with the count of what refers to the record, and archiving is offered
// instead. Counting runs at the press, never while a list is drawn.

import { countedText, esc, fmtDate } from "../format/format.js";
import { NOUN, removeRecord } from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, render } from "../frame/frame.js";
import { closeSheet, sheetElement } from "../frame/sheet-and-events.js";
import { archiveDay, isArchived } from "../record/archived.js";
import { MT_CLASS, MT_FAMILY, asText, firstWithId, hasOwn, refText } from "../record/lookups.js";
import { save, state } from "../record/record.js";
import { may } from "../record/roles.js";

var CASE_NOUN = ["حالة افتقاد", "حالات افتقاد", "حالتين افتقاد"];
var MARKED_NOUN = ["علامة حضور", "علامات حضور", "علامتين حضور"];

var CLEAN_KINDS = {
  classes: { prefix: "cl", the: "الفصل" },
  families: { prefix: "fam", the: "الأسرة" },
  servants: { prefix: "sv", the: "الخادم" },
  members: { prefix: "m", the: "المخدوم" },
};

function countWhere(list, test) {
  var n = 0;
  for (var i = 0; i < list.length; i++) if (list[i] && test(list[i])) n++;
  return n;
}

// What refers to a record of each kind: a noun and a count for a record id. The accounts layer
// adds the accounts tied to a class or a servant.
function referrer(noun, coll, refers) {
  return {
    noun: noun,
    count: function (id) {
      return countWhere(state[coll], function (record) {
        return refers(record, id);
      });
    },
  };
}
function byField(field) {
  return function (record, id) {
    return refText(record[field]) === id;
  };
}
function meetingsOf(type) {
  return function (meeting, id) {
    return meeting.type === type && refText(meeting.groupId) === id;
  };
}

export var REFERRERS = {
  classes: [
    referrer(NOUN.member, "members", byField("classId")),
    referrer(NOUN.meeting, "meetings", meetingsOf(MT_CLASS)),
    referrer(NOUN.servant, "servants", byField("classId")),
  ],
  families: [
    referrer(NOUN.member, "members", byField("familyId")),
    referrer(NOUN.meeting, "meetings", meetingsOf(MT_FAMILY)),
    referrer(NOUN.servant, "servants", byField("familyId")),
  ],
  servants: [
    referrer(NOUN.cls, "classes", byField("servantId")),
    referrer(NOUN.family, "families", byField("servantId")),
    referrer(CASE_NOUN, "followups", byField("assignee")),
  ],
  members: [
    referrer(MARKED_NOUN, "meetings", function (meeting, id) {
      return hasOwn(meeting.att, id);
    }),
    referrer(CASE_NOUN, "followups", byField("memberId")),
    referrer(NOUN.donation, "donations", byField("memberId")),
  ],
};

// "12 مخدوم و3 اجتماعات وخادم": what refers to the record, or "" when nothing does.
function referencesText(kind, id) {
  var parts = [];
  (REFERRERS[kind] || []).forEach(function (referrer) {
    var n = referrer.count(id);
    if (n > 0) parts.push(countedText(n, referrer.noun));
  });
  return parts.join(" و");
}

function cleanRecord(kind, id) {
  if (!hasOwn(CLEAN_KINDS, kind)) return null;
  return firstWithId(state[kind], id);
}

function kindOfPrefix(prefix) {
  return (
    Object.keys(CLEAN_KINDS).filter(function (kind) {
      return CLEAN_KINDS[kind].prefix === prefix;
    })[0] || ""
  );
}

function archiveButtonHTML(kind, record, extraClass) {
  return (
    '<button type="button" class="btn gray' +
    (extraClass || "") +
    '" data-act="archiveRecord" data-kind="' +
    kind +
    '" data-id="' +
    esc(record.id) +
    '">' +
    (isArchived(record)
      ? "رجّعه من الأرشيف"
      : kind === "members"
        ? "أرشفة (اتخرج أو نقل)"
        : "أرشفة") +
    "</button>"
  );
}

function archivedSinceHTML(record) {
  return isArchived(record)
    ? '<div class="small muted mb8">في الأرشيف من ' +
        esc(fmtDate(archiveDay(Number(record.archivedAt)))) +
        "</div>"
    : "";
}

// The sheet of a class, family or servant ends with these for the service leader: servants and
// families are shared by every class, so only his account may change them on the server.
export function cleanUpButtonsHTML(prefix, record) {
  var kind = kindOfPrefix(prefix);
  if (!kind || !may(kind, "delete", record)) return "";
  return (
    '<div class="sep"></div>' +
    archivedSinceHTML(record) +
    '<div class="row" id="cleanUp">' +
    archiveButtonHTML(kind, record, " sm grow") +
    '<button type="button" class="btn danger-soft sm grow" data-act="deleteRecord" data-kind="' +
    kind +
    '" data-id="' +
    esc(record.id) +
    '">' +
    icon("trash") +
    "حذف</button></div>"
  );
}

// The member profile's last card: archiving for whoever may edit the member, deletion for the
// service leader.
export function memberCleanUpHTML(member) {
  return (
    '<div class="card" id="cleanUp">' +
    archivedSinceHTML(member) +
    archiveButtonHTML("members", member, " block") +
    (may("members", "delete", member)
      ? '<button class="btn danger-soft block mt8" data-act="delMember" data-id="' +
        esc(member.id) +
        '">' +
        icon("trash") +
        "حذف المخدوم</button>"
      : "") +
    "</div>"
  );
}

// Deleting a member takes the member's marks and cases with it; the question says how many first.
export function memberDeleteQuestion(id) {
  var refs = referencesText("members", id);
  return refs
    ? "المخدوم ده عليه " +
        refs +
        ". الحذف هيشيل الحضور والافتقاد (والتبرعات تفضل من غير اسمه)، والأرشفة بتحفظهم. حذف المخدوم وكل سجله؟"
    : "حذف المخدوم وكل سجله؟";
}

ACTIONS.archiveRecord = function (element) {
  var kind = element.getAttribute("data-kind");
  var record = cleanRecord(kind, element.getAttribute("data-id"));
  if (!record) return;
  var was = record.archivedAt;
  var archiving = !isArchived(record);
  if (archiving) record.archivedAt = Date.now();
  else delete record.archivedAt;
  if (!save()) {
    if (was === undefined) delete record.archivedAt;
    else record.archivedAt = was;
    return;
  }
  if (sheetElement()) closeSheet();
  toast(archiving ? "اتنقل للأرشيف" : "رجع من الأرشيف");
  render();
};

// A referrer may bring its counts up to date first (`refresh(done)`): the deletion is judged once
// every such refresh has called back.
ACTIONS.deleteRecord = function (element) {
  var kind = element.getAttribute("data-kind");
  var refreshing = (REFERRERS[kind] || []).filter(function (referrer) {
    return typeof referrer.refresh === "function";
  });
  var left = refreshing.length;
  if (!left) return deleteAfterCounts(element);
  refreshing.forEach(function (referrer) {
    referrer.refresh(function () {
      if (--left === 0) deleteAfterCounts(element);
    });
  });
};

function deleteAfterCounts(element) {
  var kind = element.getAttribute("data-kind");
  var record = cleanRecord(kind, element.getAttribute("data-id"));
  if (!record || kind === "members") return;
  var refs = referencesText(kind, record.id);
  if (refs) {
    toast("مينفعش يتحذف — عليه " + refs + ". أرشفه بدل الحذف", true);
    return;
  }
  if (!confirm("حذف " + CLEAN_KINDS[kind].the + " «" + asText(record.name) + "»؟")) return;
  var list = state[kind];
  var index = list.indexOf(record);
  removeRecord(list, record);
  if (!save()) {
    list.splice(index, 0, record);
    return;
  }
  closeSheet();
  toast("اتحذف");
  render();
}
