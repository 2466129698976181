// A session the server ended (a changed PIN, a device signed out, a stopped account): the device
// says why and opens the login screen for that account, its unsent work kept for the next login.
// And the work of accounts that can no longer log in, which the next account of the service on
// this device brings to the server instead of leaving it in the stash.

import { toast } from "../format/toast-and-icons.js";
import { route } from "../frame/frame.js";
import {
  SKEY,
  defaultState,
  isPlainObject,
  recordLoaded,
  save,
  session,
  setSession,
  setState,
  state,
} from "../record/record.js";
import { configuredCode, redrawLogin, sentCode, st } from "./login-screens.js";
import { cfg, isAdminNow, online, post, saveBase, saveCfg, setBase, wr } from "./server-calls.js";
import { STASH_KEY, logoutAll, readStash, restoreStash, stashUnsent } from "./sessions.js";
import { forgetAdminLists } from "./shared-data.js";
import { serviceDetails } from "./shared-service.js";
import { engine, isSheetOpen, syncReady } from "./sync-engine.js";
import { forgetPinCheck } from "./sync-round.js";
import { schedule } from "./sync-schedule.js";

var SESSION_ENDED_TEXT = {
  pin_changed: "الرقم السري اتغير — ادخل تاني",
  revoked: "الجهاز ده اتشال من الحسابات",
  stopped: "الحساب ده اتوقف",
};
// An older server names no reason.
var SESSION_ENDED_GENERAL = "الدخول على الجهاز ده انتهى — ادخل تاني";

export var RELOGIN_TEXT = "ادخل تاني وانت متصل عشان المزامنة ترجع — شغلك محفوظ على الجهاز";

// The login screen of the session's account, for the online login that an expired token asks for;
// the record stays, since the same account comes back.
export function askOnlineLogin() {
  if (!session) return;
  var accountId = session.accountId;
  logoutAll();
  st.accId = accountId;
  redrawLogin();
}

// Why an answer ends the session, or "" when it does not (an expired token keeps the session:
// offline work goes on, and one online login brings syncing back).
function sessionEndReason(answer) {
  if (!answer) return "";
  if (answer.error === "pin_changed") return "pin_changed";
  if (answer.error !== "bad_token") return "";
  return answer.reason === "revoked" || answer.reason === "stopped" ? answer.reason : "general";
}

// Called with the answer that ended the token, which the engine has already dropped. While a
// sheet is open, its typing is not cut off: the end comes when it closes.
export function endSession(answer) {
  var reason = sessionEndReason(answer);
  if (!reason || !session) return;
  engine.endedSession = { reason: reason, accountId: session.accountId };
  setTimeout(endSessionWhenFree, 0);
}

export function endSessionWhenFree() {
  var ended = engine.endedSession;
  if (!ended || isSheetOpen()) return;
  engine.endedSession = null;
  if (!session || session.accountId !== ended.accountId) return;
  var accountId = ended.accountId;
  // A lost or stolen device keeps nothing of the service: what it had not sent waits in the stash
  // for the account's next login, and the shared records go. Its PIN check goes too, so only an
  // online login opens the account again.
  if (ended.reason === "revoked" || ended.reason === "stopped") {
    forgetPinCheck(accountId);
    // A record that could not be read is left as it is: nothing of it can be kept aside.
    if (recordLoaded && stashUnsent(accountId) === true) dropSharedRecords();
  }
  setSession(null);
  try {
    sessionStorage.removeItem(SKEY);
  } catch (e) {
    // storage may be blocked; the session is gone from memory either way
  }
  forgetAdminLists();
  var text = SESSION_ENDED_TEXT[ended.reason] || SESSION_ENDED_GENERAL;
  st.mode = "list";
  st.accId = accountId;
  st.pin = "";
  st.err = text;
  route("home");
  toast(text, true);
}

// The service's shared records leave the device; its details and settings stay with it.
function dropSharedRecords() {
  var service = serviceDetails();
  setState(defaultState());
  state.church = service.church;
  state.settings = service.settings;
  setBase({});
  saveBase();
  if (cfg) {
    cfg.cursor = 0;
    saveCfg();
  }
  save();
}

// After a run that reached the server: the stashed work of every other account of this service is
// offered to it once per session (again after a failed call). The server says whether that account can
// still log in (its work waits for it), whether this account is tied to the same servant record
// (the work becomes this account's own, sent with its next run), or which rows it held for the
// leaders under the stopped account's name.
var strandedTried = {};
var strandedSession = "";
var strandedAllOffered = false;
var strandedUnderWay = false;

export function sendStranded() {
  if (strandedUnderWay || !syncReady() || !online() || !recordLoaded) return Promise.resolve();
  var current = session.accountId + ":" + session.at;
  if (strandedSession !== current) {
    strandedSession = current;
    strandedTried = {};
    strandedAllOffered = false;
  }
  // Every owner was offered in this session: the stash is not read again at each run.
  if (strandedAllOffered) return Promise.resolve();
  var stash = readStash();
  var code = sentCode(configuredCode());
  var owners = Object.keys(stash).filter(function (id) {
    var entry = stash[id];
    return (
      id !== session.accountId &&
      !strandedTried[id] &&
      isPlainObject(entry) &&
      Array.isArray(entry.rows) &&
      entry.rows.length > 0 &&
      (!entry.code || sentCode(entry.code) === code)
    );
  });
  if (!owners.length) {
    strandedAllOffered = true;
    return Promise.resolve();
  }
  strandedUnderWay = true;
  var accountId = session.accountId;
  var next = function (i) {
    if (i >= owners.length || !session || session.accountId !== accountId) return;
    var owner = owners[i];
    strandedTried[owner] = true;
    return offerStranded(owner).then(function () {
      return next(i + 1);
    });
  };
  return Promise.resolve(next(0)).then(
    function () {
      strandedUnderWay = false;
    },
    function () {
      strandedUnderWay = false;
    },
  );
}

function offerStranded(owner) {
  var entry = readStash()[owner];
  var token = cfg.token;
  return post("/stranded", { token: token, account: owner, changes: entry.rows }).then(
    function (answer) {
      if (!answer || answer.ok !== true || !cfg || cfg.token !== token) return;
      if (answer.active) return; // he logs in again here and sends it himself
      if (answer.same) {
        if (restoreStash(owner)) schedule(0);
        return;
      }
      var done = {};
      var taken = function (list) {
        (Array.isArray(list) ? list : []).forEach(function (row) {
          if (row) done[row.coll + "\u0000" + row.rid] = 1;
        });
      };
      taken(answer.held);
      taken(answer.dropped);
      var stash = readStash();
      var now = stash[owner];
      if (!isPlainObject(now) || !Array.isArray(now.rows)) return;
      var left = now.rows.filter(function (row) {
        return !(row && done[row.coll + "\u0000" + row.rid]);
      });
      if (left.length) stash[owner] = { code: now.code, rows: left, at: now.at };
      else delete stash[owner];
      wr(STASH_KEY, stash);
      var held = Array.isArray(answer.held) ? answer.held.length : 0;
      if (held) {
        toast("في " + held + " تعديل ماتبعتش من حساب اتوقف — اتبعت لأمين الخدمة يراجعه", false);
        if (isAdminNow()) schedule(0); // the held list comes with the next answer
      }
    },
    function () {
      // tried again after the next login or page start
      delete strandedTried[owner];
    },
  );
}
