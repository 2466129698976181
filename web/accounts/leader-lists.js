// What the server keeps for the service's leaders beside the records, as the sync answers bring
// it: the log of deleted donations (`deletions`, entries after the cursor) and the held list
// (`held`, the whole list whenever it changed): refused new records and edits, and values that a
// later push wrote over, each entry of a kind; `heldFull` while the list has no room. Kept per
// account, shown only to a role that the table lets read them.

import { esc, fmtDate, ltrHTML, money } from "../format/format.js";
import { emptyHTML } from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, render } from "../frame/frame.js";
import { openSheet } from "../frame/sheet-and-events.js";
import { addPart, provide } from "../record/hooks.js";
import { asText, clsOf, famOf, mem, todayISO } from "../record/lookups.js";
import { COLLS, isPlainObject, save, session, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { cfg, post, rd, whileUnderWay, wr } from "./server-calls.js";
import { refusalText } from "./sessions.js";

var LEADER_KEY = "ostira_leader_v1";
var LOG_MOST = 200;
var leaderLists = rd(LEADER_KEY, null);

function ownLeaderLists() {
  var account = session ? session.accountId : "";
  if (!isPlainObject(leaderLists) || leaderLists.account !== account)
    leaderLists = { account: account, deletions: [], held: [], taken: false, full: false };
  if (!Array.isArray(leaderLists.deletions)) leaderLists.deletions = [];
  if (!Array.isArray(leaderLists.held)) leaderLists.held = [];
  return leaderLists;
}

// A leader's device that never took the lists asks for them from the beginning (`listsSince`),
// also when its cursor passed them before it could read them.
export function leaderListsWanted(body) {
  if (session && may("deletionLog", "read") && !ownLeaderLists().taken) body.listsSince = 0;
}

// The kinds of held entries this app knows how to show and take in; the server offers no other.
// A new kind needs its words here, its lines in heldDetailHTML and its step in heldTake.
var HELD_KINDS = ["new", "edit", "field"];
export function heldKindsWanted(body) {
  if (session && may("heldRecords", "read")) body.heldKinds = HELD_KINDS;
}

function heldKindOf(entry) {
  return entry.kind === undefined ? "new" : entry.kind;
}

function usableHeld(entry) {
  if (!isPlainObject(entry) || COLLS.indexOf(entry.coll) < 0 || !isPlainObject(entry.data))
    return false;
  var kind = heldKindOf(entry);
  if (HELD_KINDS.indexOf(kind) < 0) return false;
  if (kind === "field") return isPlainObject(entry.server) && Array.isArray(entry.fields);
  return entry.data.id === entry.rid;
}

// `fromStart`: the answer counted from the beginning (a first pull, a restored server, a device
// that asked with listsSince), so its entries are the whole log.
export function takeLeaderLists(ans, fromStart) {
  if (!session || !ans || !may("deletionLog", "read")) return;
  var lists = ownLeaderLists();
  var full = ans.heldFull === true;
  if (
    lists.taken &&
    !Array.isArray(ans.deletions) &&
    !Array.isArray(ans.held) &&
    full === !!lists.full
  )
    return;
  if (!lists.taken) fromStart = true;
  lists.taken = true;
  if (Array.isArray(ans.deletions)) {
    var byRev = new Map();
    (fromStart ? [] : lists.deletions).concat(ans.deletions).forEach(function (entry) {
      if (isPlainObject(entry) && Number(entry.rev) > 0) byRev.set(Number(entry.rev), entry);
    });
    lists.deletions = Array.from(byRev.values())
      .sort(function (a, b) {
        return a.rev - b.rev;
      })
      .slice(-LOG_MOST);
  }
  if (Array.isArray(ans.held)) lists.held = ans.held.filter(usableHeld);
  lists.full = ans.heldFull === true;
  wr(LEADER_KEY, lists);
}

function donationLogButton() {
  if (!(cfg && cfg.code && may("deletionLog", "read"))) return "";
  return (
    '<button class="btn-ic" data-act="donationLog" title="سجل التبرعات المحذوفة" aria-label="سجل التبرعات المحذوفة">' +
    icon("trash") +
    "</button>"
  );
}

function deletionEntryHTML(entry) {
  var day = Number(entry.at) > 0 ? fmtDate(todayISO(Number(entry.at))) : "";
  var parts = [asText(entry.type), fmtDate(asText(entry.date)), "اتحذف " + day];
  if (entry.by) parts.push("حذفه " + asText(entry.by));
  return (
    '<div class="item del-entry"><div class="row between"><div class="t grow ellip">' +
    esc(asText(entry.donor) || "فاعل خير") +
    '</div><div class="amt">' +
    esc(money(entry.amount)) +
    "</div></div>" +
    '<div class="s">' +
    (entry.no ? ltrHTML(asText(entry.no)) + " · " : "") +
    esc(parts.join(" · ")) +
    "</div></div>"
  );
}

ACTIONS.donationLog = function () {
  if (!may("deletionLog", "read")) return;
  var entries = ownLeaderLists().deletions.slice().reverse();
  openSheet(
    "التبرعات المحذوفة",
    entries.length
      ? '<div class="list" id="delLog">' + entries.map(deletionEntryHTML).join("") + "</div>"
      : emptyHTML("card", "مفيش تبرعات اتحذفت"),
  );
};

export var HELD_WORDS = {
  members: "مخدوم",
  servants: "خادم",
  families: "أسرة",
  classes: "فصل",
  meetings: "اجتماع",
  followups: "افتقاد",
  donations: "تبرع",
};

export function heldName(entry) {
  var data = entry.data;
  if (entry.coll === "donations") {
    var member = data.memberId ? mem(data.memberId) : null;
    var donor = member ? member.name : asText(data.donor) || "فاعل خير";
    return donor + " · " + money(data.amount);
  }
  if (entry.coll === "followups" || entry.coll === "meetings") {
    var who = data.memberId ? mem(data.memberId) : null;
    return (who ? who.name + " · " : "") + asText(data.reason || data.type || data.date);
  }
  return asText(data.name);
}

// Field names as the screens label them; another field shows its own name.
var HELD_FIELD_WORDS = {
  name: "الاسم",
  phone: "التليفون",
  gender: "النوع",
  birth: "تاريخ الميلاد",
  familyId: "الأسرة",
  classId: "الفصل",
  address: "العنوان",
  notes: "ملاحظات",
  date: "التاريخ",
  type: "النوع",
  amount: "المبلغ",
};

function heldValueText(name, value) {
  if (value === undefined || value === null || value === "") return "فاضي";
  if (name === "classId" && clsOf(value)) return clsOf(value).name;
  if (name === "familyId" && famOf(value)) return famOf(value).name;
  return typeof value === "object" ? JSON.stringify(value) : asText(value);
}

// The fields an entry changes: those the device named, else those in which its version differs
// from the server's.
function heldFields(entry) {
  if (Array.isArray(entry.fields))
    return entry.fields.filter(function (f) {
      return typeof f === "string" && f !== "id";
    });
  var server = isPlainObject(entry.server) ? entry.server : {};
  var names = Object.keys(Object.assign({}, server, entry.data));
  return names.filter(function (name) {
    return (
      name !== "id" &&
      name !== "att" &&
      JSON.stringify(server[name]) !== JSON.stringify(entry.data[name])
    );
  });
}

var HELD_WHY = {
  outside: "مبقاش في فصوله",
  role: "حسابه مش مسموح له بكده",
};

// What an entry is, in lines under its title.
function heldDetailHTML(entry) {
  var kind = heldKindOf(entry);
  if (kind === "new") return '<div class="s">من ' + esc(asText(entry.by)) + "</div>";
  var server = isPlainObject(entry.server) ? entry.server : {};
  var lines = heldFields(entry).map(function (name) {
    var label = HELD_FIELD_WORDS[name] || name;
    var held = heldValueText(name, entry.data[name]);
    var now = heldValueText(name, server[name]);
    return (
      '<div class="s held-field">' +
      esc(label + ": «" + held + "» — على السيرفر: «" + now + "»") +
      "</div>"
    );
  });
  var who =
    kind === "edit"
      ? "تعديل من " + asText(entry.by) + (HELD_WHY[entry.why] ? " — " + HELD_WHY[entry.why] : "")
      : "قيمة اتكتب فوقها من " + asText(entry.by);
  return '<div class="s">' + esc(who) + "</div>" + lines.join("");
}

var HELD_TAKE_WORDS = { new: "إضافة", edit: "إضافة التعديل", field: "رجّع القيمة" };

// For the leader, in administration: each held entry with who made it, to take in or drop.
function heldCard() {
  if (!may("heldRecords", "read")) return "";
  var lists = ownLeaderLists();
  var held = lists.held;
  if (!held.length && !lists.full) return "";
  return (
    '<div class="card" id="heldCard"><div class="card-h"><div class="card-t">سجلات مستنية موافقتك</div>' +
    '<span class="badge processing">' +
    esc(held.length) +
    "</span></div>" +
    '<div class="small muted">اتسجلت على أجهزة مش مسموح لها تبعتها، أو اتكتب فوقها من جهاز تاني. ضيفها لو صح.</div>' +
    heldFullHTML(lists) +
    held
      .map(function (entry, at) {
        var kind = heldKindOf(entry);
        var keys = ' data-at="' + esc(at) + '"';
        return (
          '<div class="item held" data-kind="' +
          esc(kind) +
          '"><div class="t">' +
          esc(HELD_WORDS[entry.coll] + ": " + heldEntryName(entry)) +
          "</div>" +
          heldDetailHTML(entry) +
          '<div class="row mt8">' +
          '<button class="btn sm grow" data-act="heldTake"' +
          keys +
          ">" +
          esc(HELD_TAKE_WORDS[kind]) +
          "</button>" +
          '<button class="btn gray sm grow" data-act="heldDrop"' +
          keys +
          ">رفض</button></div></div>"
        );
      })
      .join("") +
    "</div>"
  );
}

function heldFullHTML(lists) {
  if (!lists.full) return "";
  return (
    '<div class="small held-full" style="color:#9a3412">' +
    esc("القايمة مليانة: في سجلات تانية مستنية على أجهزة الخدام لحد ما تراجع اللي هنا") +
    "</div>"
  );
}

// A field entry holds only the values written over; the record's name comes from its version.
function heldEntryName(entry) {
  if (heldKindOf(entry) !== "field") return heldName(entry);
  return heldName({ coll: entry.coll, data: Object.assign({}, entry.server, entry.data) });
}

function heldEntry(el) {
  return ownLeaderLists().held[Number(el.getAttribute("data-at"))] || null;
}

function forgetHeld(entry) {
  var lists = ownLeaderLists();
  lists.held = lists.held.filter(function (other) {
    return other !== entry;
  });
  wr(LEADER_KEY, lists);
}

// Asks the server to let the entry go: by id, or, from an older server, by collection and id.
function dropHeldOnServer(entry) {
  var body = { token: cfg.token };
  if (entry.id) body.id = entry.id;
  else {
    body.coll = entry.coll;
    body.rid = entry.rid;
  }
  return post("/held/drop", body);
}

// A held new record is taken in as the leader's own new record; the server releases it once that
// version is stored. A held edit, or values written over, go onto the leader's own copy of the
// record, field by field, and the entry is let go on the server.
ACTIONS.heldTake = function (el) {
  var entry = heldEntry(el);
  if (!entry) return;
  if (heldKindOf(entry) === "new") return takeHeldRecord(entry);
  var list = Array.isArray(state[entry.coll]) ? state[entry.coll] : [];
  var rec = list.find(function (record) {
    return record && record.id === entry.rid;
  });
  if (!rec) return toast("السجل ده مش على الجهاز ده — اتمسح أو لسه موصلش", true);
  if (!may(entry.coll, "edit", rec)) return;
  heldFields(entry).forEach(function (name) {
    if (name in entry.data) rec[name] = JSON.parse(JSON.stringify(entry.data[name]));
    else delete rec[name];
  });
  if (!save([rec])) return;
  whileUnderWay("heldTake", function () {
    return dropHeldOnServer(entry).then(
      function (ans) {
        if (!ans || ans.ok !== true) return toast(refusalText(ans, "تعذر التنفيذ"), true);
        forgetHeld(entry);
        toast("اتعدل — هيتبعت مع المزامنة");
        render();
      },
      function () {
        toast("اتعدل على الجهاز، بس لسه في القايمة — شيله منها وانت متصل", true);
        render();
      },
    );
  });
};

function takeHeldRecord(entry) {
  if (!may(entry.coll, "create", entry.data)) return;
  var list = state[entry.coll];
  var exists = list.some(function (record) {
    return record && record.id === entry.rid;
  });
  if (!exists) list.push(JSON.parse(JSON.stringify(entry.data)));
  if (!save()) return;
  forgetHeld(entry);
  toast("اتضاف — هيتبعت مع المزامنة");
  render();
}

ACTIONS.heldDrop = function (el) {
  var entry = heldEntry(el);
  if (!entry || !may("heldRecords", "drop")) return;
  if (!confirm("رفض «" + heldEntryName(entry) + "»؟ هيتشال من القايمة ومش هيتبعت.")) return;
  whileUnderWay("heldDrop", function () {
    return dropHeldOnServer(entry).then(
      function (ans) {
        if (!ans || ans.ok !== true) return toast(refusalText(ans, "تعذر التنفيذ"), true);
        forgetHeld(entry);
        toast("اترفض");
        render();
      },
      function () {
        toast("تعذر الاتصال بالسيرفر", true);
      },
    );
  });
};

// On the leader's home screen while records wait: a banner that leads to them.
function heldBannerHTML() {
  var lists = may("heldRecords", "read") ? ownLeaderLists() : null;
  var count = lists ? lists.held.length : 0;
  if (!count && !(lists && lists.full)) return "";
  return (
    '<button class="card held-banner" data-act="go" data-screen="servants" style="display:block;width:100%;text-align:right;background:#fff7ed;border:1px solid #fed7aa;color:#9a3412">' +
    '<div class="b">' +
    esc("في " + count + " سجل مستني موافقتك" + (lists.full ? " — والقايمة مليانة" : "")) +
    "</div>" +
    '<div class="small">' +
    esc("اتسجلت على أجهزة مش مسموح لها تبعتها — اضغط هنا تراجعها") +
    "</div></button>"
  );
}

export function attachLeaderLists() {
  provide("donationLogButtonHTML", donationLogButton);
  addPart("screen:servants", function (html) {
    return html + heldCard();
  });
  addPart("screen:home", function (html) {
    return heldBannerHTML() + html;
  });
}
