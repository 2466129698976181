// The sync engine's runs: one at a time, each a series of rounds until nothing is left to send
// or pull, and what the page shows and draws when a run ends.

import { toast, toastTimer } from "../format/toast-and-icons.js";
import { render } from "../frame/frame.js";
import { recordLoaded, save, session } from "../record/record.js";
import { endSessionWhenFree, sendStranded } from "./ended-sessions.js";
import { cfg, online, saveCfg } from "./server-calls.js";
import { LIVE_QUICK_MS, LIVE_RETRY_MS, listenSoon, stopListening } from "./sync-listen.js";
import { TOO_LARGE_TEXT } from "./sync-push-batches.js";
import { syncRound } from "./sync-round.js";
import { schedule } from "./sync-schedule.js";
import { status } from "./sync-status.js";

// One run at a time; `timer` is the single scheduled run. `listening` is the open request that
// waits for news (listen), `wanted` counts runs waiting for it to end, `again` says a run was
// asked for while one was under way, `waits` is how long the server lets a request wait (0: it
// does not, and the timers do the work), `drawLater` that pulled changes wait for the typing to
// end to be drawn.
export var engine = {
  busy: false,
  timer: null,
  listening: null,
  listenTimer: null,
  wanted: 0,
  again: false,
  waits: 0,
  ownSave: false,
  drawLater: false,
  // The answer that ended the session, while an open sheet holds its end back.
  endedSession: null,
};

export function syncReady() {
  return !!(cfg && cfg.token && session);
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
export function startRun(opts, live) {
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
export function becomeRun(run) {
  if (!run.live) return;
  run.live = false;
  if (engine.listening && engine.listening.run === run) engine.listening = null;
  holdBusy(run);
}

// The engine's own save of pulled records schedules no push: they came from the server, and
// the next waiting request collects anything else first.
export function saveOwn() {
  engine.ownSave = true;
  try {
    // Pulled rows add, replace or remove records and never change one in place.
    save([]);
  } finally {
    engine.ownSave = false;
  }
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

export function isSheetOpen() {
  var root = document.getElementById("sheetRoot");
  return !!(root && root.innerHTML.trim());
}
