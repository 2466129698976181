// What a device does with its rows that the server refused and says it held for the leaders (each
// refused entry with `why` and `held`; an older server says neither, and its refusals keep their
// old handling). A held row that the account can no longer see leaves the device, since the
// leaders have it now; one that it still sees goes back to the server's version. A row the server
// could not hold (its list full, or the record too large) stays on the device as it is, safe from
// the deletions of the same answer; one turned away for a full list goes out again at the next
// run that is not a wait for news.
var HELD_RETRY_KEY = "ostira_held_retry_v1";

function refusalKey(coll, rid) {
  return coll + "\n" + rid;
}

function notedRefusals(named) {
  return (Array.isArray(named) ? named : []).filter(function (row) {
    return row && COLLS.indexOf(row.coll) >= 0 && row.rid && typeof row.held === "boolean";
  });
}

// Keys of the refused rows the server did not hold: they stay on the device as they are.
function keptRefusals(named) {
  var keys = null;
  notedRefusals(named).forEach(function (row) {
    if (row.held) return;
    keys = keys || Object.create(null);
    keys[refusalKey(row.coll, String(row.rid))] = 1;
  });
  if (keys) retryWhenRoom(named);
  return keys;
}

function answeredVersions(rows) {
  var back = Object.create(null);
  (Array.isArray(rows) ? rows : []).forEach(function (row) {
    if (row && row.data) back[refusalKey(row.coll, String(row.rid))] = 1;
  });
  return back;
}

// The held rows that the answer brings no version of: outside the account's reach, they leave
// the device. Yields how many records went.
function letGoHeld(named, rows) {
  var back = answeredVersions(rows);
  var gone = 0;
  notedRefusals(named).forEach(function (row) {
    var rid = String(row.rid);
    if (!row.held || back[refusalKey(row.coll, rid)]) return;
    var list = Array.isArray(state[row.coll]) ? state[row.coll] : [];
    var kept = list.filter(function (rec) {
      return !(rec && String(rec.id) === rid);
    });
    if (kept.length === list.length) return;
    state[row.coll] = kept;
    var known = syncBase(row.coll);
    // Gone from both sides as far as this device goes: no deletion of it is sent.
    if (known[rid] !== undefined) known[rid] = BASE_DELETED;
    if (row.coll === "meetings") delete marksBase()[rid];
    forgetExchanged(row.coll, rid);
    gone++;
  });
  if (gone) saveBase();
  return gone;
}

// What the user is told, in one sentence: the first record by name, why, and how many more.
var REFUSAL_REASONS = {
  outside: "لأنه مبقاش في فصولك",
  role: "لأن حسابك مش مسموح له بكده",
  full: "لأن قايمة المراجعة عند الأمين مليانة",
  large: "لأنه أكبر من إنه يتبعت للأمين",
};

function refusedRecordName(row) {
  var rid = String(row.rid);
  var list = Array.isArray(state[row.coll]) ? state[row.coll] : [];
  var rec = list.find(function (r) {
    return r && String(r.id) === rid;
  });
  var name = rec ? heldName({ coll: row.coll, data: rec }) : "";
  return "ال" + HELD_WORDS[row.coll] + (name ? " «" + name + "»" : "");
}

function refusalSentence(named) {
  var noted = notedRefusals(named);
  if (!noted.length) return null;
  var first = noted[0];
  var what = refusedRecordName(first);
  var edit = first.kind === "edit";
  var reason = REFUSAL_REASONS[first.why] || REFUSAL_REASONS.role;
  var text = first.held
    ? (edit ? "تعديلك على " + what : what) + " اتبعت للأمين يراجعه، " + reason
    : (edit ? "تعديلك على " + what : what) + " فضل على الجهاز بس، " + reason;
  if (noted.length > 1) text += " (ومعاه " + (noted.length - 1) + " كمان)";
  return text;
}

// Each refusal is told once per page life; a row sent again and refused the same way is not.
var toldRefusals = new Set();
function tellRefusals(named) {
  var fresh = notedRefusals(named).filter(function (row) {
    var key = refusalKey(row.coll, String(row.rid)) + "\n" + row.why + "\n" + row.held;
    if (toldRefusals.has(key)) return false;
    toldRefusals.add(key);
    return true;
  });
  if (!fresh.length) return true;
  var text = refusalSentence(fresh);
  setTimeout(function () {
    toast(text, true);
  }, 400);
  return true;
}

function heldRetries() {
  var kept = rd(HELD_RETRY_KEY, null);
  return isPlainObject(kept) && kept.owner === (session && session.accountId) ? kept : null;
}

function retryWhenRoom(named) {
  var kept = heldRetries() || { owner: session ? session.accountId : "", rows: [] };
  notedRefusals(named).forEach(function (row) {
    var key = refusalKey(row.coll, String(row.rid));
    if (row.held || row.why !== "full" || kept.rows.indexOf(key) >= 0) return;
    kept.rows.push(key);
  });
  wr(HELD_RETRY_KEY, kept);
}

// At the start of a run: the rows turned away for a full list go out again.
function armHeldRetries() {
  var kept = heldRetries();
  if (!kept || !kept.rows.length) return;
  kept.rows.forEach(function (key) {
    var at = key.indexOf("\n");
    var known = syncBase(key.slice(0, at));
    var rid = key.slice(at + 1);
    if (known[rid] !== BASE_DELETED) known[rid] = BASE_UNCERTAIN;
  });
  wr(HELD_RETRY_KEY, null);
}
