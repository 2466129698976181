// How many rows a round sends: a large push goes in batches that fit what the server and a proxy
// in front of it take in one body.

import { hashedLength } from "./server-calls.js";
import { ROW_HASH } from "./sync-base.js";

// A first push of a large service is tens of megabytes: it goes in batches of at most
// PUSH_BATCH_ROWS rows and about PUSH_BATCH_CHARS characters, well inside what a server takes in
// one body (an Arabic character is two bytes of it), and the run sends the rest in the rounds after.
var PUSH_BATCH_ROWS = 2000;
var PUSH_BATCH_CHARS = 2 * 1024 * 1024;
export var PUSH_SMALL_ROWS = 200;
// A proxy in front of the server may take less than the server does (nginx's default is 1 MiB):
// a body it refuses as too large halves the batches for the rest of the page's life.
var pushLimit = { rows: PUSH_BATCH_ROWS, chars: PUSH_BATCH_CHARS };
export var TOO_LARGE = { http_413: true, body_too_large: true };
export var TOO_LARGE_TEXT = "البيانات كبيرة على السيرفر — كلّم المسؤول";
export function pushBatch(changes) {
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
export function smallerPushes(refusedRows) {
  if (refusedRows <= 1) return false;
  pushLimit = {
    rows: Math.max(1, Math.floor(refusedRows / 2)),
    chars: Math.max(1024, Math.floor(pushLimit.chars / 2)),
  };
  return true;
}
