// Before "الكل حاضر" marks the unmarked, a device that reaches the server runs a sync, so that a
// member another device marked meanwhile is not taken for unmarked and that mark stands. It waits
// for the answer at most CATCH_UP_MS; offline, or with no answer by then, it marks at once.

import { provide } from "../record/hooks.js";
import { online } from "./server-calls.js";
import { syncNow, syncReady } from "./sync-engine.js";

var CATCH_UP_MS = 3000;

function catchUpBeforeMarking() {
  if (!syncReady() || !online()) return Promise.resolve();
  return Promise.race([
    syncNow(),
    new Promise(function (resolve) {
      setTimeout(resolve, CATCH_UP_MS);
    }),
  ]);
}

// In force from the moment this layer loads.
provide("catchUpBeforeMarking", catchUpBeforeMarking);
