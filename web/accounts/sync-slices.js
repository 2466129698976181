// Long work done a few milliseconds at a time, each slice as its own task, so that the page stays
// responsive while a large service is hashed or a large push is written.

// How long one slice runs.
export var HASH_SLICE_MS = 8;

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

export function nextTask(fn) {
  var channel = new MessageChannel();
  channel.port1.onmessage = function () {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(0);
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
