// When a run starts after the device's own saves: one scheduled run, moved on by each save.

import { engine, syncNow, syncReady } from "./sync-engine.js";

// With a server that hands changes on at once, a save goes out PUSH_DELAY_MS after the last save
// of a burst, and never later than PUSH_CEILING_MS after its first. With an older server, whose
// changes arrive by the 45 s timer anyway, it goes out OLD_PUSH_DELAY_MS after the last.
var PUSH_DELAY_MS = 800;
var PUSH_CEILING_MS = 3000;
var OLD_PUSH_DELAY_MS = 2500;

// Called by the save hook after every save.
export function scheduleAfterSave() {
  if (!syncReady()) return;
  if (engine.ownSave && engine.waits > 0) return;
  if (!engine.waits) return schedule(OLD_PUSH_DELAY_MS);
  var now = Date.now();
  if (!engine.firstUnsent) engine.firstUnsent = now;
  schedule(Math.max(0, Math.min(PUSH_DELAY_MS, engine.firstUnsent + PUSH_CEILING_MS - now)));
}

export function schedule(ms) {
  if (!syncReady()) return;
  if (engine.timer) clearTimeout(engine.timer);
  engine.timer = setTimeout(function () {
    engine.timer = null;
    syncNow();
  }, ms);
}
