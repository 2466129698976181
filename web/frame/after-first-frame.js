/* A start draws its first screen before anything else: the work that screen does not need (making
   every meeting's marks, the parts of screens drawn for later) waits for its first frame. */

var startWork = { settled: false, waiting: [] };

// Runs `fn` in a task after the next frame; a page that draws no frames (hidden) runs it anyway.
export function afterNextFrame(fn) {
  var ran = false;
  var run = function () {
    if (ran) return;
    ran = true;
    setTimeout(fn, 0);
  };
  requestAnimationFrame(run);
  setTimeout(run, 100);
}

// Runs `fn` in a task of its own: at once after the start's own work, else when that is done.
export function afterStart(fn) {
  if (startWork.settled) setTimeout(fn, 0);
  else startWork.waiting.push(fn);
}

export function startSettled() {
  startWork.settled = true;
  var waiting = startWork.waiting;
  startWork.waiting = [];
  waiting.forEach(function (fn) {
    setTimeout(fn, 0);
  });
}
