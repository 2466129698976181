// When a run starts after the device's own saves: one scheduled run, moved on by each save.

import { engine, syncNow, syncReady } from "./sync-engine.js";

// With a server that hands changes on at once (it grants `waits`), a device keeps at most one
// request in flight: a save goes out in the task after it when none is (the saves of one action
// go together; a request that waits for news gives way), and the saves made while one is are
// gathered and go out as one when its answer arrives (the run asked for during a run follows it
// at once), so a burst costs at most one request per round trip. With an older server, whose
// changes arrive by the 45 s timer anyway, a save goes out OLD_PUSH_DELAY_MS after the last.
var OLD_PUSH_DELAY_MS = 2500;

// Called by the save hook after every save.
export function scheduleAfterSave() {
  if (!syncReady()) return;
  if (engine.ownSave && engine.waits > 0) return;
  if (!engine.waits) return schedule(OLD_PUSH_DELAY_MS);
  if (engine.busy) engine.again = true;
  else schedule(0);
}

export function schedule(ms) {
  if (!syncReady()) return;
  if (engine.timer) clearTimeout(engine.timer);
  engine.timer = setTimeout(function () {
    engine.timer = null;
    syncNow();
  }, ms);
}
