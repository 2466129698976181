// One round of a run: a request to /sync with what to send, and what its answer changes here.

import { toast } from "../format/toast-and-icons.js";
import { COLLS, saveSession, session } from "../record/record.js";
import { keepExchanged, keepSent, withChangedFields } from "./changed-fields.js";
import { takeServerTime } from "./device-clock.js";
import { endSession } from "./ended-sessions.js";
import {
  keptRefusals,
  keptRowsWait,
  letGoHeld,
  notedRefusals,
  tellRefusals,
  withoutKept,
} from "./held-rows.js";
import { heldKindsWanted, leaderListsWanted, takeLeaderLists } from "./leader-lists.js";
import { meetingPartsSent } from "./meeting-marks.js";
import {
  base,
  cfg,
  devId,
  devLabel,
  off,
  post,
  saveBase,
  saveCfg,
  saveOff,
  setBase,
} from "./server-calls.js";
import { RESTORE_BASE, releaseRestored, restorePending } from "./shared-restore.js";
import {
  RECEIPT_BLOCK,
  applyService,
  localReceiptNext,
  markServiceSent,
  receiptsRunningLow,
  serviceToSend,
  takeReceiptBlock,
} from "./shared-service.js";
import { applyRemote, hashedPulled } from "./sync-apply.js";
import { BASE_DELETED, markPushed, markUncertain, syncBase } from "./sync-base.js";
import { preparing, rowsToSend, withTouchedMarks } from "./sync-collect.js";
import { becomeRun, engine, saveOwn } from "./sync-engine.js";
import { LIVE_SLACK_MS, LIVE_WAIT_S } from "./sync-listen.js";
import {
  PUSH_SMALL_ROWS,
  TOO_LARGE,
  TOO_LARGE_TEXT,
  pushBatch,
  smallerPushes,
} from "./sync-push-batches.js";
import { bodyInSlices } from "./sync-slices.js";

// Refusals that the server does not hold for the leaders are told once a page.
var syncWarned = false;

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
