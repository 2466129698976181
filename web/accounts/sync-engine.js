// A sync base entry is the hash of a record as last exchanged with the server, or a marker.

import { esc } from "../format/format.js";
import { toast, toastTimer } from "../format/toast-and-icons.js";
import { render } from "../frame/frame.js";
import {
  COLLS,
  isPlainObject,
  recordLoaded,
  save,
  saveSession,
  session,
  state,
} from "../record/record.js";
import { baseTouchedSet, plainBaseMap, watchBase } from "../record/store-base.js";
import { store, storeCatchUp } from "../record/store.js";
import { keepExchanged, keepFirstCopy, keepSent, withChangedFields } from "./changed-fields.js";
import { takeServerTime } from "./device-clock.js";
import { RELOGIN_TEXT, endSession, endSessionWhenFree, sendStranded } from "./ended-sessions.js";
import {
  keptRefusals,
  keptRowsWait,
  letGoHeld,
  notedRefusals,
  tellRefusals,
  withoutKept,
} from "./held-rows.js";
import { heldKindsWanted, leaderListsWanted, takeLeaderLists } from "./leader-lists.js";
import { addMeetingParts, meetingPartsSent } from "./meeting-marks.js";
import {
  base,
  cfg,
  devId,
  devLabel,
  hashOf,
  hashedLength,
  off,
  online,
  post,
  saveBase,
  saveCfg,
  saveOff,
  setBase,
} from "./server-calls.js";
import { RESTORE_BASE, releaseRestored, restorePending, settleRestored } from "./shared-restore.js";
import {
  RECEIPT_BLOCK,
  applyService,
  localReceiptNext,
  markServiceSent,
  receiptsRunningLow,
  serviceToSend,
  takeReceiptBlock,
} from "./shared-service.js";

export var BASE_DELETED = "#"; // the deletion is known on both sides
var BASE_UNCERTAIN = "?"; // sent without an answer; it matches no hash, so the record goes again
export var BASE_RESTORED = "kept"; // put back from the stash; it matches no hash, so the record goes again

// One run at a time; `timer` is the single scheduled run. `listening` is the open request that
// waits for news (listen), `wanted` counts runs waiting for it to end, `again` says a run was
// asked for while one was under way, `waits` is how long the server lets a request wait (0: it
// does not, and the timers do the work), `firstUnsent` when the oldest save not yet pushed was
// made, `drawLater` that pulled changes wait for the typing to end to be drawn.
export var engine = {
  busy: false,
  timer: null,
  listening: null,
  listenTimer: null,
  wanted: 0,
  again: false,
  waits: 0,
  firstUnsent: 0,
  ownSave: false,
  drawLater: false,
  // The answer that ended the session, while an open sheet holds its end back.
  endedSession: null,
};
var syncWarned = false;

// With a server that hands changes on at once, a save goes out PUSH_DELAY_MS after the last save
// of a burst, and never later than PUSH_CEILING_MS after its first. With an older server, whose
// changes arrive by the 45 s timer anyway, it goes out OLD_PUSH_DELAY_MS after the last.
var PUSH_DELAY_MS = 800;
var PUSH_CEILING_MS = 3000;
var OLD_PUSH_DELAY_MS = 2500;
// How long a request waits for news, and how much longer its answer may take to start.
var LIVE_WAIT_S = 25;
var LIVE_SLACK_MS = 10000;
// A wait that comes back empty this soon (a server that would not wait) is tried again only
// after LIVE_RETRY_MS, so that it never turns into a loop of requests.
var LIVE_QUICK_MS = 2000;
var LIVE_RETRY_MS = 10000;

// The maps of the base are watched by the store (only changed entries are written, and collect
// looks again only at the records whose entries changed).
export function syncBase(coll) {
  if (!base || typeof base !== "object") setBase({});
  var m = base[coll];
  if (!m || typeof m !== "object") m = base[coll] = {};
  watchBase(base);
  return base[coll];
}

// Beside the record hashes, the base keeps each meeting's marks as last exchanged, so that a push
// names the members whose marks this device set, changed or removed since then, and the server
// changes only those; and the service's details as last exchanged.
var MARKS_BASE = "_marks";
export var SERVICE_BASE = "_service";

export function marksBase() {
  if (!base || typeof base !== "object") setBase({});
  if (!isPlainObject(base[MARKS_BASE])) base[MARKS_BASE] = {};
  watchBase(base);
  return base[MARKS_BASE];
}

function marksOf(meeting) {
  return isPlainObject(meeting && meeting.att) ? meeting.att : {};
}

// Members whose marks differ between two mark maps.
function touchedMarks(before, now) {
  var touched = [];
  var id;
  for (id in now) if (before[id] !== now[id]) touched.push(id);
  for (id in before) if (!(id in now)) touched.push(id);
  return touched;
}

function copyMarks(marks) {
  return Object.assign({}, marks);
}

// A row carries the hash of its record and a meeting row its marks as sent under symbols, which
// stay out of the request body (and cost less than hidden properties).
export var ROW_HASH = Symbol("hash");
var SENT_MARKS = Symbol("sentMarks");

// A meeting row names the marks it changes: all of them for a meeting new to the server; none for
// one exchanged before the device kept marks, which the server then merges without dropping any.
function addTouchedMarks(row, known) {
  var now = marksOf(row.data);
  var before = marksBase()[row.rid];
  if (isPlainObject(before)) row.marks = touchedMarks(before, now);
  else if (known[row.rid] === undefined || known[row.rid] === BASE_DELETED)
    row.marks = Object.keys(now);
  row[SENT_MARKS] = copyMarks(now);
}

// What collect saw at its last call, so that a call looks again only at the records that changed
// since: added, removed or replaced in a list (found by comparing references), changed in place
// (named by the store when it saved them) or whose base entry changed. Hashes are kept per record
// object until the store reports it changed.
var collected = { base: null, maps: {}, lists: {}, refs: {}, index: {}, open: {} };
var hashes = new WeakMap();

export function cachedHash(rec) {
  var h = hashes.get(rec);
  if (h === undefined) {
    h = hashOf(rec);
    hashes.set(rec, h);
  }
  return h;
}

function collectable(rec) {
  return !!(rec && typeof rec === "object" && rec.id);
}

function listIndex(list) {
  var at = new Map();
  for (var i = 0; i < list.length; i++) {
    if (!collectable(list[i])) continue;
    var key = String(list[i].id);
    var where = at.get(key);
    if (where) where.push(i);
    else at.set(key, [i]);
  }
  return at;
}

function indexAppended(index, list, from, open) {
  for (var i = from; i < list.length; i++) {
    if (!collectable(list[i])) continue;
    var key = String(list[i].id);
    var where = index.get(key);
    if (where) where.push(i);
    else index.set(key, [i]);
    open.add(key);
  }
}

// Ids to look at again in one collection since the last call; everything on a new base or map.
function idsToLook(coll, list, known, open) {
  var touchedIds = baseTouchedSet(coll);
  var refs = collected.refs[coll];
  var fresh = collected.base !== base || collected.maps[coll] !== known || !refs;
  // How much of the list is as it was: all of it (same), or all of it with records added at the
  // end (appended, as pulled rows are).
  var sameList = !fresh && collected.lists[coll] === list;
  var kept = 0;
  if (sameList)
    while (kept < refs.length && kept < list.length && list[kept] === refs[kept]) kept++;
  var same = sameList && kept === refs.length && kept === list.length;
  var appended = sameList && !same && kept === refs.length;
  if (appended) indexAppended(collected.index[coll], list, kept, open);
  else if (!same) collected.index[coll] = listIndex(list);
  if (fresh) {
    collected.index[coll].forEach(function (where, id) {
      open.add(id);
    });
    Object.keys(plainBaseMap(known)).forEach(function (id) {
      open.add(id);
    });
  } else if (!same && !appended) {
    var now = new Set(list);
    var before = new Set(refs);
    refs.forEach(function (rec) {
      if (!now.has(rec) && collectable(rec)) open.add(String(rec.id));
    });
    list.forEach(function (rec) {
      if (!before.has(rec) && collectable(rec)) open.add(String(rec.id));
    });
  }
  touchedIds.forEach(function (id) {
    open.add(String(id));
  });
  touchedIds.clear();
  collected.maps[coll] = known;
  collected.lists[coll] = list;
  if (!same) collected.refs[coll] = list.slice();
}

// Records the store saw changed since the last look lose their hashes and are looked at again.
function takeTouched() {
  storeCatchUp();
  store.touched.forEach(function (coll, rec) {
    hashes.delete(rec);
    if (collectable(rec)) openIds(coll).add(String(rec.id));
  });
  store.touched.clear();
}

// The rows still to send: every record whose hash differs from its base entry, and a deletion
// for every base entry without a record (collect keeps its long-standing name). Each meeting row
// names the marks it changes.
export function collect() {
  var rows = rowsToSend();
  withTouchedMarks(rows);
  return rows;
}

// The marks are named only for the rows that go out in a round: a first push of a large service
// collects every record in each of its rounds. Defaults and merge pointers go with them.
export function withTouchedMarks(rows) {
  var known = null;
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].coll !== "meetings") continue;
    if (!rows[i].del) {
      if (!known) known = syncBase("meetings");
      addTouchedMarks(rows[i], known);
    }
    addMeetingParts(rows[i]);
  }
  return rows;
}

export function rowsToSend() {
  takeTouched();
  var rows = [];
  for (var c = 0; c < COLLS.length; c++) {
    var coll = COLLS[c];
    var list = Array.isArray(state[coll]) ? state[coll] : [];
    var known = syncBase(coll);
    var open = openIds(coll);
    idsToLook(coll, list, known, open);
    var index = collected.index[coll];
    var changed = [];
    var deleted = [];
    open.forEach(function (id) {
      var where = index.get(id);
      var due = false;
      if (where) {
        for (var w = 0; w < where.length; w++) {
          var rec = list[where[w]];
          var h = cachedHash(rec);
          if (known[id] === h) continue;
          var row = { coll: coll, rid: rec.id, data: rec };
          row[ROW_HASH] = h;
          changed.push([where[w], row]);
          due = true;
        }
      } else if (known[id] !== undefined && known[id] !== BASE_DELETED) {
        deleted.push({ coll: coll, rid: id, del: 1 });
        due = true;
      }
      if (!due) open.delete(id);
    });
    changed.sort(function (a, b) {
      return a[0] - b[0];
    });
    for (var k = 0; k < changed.length; k++) rows.push(changed[k][1]);
    Array.prototype.push.apply(rows, deleted);
  }
  collected.base = base;
  return rows;
}

// Hashes every record once after start, in slices of a few milliseconds between other work, so
// that the first sync run of the page finds them ready; a round that comes while they are under
// way waits for them rather than hashing the rest in one go. Each slice first takes what the store
// saw changed (its first write after the move from local storage names every record), so that
// the hashes made stay valid. The slices after the first follow each other as messages, which a
// page in the background does not hold back as it does timers.
var HASH_SLICE_MS = 8;
export var preparing = null; // settles once the hashing after start is done
export function prepareCollect() {
  var c = 0;
  var i = 0;
  var done = null;
  var slice = function () {
    takeTouched();
    var until = performance.now() + HASH_SLICE_MS;
    while (c < COLLS.length) {
      var list = Array.isArray(state[COLLS[c]]) ? state[COLLS[c]] : [];
      if (i >= list.length) {
        c++;
        i = 0;
        continue;
      }
      if (collectable(list[i])) {
        cachedHash(list[i]);
        keepFirstCopy(COLLS[c], list[i]);
      }
      i++;
      if (performance.now() > until) return false;
    }
    return true;
  };
  var step = function () {
    var finished = true;
    try {
      finished = slice();
    } finally {
      // A slice that fails ends the hashing: collect hashes what is left.
      if (finished) {
        preparing = null;
        if (done) done();
      }
    }
    if (finished) return;
    if (!preparing)
      preparing = new Promise(function (resolve) {
        done = resolve;
      });
    nextTask(step);
  };
  setTimeout(step, 0);
}

function nextTask(fn) {
  var channel = new MessageChannel();
  channel.port1.onmessage = function () {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(0);
}

function openIds(coll) {
  if (!collected.open[coll]) collected.open[coll] = new Set();
  return collected.open[coll];
}

// The maps of the base by collection, looked up once for a batch of rows.
function baseMaps() {
  var maps = Object.create(null);
  return function (coll) {
    return maps[coll] || (maps[coll] = coll === MARKS_BASE ? marksBase() : syncBase(coll));
  };
}

export function markPushed(changes) {
  if (!changes.length) return; // nothing to record, and the base is large
  var known = baseMaps();
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    known(row.coll)[row.rid] = row.del ? BASE_DELETED : row[ROW_HASH];
    if (row.coll !== "meetings") continue;
    if (row.del) delete known(MARKS_BASE)[row.rid];
    else known(MARKS_BASE)[row.rid] = row[SENT_MARKS];
  }
  saveBase();
}

// Positions of the records of one list by id, built once per batch of pulled rows.
function indexById(list) {
  var at = new Map();
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    if (!rec || rec.id === undefined || rec.id === null) continue;
    var key = String(rec.id);
    var where = at.get(key);
    if (where) where.push(i);
    else at.set(key, [i]);
  }
  return at;
}

var FEW_ROWS = 16;
function positionsOf(list, rid) {
  var at = [];
  for (var i = 0; i < list.length; i++) {
    var rec = list[i];
    if (rec && rec.id !== undefined && rec.id !== null && String(rec.id) === rid) at.push(i);
  }
  return at;
}

// `undo` names records whose local change the server refused: its version replaces them even
// over unsent edits. `kept` names refused records the server could not hold: they stay as they
// are: no deletion of them is taken.
export function applyRemote(rows, undo, kept) {
  if (!Array.isArray(rows) || !rows.length) return 0;
  var count = 0;
  var donationsTouched = false;
  var index = Object.create(null);
  var removed = Object.create(null);
  var gone = {};
  var maps = baseMaps();
  // A few rows (the everyday round) find their records without an index of the whole list.
  var few = rows.length <= FEW_ROWS;
  for (var r = 0; r < rows.length; r++) {
    var row = rows[r];
    if (!row || COLLS.indexOf(row.coll) < 0) continue;
    var coll = row.coll;
    if (!Array.isArray(state[coll])) state[coll] = [];
    var list = state[coll];
    var rid = String(row.rid);
    if (!few && !index[coll]) index[coll] = indexById(list);
    var where = few ? positionsOf(list, rid) : index[coll].get(rid);
    var pos = where && where.length ? where[0] : -1;
    var known = maps(coll);
    settleRestored(coll, rid);
    if (row.del) {
      if (kept && kept[coll + "\n" + rid]) continue;
      if (pos >= 0) {
        // Removed at the end of the batch, so the positions held in the index stay valid.
        list[pos] = gone;
        where.shift();
        removed[coll] = true;
        count++;
      }
      known[rid] = BASE_DELETED;
      if (coll === "meetings") delete maps(MARKS_BASE)[rid];
      continue;
    }
    var data = row.data;
    if (!data || typeof data !== "object" || Array.isArray(data)) continue;
    var remoteHash = cachedHash(data);
    if (pos < 0) {
      list.push(data);
      if (where) where.push(list.length - 1);
      else if (!few) index[coll].set(rid, [list.length - 1]);
      known[rid] = remoteHash;
      if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
      count++;
      if (coll === "donations") donationsTouched = true;
      continue;
    }
    var localHash = hashOf(list[pos]);
    if (localHash === remoteHash) {
      known[rid] = remoteHash;
      if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
      continue;
    }
    // Unsent local edits win and go out next round, unless the server refused them.
    if (known[rid] !== localHash && !(undo && undo[coll + "\n" + rid])) continue;
    list[pos] = data;
    known[rid] = remoteHash;
    if (coll === "meetings") maps(MARKS_BASE)[rid] = pulledMarks(data);
    count++;
    if (coll === "donations") donationsTouched = true;
  }
  for (var name in removed) {
    var kept = state[name];
    var w = 0;
    for (var k = 0; k < kept.length; k++) if (kept[k] !== gone) kept[w++] = kept[k];
    kept.length = w;
  }
  if (donationsTouched) bumpReceipt();
  saveBase();
  return count;
}

function refusedKeys(named) {
  var keys = Object.create(null);
  named.forEach(function (row) {
    if (row && row.coll && row.rid && row.held !== false) keys[row.coll + "\n" + row.rid] = 1;
  });
  return keys;
}

// What the user is told of refused rows: changes undone, or records kept on this device only.
function refusedText(named, rows) {
  var back = Object.create(null);
  (Array.isArray(rows) ? rows : []).forEach(function (row) {
    if (row) back[row.coll + "\n" + row.rid] = 1;
  });
  var kept = named.some(function (row) {
    return row && !back[row.coll + "\n" + row.rid];
  });
  return kept
    ? "اتسجل على الجهاز بس — مش مسموح يتبعت"
    : "في تعديل مش مسموح بيه واترجع زي ما على السيرفر";
}

// The device's own counter goes above the numbers its donations carry, as the server's does:
// a number more than a million above their count was never given out, and counting it could
// carry the counter past the numbers that += 1 still moves on.
export function bumpReceipt() {
  var top = 0;
  var list = Array.isArray(state.donations) ? state.donations : [];
  var bound = list.length + 1000000;
  for (var i = 0; i < list.length; i++) {
    var d = list[i];
    if (!d) continue;
    var m = /R-(\d+)/.exec(String(d.no === undefined || d.no === null ? "" : d.no));
    if (!m) continue;
    var n = parseInt(m[1], 10);
    if (n > top && n <= bound) top = n;
  }
  if (!state.seq || typeof state.seq !== "object") state.seq = { receipt: 1 };
  var next =
    typeof state.seq.receipt === "number" && isFinite(state.seq.receipt) ? state.seq.receipt : 1;
  if (top + 1 > next) state.seq.receipt = top + 1;
}

// Answers that end a device's token: refused, stopped or left (bad_token), unused too long
// (token_expired: one online login brings it back, offline login goes on), or the account's PIN
// changed on another device (pin_changed).
var TOKEN_ENDED = { bad_token: 1, token_expired: 1, pin_changed: 1 };

export function forgetPinCheck(accountId) {
  if (off && off[accountId]) {
    delete off[accountId];
    saveOff();
  }
}

export function syncReady() {
  return !!(cfg && cfg.token && session);
}

// A run belongs to the account it started for; an answer that comes back after the
// session ended or passed to another account is dropped untouched.
function runStillCurrent(run) {
  return !!(
    session &&
    session.accountId === run.owner &&
    cfg &&
    cfg.owner === run.cfgOwner &&
    cfg.token
  );
}

function syncFailText(e) {
  if (e && typeof e === "object" && e.message) return String(e.message);
  return String(e || "server");
}

export function syncNow(opts) {
  opts = opts || {};
  if (!syncReady()) return Promise.resolve({ ok: false, error: "not_set" });
  if (!recordLoaded) return Promise.resolve({ ok: false, error: "not_loaded" });
  if (!online()) {
    stopListening();
    status();
    return Promise.resolve({ ok: false, error: "offline" });
  }
  // A run asked for while a request waits for news takes the wait's place.
  if (engine.listening) {
    var open = engine.listening;
    engine.wanted++;
    stopListening();
    return open.done.then(function () {
      engine.wanted--;
      return syncNow(opts);
    });
  }
  if (engine.busy) {
    engine.again = true;
    return Promise.resolve({ ok: false, error: "busy" });
  }
  return startRun(opts, false);
}

// A run, or with `live` a request that waits for news; one that finds changes to send turns
// into a run at once, and one whose answer brings news turns into a run from there.
function startRun(opts, live) {
  var run = {
    owner: session.accountId,
    cfgOwner: cfg.owner,
    pushed: 0,
    got: 0,
    rejected: 0,
    rounds: 0,
    live: live,
    wasLive: live,
    holdsBusy: false,
    stop: live ? new AbortController() : null,
    started: Date.now(),
  };
  if (!live) holdBusy(run);
  var rounds;
  try {
    rounds = syncRound(run);
  } catch (e) {
    rounds = Promise.reject(e); // never leave the engine marked busy
  }
  var done = rounds.then(
    function () {
      endRun(run);
      if (run.got > 0) {
        saveOwn();
        drawPulled();
        // Changes now arrive at any moment: the word of them never hides another that is showing,
        // such as the one confirming the user's own action.
        if (!toastTimer) toast("تم تحديث البيانات من الخادم ✓");
      }
      status();
      sendStranded();
      if (engine.again) {
        engine.again = false;
        schedule(0);
      } else {
        var quick = run.waited && !run.got && Date.now() - run.started < LIVE_QUICK_MS;
        listenSoon(quick ? LIVE_RETRY_MS : 0);
      }
      return { ok: true, pushed: run.pushed, got: run.got, rejected: run.rejected };
    },
    function (e) {
      endRun(run);
      engine.again = false;
      if (e && e.quiet) return { ok: false, error: "stopped" };
      if (e && e.stale) {
        status();
        schedule(0); // catch up for whoever owns the device now
        return { ok: false, error: "stale" };
      }
      // Rounds before the failure keep their effects: their records are stored with the cursor
      // and base that already count them as received.
      if (run.got > 0) {
        saveOwn();
        drawPulled();
      }
      var text = syncFailText(e);
      if (cfg) {
        cfg.lastErr = text;
        saveCfg();
      }
      status();
      if (e && e.badToken && !isSheetOpen()) render(); // the chip goes with the token
      if (e && e.tooLarge) toast(TOO_LARGE_TEXT, true);
      else if (opts.report) toast("تعذر الاتصال بالسيرفر — البيانات محفوظة على الجهاز", true);
      // A wait that failed (a lost connection, a server restarting) is tried again before the
      // 45 s timer comes, at a spread-out moment so that many devices do not all come at once.
      if (run.wasLive && !(e && e.badToken)) listenSoon(LIVE_RETRY_MS * (1 + Math.random()));
      return { ok: false, error: text };
    },
  );
  if (run.live) engine.listening = { run: run, done: done };
  return done;
}

function holdBusy(run) {
  if (run.holdsBusy) return;
  run.holdsBusy = true;
  engine.busy = true;
  status();
}

export function endRun(run) {
  if (run.holdsBusy) engine.busy = false;
  if (engine.listening && engine.listening.run === run) engine.listening = null;
}

// A waiting request that has something to send, or that brought news, becomes an ordinary run.
function becomeRun(run) {
  if (!run.live) return;
  run.live = false;
  if (engine.listening && engine.listening.run === run) engine.listening = null;
  holdBusy(run);
}

// Keeps one request open that the server answers as soon as a change this account sees is made
// on another device, while the page is visible and online and the server offers it.
function listenSoon(gap) {
  if (engine.listenTimer) clearTimeout(engine.listenTimer);
  engine.listenTimer = null;
  var go = function () {
    engine.listenTimer = null;
    if (mayListen()) startRun({}, true);
  };
  if (gap) engine.listenTimer = setTimeout(go, gap);
  else Promise.resolve().then(go);
}

function mayListen() {
  return !!(
    engine.waits > 0 &&
    !engine.busy &&
    !engine.listening &&
    !engine.wanted &&
    !engine.timer &&
    syncReady() &&
    recordLoaded &&
    online() &&
    pageVisible()
  );
}

function pageVisible() {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

export function stopListening() {
  var open = engine.listening;
  if (!open) return;
  engine.listening = null;
  open.run.aborted = true;
  open.run.stop.abort();
}

// The engine's own save of pulled records schedules no push: they came from the server, and
// the next waiting request collects anything else first.
function saveOwn() {
  engine.ownSave = true;
  try {
    // Pulled rows add, replace or remove records and never change one in place.
    save([]);
  } finally {
    engine.ownSave = false;
  }
}

// Called by the save hook after every save.
export function scheduleAfterSave() {
  if (!syncReady()) return;
  if (engine.ownSave && engine.waits > 0) return;
  if (!engine.waits) return schedule(OLD_PUSH_DELAY_MS);
  var now = Date.now();
  if (!engine.firstUnsent) engine.firstUnsent = now;
  schedule(Math.max(0, Math.min(PUSH_DELAY_MS, engine.firstUnsent + PUSH_CEILING_MS - now)));
}

// Pulled changes are drawn at once, unless something is being typed (an open sheet or a focused
// field); then when the typing ends.
function drawPulled() {
  if (isTyping()) {
    engine.drawLater = true;
    return;
  }
  engine.drawLater = false;
  render();
}

export function drawIfWaiting() {
  if (engine.endedSession) endSessionWhenFree();
  if (engine.drawLater && !isTyping()) drawPulled();
}

function isTyping() {
  if (isSheetOpen()) return true;
  var el = document.activeElement;
  if (!el || el === document.body) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || !!el.isContentEditable;
}

export function syncRound(run) {
  if (preparing)
    return preparing.then(function () {
      if (run.aborted) throw { quiet: true };
      if (!runStillCurrent(run)) throw { stale: true };
      return syncRound(run);
    });
  run.rounds++;
  var waiting = keptRowsWait(withDeletionsAllowed(rowsToSend(), run), run);
  var changes = withChangedFields(withTouchedMarks(pushBatch(waiting)));
  // Rows left for the next round: the run goes on while they shrink (a row the server will not
  // take keeps coming back, and must not keep the run going).
  var left = waiting.length - changes.length;
  var moreToPush = left > 0 && left < (run.leftToPush === undefined ? Infinity : run.leftToPush);
  run.leftToPush = left;
  engine.firstUnsent = 0;
  var body = {
    token: cfg.token,
    deviceId: cfg.deviceId || devId(),
    label: devLabel(),
    cursor: Number(cfg.cursor) || 0,
    // The database the cursor counts in: a server restored from a backup has a new one and
    // starts such a device from the beginning.
    epoch: cfg.epoch || undefined,
    changes: changes,
  };
  if (run.rounds === 1) leaderListsWanted(body);
  heldKindsWanted(body);
  var service = run.rounds === 1 ? serviceToSend() : null;
  if (service) body.service = service;
  if (run.rounds === 1 && receiptsRunningLow())
    body.receipts = { above: localReceiptNext(), count: RECEIPT_BLOCK };
  if (changes.length || service || body.receipts) becomeRun(run);
  var sent;
  if (run.live) {
    body.wait = Math.min(LIVE_WAIT_S, engine.waits);
    run.waited = true;
    sent = post("/sync", body, { headMs: body.wait * 1000 + LIVE_SLACK_MS, stop: run.stop.signal });
  } else if (changes.length > PUSH_SMALL_ROWS) {
    sent = bodyInSlices(body).then(function (bytes) {
      if (!runStillCurrent(run)) throw { stale: true };
      return post("/sync", body, { bytes: bytes });
    });
  } else {
    sent = post("/sync", body);
  }
  var cursorBefore = body.cursor;
  return sent.then(hashedPulled).then(
    function (ans) {
      if (run.aborted) throw { quiet: true };
      becomeRun(run);
      if (!runStillCurrent(run)) throw { stale: true };
      if (ans && TOO_LARGE[ans.error] && changes.length) {
        // The round changed nothing on the server: it goes again, smaller, at once.
        if (!smallerPushes(changes.length)) throw { message: TOO_LARGE_TEXT, tooLarge: true };
        run.leftToPush = undefined;
        return syncRound(run);
      }
      if (!ans || ans.ok !== true) {
        var fail = { message: (ans && ans.error) || "server" };
        if (ans && TOKEN_ENDED[ans.error]) {
          cfg.token = "";
          if (cfg.tokens && session) delete cfg.tokens[session.accountId];
          // Only a changed PIN makes the stored check of the old one worthless.
          if (ans.error === "pin_changed" && session) forgetPinCheck(session.accountId);
          saveCfg();
          fail.badToken = true;
          endSession(ans);
        }
        throw fail;
      }
      // A server restored from a backup has a new epoch and answers from the beginning. What it
      // holds is older than what the device knew: with the base emptied, the device's records
      // (and their marks and the service's details) all go out again and nothing is sent as
      // deleted, so nothing the backup lacks is lost. A restore of the device's own that waits
      // for its full pull keeps waiting.
      var restored =
        typeof ans.epoch === "string" && !!ans.epoch && !!cfg.epoch && ans.epoch !== cfg.epoch;
      if (restored) {
        var pending = restorePending();
        setBase({});
        if (pending) base[RESTORE_BASE] = pending;
        saveBase();
      }
      var named = Array.isArray(ans.refused) ? ans.refused : null;
      var kept = keptRefusals(named, changes);
      markPushed(withoutKept(changes, kept));
      meetingPartsSent(changes, ans);
      keepSent(changes, named);
      if (service) markServiceSent(service);
      if (ans.receipts) takeReceiptBlock(ans.receipts);
      run.pushed += changes.length;
      var refused = Number(ans.rejected) || 0;
      var undo = named ? refusedKeys(named) : null;
      if (refused) {
        run.rejected += refused;
        // A server that holds refused rows for the leaders says which and why.
        if (notedRefusals(named).length) tellRefusals(named);
        else if (!syncWarned) {
          syncWarned = true;
          // A newer server names them: edits go back to its version, refused creations stay here.
          var told = named
            ? refusedText(named, ans.changes)
            : "في سجلات قديمة مش مسموح بيها — اتخطت";
          setTimeout(function () {
            toast(told, true);
          }, 400);
        }
      }
      var gotBefore = run.got;
      run.got += applyRemote(Array.isArray(ans.changes) ? ans.changes : [], undo, kept);
      run.got += letGoHeld(named, ans.changes);
      keepExchanged(ans.changes);
      if (ans.service) run.got += applyService(ans.service);

      takeLeaderLists(ans, !body.cursor || restored);
      if (ans.church && ans.church.code) cfg.code = ans.church.code;
      if (ans.account && session) {
        session.name = ans.account.name;
        session.role = ans.account.role;
        // The stage too: what the screens offer a stage leader follows it.
        if (typeof ans.account.stage === "string") session.stage = ans.account.stage;
        session.classes = Array.isArray(ans.account.classes) ? ans.account.classes.slice() : [];
        saveSession();
      }
      if (ans.rev) cfg.cursor = ans.rev;
      if (typeof ans.epoch === "string" && ans.epoch) cfg.epoch = ans.epoch;
      cfg.lastSync = Date.now();
      cfg.lastErr = "";
      takeServerTime(ans.now);
      saveCfg();
      engine.waits = Number(ans.waits) > 0 ? Number(ans.waits) : 0;
      // The records a round brought are stored with the base and cursor that count them as
      // received, not only at the end of the run: a page closed between rounds loses none.
      if (run.got > gotBefore) saveOwn();
      // Rounds go on while the server says more is waiting and the cursor moves (a server that
      // repeats itself ends the run); after a restore, one more round sends what the emptied base
      // no longer shows as sent.
      var moved = !!ans.rev && ans.rev !== cursorBefore;
      if (restored && !run.resent) {
        run.resent = true;
        return syncRound(run);
      }
      if ((ans.more === true && moved) || moreToPush) return syncRound(run);
      if (ans.more !== true) releaseRestored();
      return run;
    },
    function (e) {
      if (run.aborted) throw { quiet: true };
      if (!runStillCurrent(run)) throw { stale: true };
      markUncertain(changes);
      throw e;
    },
  );
}

// A push that would delete much of the service asks first: a wiped or damaged record would
// otherwise empty every device. Declined, the round sends no deletions and the next one asks again.
var MANY_DELETIONS = 50;
var LARGE_SHARE = 0.1;
function withDeletionsAllowed(changes, run) {
  var deletions = changes.filter(function (row) {
    return row.del;
  }).length;
  if (deletions < 10 || run.deletions === "allowed") return changes;
  if (run.deletions === "declined") return withoutDeletions(changes);
  var known = 0;
  COLLS.forEach(function (coll) {
    var entries = syncBase(coll);
    for (var rid in entries) if (entries[rid] !== BASE_DELETED) known++;
  });
  if (deletions < MANY_DELETIONS && deletions <= LARGE_SHARE * known) return changes;
  var question =
    "المزامنة هتمسح " + deletions + " سجل من البيانات المشتركة على كل الأجهزة. تكمل المسح؟";
  // One answer holds for the whole run, whose rounds may carry the rows in several batches.
  run.deletions = confirm(question) ? "allowed" : "declined";
  return run.deletions === "allowed" ? changes : withoutDeletions(changes);
}

function withoutDeletions(changes) {
  return changes.filter(function (row) {
    return !row.del;
  });
}

// A first push of a large service is tens of megabytes: it goes in batches of at most
// PUSH_BATCH_ROWS rows and about PUSH_BATCH_CHARS characters, well inside what a server takes in
// one body (an Arabic character is two bytes of it), and the run sends the rest in the rounds after.
var PUSH_BATCH_ROWS = 2000;
var PUSH_BATCH_CHARS = 2 * 1024 * 1024;
var PUSH_SMALL_ROWS = 200;
// A proxy in front of the server may take less than the server does (nginx's default is 1 MiB):
// a body it refuses as too large halves the batches for the rest of the page's life.
var pushLimit = { rows: PUSH_BATCH_ROWS, chars: PUSH_BATCH_CHARS };
var TOO_LARGE = { http_413: true, body_too_large: true };
var TOO_LARGE_TEXT = "البيانات كبيرة على السيرفر — كلّم المسؤول";
function pushBatch(changes) {
  if (
    changes.length <= Math.min(PUSH_SMALL_ROWS, pushLimit.rows) &&
    pushLimit.chars >= PUSH_BATCH_CHARS
  )
    return changes;
  var chars = 0;
  for (var i = 0; i < changes.length && i < pushLimit.rows; i++) {
    var row = changes[i];
    // The record's text length comes with its hash: the body is not written twice.
    chars += row.del ? 40 : hashedLength(row[ROW_HASH]) + 60;
    if (chars > pushLimit.chars && i > 0) return changes.slice(0, i);
  }
  return changes.slice(0, i);
}

// Halves the batches below the one refused; false once a single row was refused.
function smallerPushes(refusedRows) {
  if (refusedRows <= 1) return false;
  pushLimit = {
    rows: Math.max(1, Math.floor(refusedRows / 2)),
    chars: Math.max(1024, Math.floor(pushLimit.chars / 2)),
  };
  return true;
}

// The records of a large answer are hashed, and its meetings' marks copied for the base, a few at
// a time before the answer is taken in (they are the answer's own objects until then).
var MANY_PULLED = 100;
var marksCopies = new WeakMap();

// A pulled meeting's marks as the base keeps them: a copy, made beforehand or now.
function pulledMarks(data) {
  var copy = marksCopies.get(data);
  if (copy === undefined) return copyMarks(marksOf(data));
  marksCopies.delete(data);
  return copy;
}
export function hashedPulled(ans) {
  var rows = ans && Array.isArray(ans.changes) ? ans.changes : [];
  if (rows.length <= MANY_PULLED) return ans;
  return inSlices(rows.length, function (i) {
    var data = rows[i] && rows[i].data;
    if (!data || typeof data !== "object" || Array.isArray(data)) return;
    cachedHash(data);
    if (rows[i].coll === "meetings") marksCopies.set(data, copyMarks(marksOf(data)));
  }).then(function () {
    return ans;
  });
}

// A large push's request body, the same bytes as the whole body written at once, written and
// encoded a few rows at a time between other work (a record changed meanwhile goes out as it is
// then, and again in the next round, as its hash in the row is the one collected).
export function bodyInSlices(body) {
  var rows = body.changes;
  var whole = JSON.stringify(Object.assign({}, body, { changes: [] }));
  // No value before the changes is anything but a number or a string, in which a quote is escaped.
  var at = whole.indexOf('"changes":[]') + '"changes":['.length;
  var encoder = new TextEncoder();
  var parts = [encoder.encode(whole.slice(0, at))];
  var texts = [];
  return inSlices(
    rows.length,
    function (i) {
      texts.push(JSON.stringify(rows[i]));
    },
    function (first) {
      parts.push(encoder.encode((first ? "" : ",") + texts.join(",")));
      texts = [];
    },
  ).then(function () {
    parts.push(encoder.encode(whole.slice(at)));
    return joinedBytes(parts);
  });
}

export function joinedBytes(parts) {
  var size = 0;
  for (var i = 0; i < parts.length; i++) size += parts[i].length;
  var out = new Uint8Array(size);
  for (var k = 0, at = 0; k < parts.length; k++) {
    out.set(parts[k], at);
    at += parts[k].length;
  }
  return out;
}

// Calls `each` for 0 … count-1 in slices of a few milliseconds, the first at once and each next
// one as its own task, and `sliceDone(first)` after each slice; settles when all are done.
export function inSlices(count, each, sliceDone) {
  var i = 0;
  return new Promise(function (resolve, reject) {
    var step = function () {
      try {
        var first = i === 0;
        var until = performance.now() + HASH_SLICE_MS;
        do each(i++);
        while (i < count && performance.now() <= until);
        if (sliceDone) sliceDone(first);
        if (i < count) nextTask(step);
        else resolve();
      } catch (e) {
        reject(e);
      }
    };
    if (count > 0) step();
    else resolve();
  });
}

// A round without an answer may still have reached the server. A record the base does not show
// as sent gets an entry that matches no hash: it still goes out again, and if it is deleted
// before that, the deletion goes out too instead of the server's copy coming back.
function markUncertain(changes) {
  var marked = false;
  for (var i = 0; i < changes.length; i++) {
    var row = changes[i];
    if (row.del) continue;
    var known = syncBase(row.coll);
    if (known[row.rid] !== undefined && known[row.rid] !== BASE_DELETED) continue;
    known[row.rid] = BASE_UNCERTAIN;
    marked = true;
  }
  if (marked) saveBase();
}

export function schedule(ms) {
  if (!syncReady()) return;
  if (engine.timer) clearTimeout(engine.timer);
  engine.timer = setTimeout(function () {
    engine.timer = null;
    syncNow();
  }, ms);
}

export function isSheetOpen() {
  var root = document.getElementById("sheetRoot");
  return !!(root && root.innerHTML.trim());
}

export function ago(time) {
  time = Number(time) || 0;
  if (!time) return "لسه";
  var d = Math.round((Date.now() - time) / 1000);
  if (d < 60) return "دلوقتي";
  if (d < 3600) return "من " + Math.round(d / 60) + " دقيقة";
  if (d < 86400) return "من " + Math.round(d / 3600) + " ساعة";
  return "من " + Math.round(d / 86400) + " يوم";
}

export function statusHTML() {
  // An expired token: the work goes on here, and one online login brings syncing back.
  if (session && cfg && !cfg.token)
    return (
      '<span class="badge">محتاج دخول</span> <span class="small muted">' +
      esc(RELOGIN_TEXT) +
      '</span> <button class="btn sm ghost" data-act="syncRelogin">ادخل تاني</button>'
    );
  if (!syncReady()) return '<span class="badge">مش متصل</span>';
  if (engine.busy) return '<span class="badge processing">بيزامن…</span>';
  if (!online())
    return '<span class="badge">أوفلاين</span> <span class="small muted">هيترفع لما النت يرجع</span>';
  if (cfg.lastErr)
    return '<span class="badge" style="background:#fdecec;color:#b42318">مشكلة في الاتصال</span>';
  return (
    '<span class="badge ready">متصل</span> <span class="small muted">آخر مزامنة ' +
    esc(ago(cfg.lastSync)) +
    "</span>"
  );
}

export function status() {
  var line = document.getElementById("syncStatusLine");
  if (line) line.innerHTML = statusHTML();
}
