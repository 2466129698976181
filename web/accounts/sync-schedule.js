// When a run starts after the device's own saves.

import { engine, syncNow, syncReady } from "./sync-engine.js";

// With a server that hands changes on at once (it grants `waits`), a device keeps at most one
// request in flight: a save goes out at once when none is, and the saves made while one is are
// gathered and go out as one when its answer arrives, so a burst costs at most one request per
// round trip. With an older server, whose changes arrive by the 45 s timer anyway, a save goes out
// OLD_PUSH_DELAY_MS after the last of a burst.
var OLD_PUSH_DELAY_MS = 2500;

// Called by the save hook after every save.
export function scheduleAfterSave() {
  if (!syncReady()) return;
  if (engine.ownSave && engine.waits > 0) return;
  if (!engine.waits) return schedule(OLD_PUSH_DELAY_MS);
  sendSoon();
}

// Sends once the task that saved is over, so that the saves of one action go together. A request
// that waits for news gives way (syncNow ends it); a run under way takes the saves in a round of
// its own when its answer arrives; a run already asked for collects them itself.
export function sendSoon() {
  if (engine.busy) {
    engine.gathered = true;
    return;
  }
  if (engine.sendQueued || engine.wanted) return;
  engine.sendQueued = true;
  Promise.resolve().then(function () {
    engine.sendQueued = false;
    if (engine.busy) {
      engine.gathered = true;
      return;
    }
    // The run now does what a scheduled one would have.
    if (engine.timer) clearTimeout(engine.timer);
    engine.timer = null;
    syncNow();
  });
}

export function schedule(ms) {
  if (!syncReady()) return;
  if (engine.timer) clearTimeout(engine.timer);
  engine.timer = setTimeout(function () {
    engine.timer = null;
    syncNow();
  }, ms);
}
