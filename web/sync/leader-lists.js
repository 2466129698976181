// What the server keeps for the service's leaders beside the records, as the sync answers bring
// it: the log of deleted donations (`deletions`, entries after the cursor) and the new records
// the role table refused (`held`, the whole list whenever it changed). Kept per account, shown only
// to a role that the table lets read them.
var LEADER_KEY = "ostira_leader_v1";
var LOG_MOST = 200;
var leaderLists = rd(LEADER_KEY, null);

function ownLeaderLists() {
  var account = session ? session.accountId : "";
  if (!isPlainObject(leaderLists) || leaderLists.account !== account)
    leaderLists = { account: account, deletions: [], held: [], taken: false };
  if (!Array.isArray(leaderLists.deletions)) leaderLists.deletions = [];
  if (!Array.isArray(leaderLists.held)) leaderLists.held = [];
  return leaderLists;
}

// A leader's device that never took the lists asks for them from the beginning (`listsSince`),
// also when its cursor passed them before it could read them.
function leaderListsWanted(body) {
  if (session && may("deletionLog", "read") && !ownLeaderLists().taken) body.listsSince = 0;
}

// `fromStart`: the answer counted from the beginning (a first pull, a restored server, a device
// that asked with listsSince), so its entries are the whole log.
function takeLeaderLists(ans, fromStart) {
  if (!session || !ans || !may("deletionLog", "read")) return;
  var lists = ownLeaderLists();
  if (lists.taken && !Array.isArray(ans.deletions) && !Array.isArray(ans.held)) return;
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
  if (Array.isArray(ans.held))
    lists.held = ans.held.filter(function (entry) {
      return (
        isPlainObject(entry) &&
        COLLS.indexOf(entry.coll) >= 0 &&
        isPlainObject(entry.data) &&
        entry.data.id === entry.rid
      );
    });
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

var HELD_WORDS = {
  members: "مخدوم",
  servants: "خادم",
  families: "أسرة",
  classes: "فصل",
  meetings: "اجتماع",
  followups: "افتقاد",
  donations: "تبرع",
};

function heldName(entry) {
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

// For the leader, in administration: each held record with who made it, to add as his own or drop.
function heldCard() {
  if (!may("heldRecords", "read")) return "";
  var held = ownLeaderLists().held;
  if (!held.length) return "";
  return (
    '<div class="card" id="heldCard"><div class="card-h"><div class="card-t">سجلات مستنية موافقتك</div>' +
    '<span class="badge processing">' +
    esc(held.length) +
    "</span></div>" +
    '<div class="small muted">اتسجلت على أجهزة مش مسموح لها تبعتها. ضيفها لو صح.</div>' +
    held
      .map(function (entry) {
        var keys = ' data-coll="' + esc(entry.coll) + '" data-id="' + esc(entry.rid) + '"';
        return (
          '<div class="item held"><div class="t">' +
          esc(HELD_WORDS[entry.coll] + ": " + heldName(entry)) +
          '</div><div class="s">من ' +
          esc(asText(entry.by)) +
          '</div><div class="row mt8">' +
          '<button class="btn sm grow" data-act="heldTake"' +
          keys +
          ">إضافة</button>" +
          '<button class="btn gray sm grow" data-act="heldDrop"' +
          keys +
          ">رفض</button></div></div>"
        );
      })
      .join("") +
    "</div>"
  );
}

function heldEntry(el) {
  var coll = el.getAttribute("data-coll");
  var rid = el.getAttribute("data-id");
  return ownLeaderLists().held.find(function (entry) {
    return entry.coll === coll && entry.rid === rid;
  });
}

function forgetHeld(entry) {
  var lists = ownLeaderLists();
  lists.held = lists.held.filter(function (other) {
    return other !== entry;
  });
  wr(LEADER_KEY, lists);
}

// Taken in as the leader's own new record; the server releases it once that version is stored.
ACTIONS.heldTake = function (el) {
  var entry = heldEntry(el);
  if (!entry || !may(entry.coll, "create", entry.data)) return;
  var list = state[entry.coll];
  var exists = list.some(function (record) {
    return record && record.id === entry.rid;
  });
  if (!exists) list.push(JSON.parse(JSON.stringify(entry.data)));
  if (!save()) return;
  forgetHeld(entry);
  toast("اتضاف — هيتبعت مع المزامنة");
  render();
};

ACTIONS.heldDrop = function (el) {
  var entry = heldEntry(el);
  if (!entry || !may("heldRecords", "drop")) return;
  if (!confirm("رفض «" + heldName(entry) + "»؟ هيتشال من القايمة ومش هيتبعت.")) return;
  whileUnderWay("heldDrop", function () {
    return post("/held/drop", { token: cfg.token, coll: entry.coll, rid: entry.rid }).then(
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
  var count = may("heldRecords", "read") ? ownLeaderLists().held.length : 0;
  if (!count) return "";
  return (
    '<button class="card held-banner" data-act="go" data-screen="servants" style="display:block;width:100%;text-align:right;background:#fff7ed;border:1px solid #fed7aa;color:#9a3412">' +
    '<div class="b">' +
    esc("في " + count + " سجل مستني موافقتك") +
    "</div>" +
    '<div class="small">' +
    esc("اتسجلت على أجهزة مش مسموح لها تبعتها — اضغط هنا تراجعها") +
    "</div></button>"
  );
}

function attachLeaderLists() {
  donationLogButtonHTML = donationLogButton;
  wrapScreen("servants", function (html) {
    return html + heldCard();
  });
  wrapScreen("home", function (html) {
    return heldBannerHTML() + html;
  });
}
