// The long poll: one request that the server answers as soon as there is news for this device.

import { recordLoaded } from "../record/record.js";
import { online } from "./server-calls.js";
import { engine, startRun, syncReady } from "./sync-engine.js";

// How long a request waits for news, and how much longer its answer may take to start.
export var LIVE_WAIT_S = 25;
export var LIVE_SLACK_MS = 10000;
// A wait that comes back empty this soon (a server that would not wait) is tried again only
// after LIVE_RETRY_MS, so that it never turns into a loop of requests.
export var LIVE_QUICK_MS = 2000;
export var LIVE_RETRY_MS = 10000;

// Keeps one request open that the server answers as soon as a change this account sees is made
// on another device, while the page is visible and online and the server offers it.
export function listenSoon(gap) {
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
