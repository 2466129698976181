// Long lists: a drawing holds the rows that fill the window (at most 60) and a marker, and the
// remaining rows follow in slices between tasks, so that a screen of 2,000 rows shows within a
// frame. The figures are worked out with the drawing; only the row markup of later slices is
// written later. Each drawing restarts the slices; a marker left by an earlier drawing is off the
// page and ends them. Rows sit in blocks of 50 that the browser skips while off screen: blocks
// rather than single rows keep the per-frame bookkeeping small, and small blocks keep the repaint
// of a mark small.

import { afterStart } from "./after-first-frame.js";

var FIRST_ROWS = 60;
var SLICE_ROWS = 200;
var BLOCK_ROWS = 50;
// The least height of the header and a page head, above a screen's first card.
export var SCREEN_TOP = 120;
var slices = { token: 0, items: null, rowOf: null, rowHeight: 0, next: 0, plain: false, timer: 0 };

// `above`, where given: the least height in pixels of what the page shows above the first row
// (header included), so that only the rows the window has room for below it come first.
export function slicedRows(items, rowOf, rowHeight, above) {
  if (items.length <= FIRST_ROWS) return viewportRows(items, rowOf, rowHeight, above);
  var first = Math.min(FIRST_ROWS, windowRows(rowHeight, above));
  startSlices(items, rowOf, rowHeight, first, false);
  return blocksHTML(0, first) + moreMarkerHTML();
}

// The rows that fill the window, and two more; one more when what sits above them is known.
function windowRows(rowHeight, above) {
  var room = Math.max(0, (window.innerHeight || 800) - (above || 0));
  return Math.ceil(room / rowHeight) + (above ? 1 : 2);
}

// A shorter list: the rows that fill the window come with the drawing and the others, plain rows
// as well (so their text is on the page like any other), in the next task.
export function viewportRows(items, rowOf, rowHeight, above) {
  var first = windowRows(rowHeight, above);
  if (items.length <= first) return items.map(rowOf).join("");
  startSlices(items, rowOf, rowHeight, first, true);
  var html = "";
  for (var i = 0; i < first; i++) html += rowOf(items[i], i);
  return html + moreMarkerHTML();
}

function startSlices(items, rowOf, rowHeight, first, plain) {
  slices.token++;
  slices.items = items;
  slices.rowOf = rowOf;
  slices.rowHeight = rowHeight;
  slices.next = first;
  slices.plain = plain;
  if (!slices.timer)
    slices.timer = setTimeout(function () {
      appendSlice();
    }, 0);
}

function moreMarkerHTML() {
  return '<i class="rows-more" hidden data-token="' + slices.token + '"></i>';
}

function blocksHTML(start, end) {
  var html = "";
  for (var from = start; from < end; from += BLOCK_ROWS) {
    var to = Math.min(from + BLOCK_ROWS, end);
    html +=
      '<div class="rows-chunk" style="contain-intrinsic-size:auto ' +
      (to - from) * slices.rowHeight +
      'px">';
    for (var i = from; i < to; i++) html += slices.rowOf(slices.items[i], i);
    html += "</div>";
  }
  return html;
}

function appendSlice() {
  slices.timer = 0;
  var marker =
    slices.items && document.querySelector('.rows-more[data-token="' + slices.token + '"]');
  if (!marker) {
    slices.items = null;
    return;
  }
  var end = Math.min(slices.next + SLICE_ROWS, slices.items.length);
  var html = "";
  if (slices.plain)
    for (var i = slices.next; i < end; i++) html += slices.rowOf(slices.items[i], i);
  else html = blocksHTML(slices.next, end);
  marker.insertAdjacentHTML("beforebegin", html);
  slices.next = end;
  if (end < slices.items.length) {
    slices.timer = setTimeout(function () {
      appendSlice();
    }, 0);
    return;
  }
  marker.remove();
  slices.items = null;
}

// A card of one row per record, below the first screen: with many rows it is drawn in the task
// after the screen change (in a box of about its height), with few at once.
var FEW_CARD_ROWS = 12;
export function belowWhenLong(rows, rowHeight, draw) {
  return rows > FEW_CARD_ROWS ? drawnLaterHTML(draw, rows * rowHeight) : draw();
}

// Markup below a list begun after listToken() gave `token`: when rows of that list follow in
// later tasks it is out of the window as well, and is drawn after them (in a box of `height`
// pixels until then).
export function listToken() {
  return slices.token;
}
export function belowListHTML(token, height, draw) {
  return slices.token !== token ? drawnLaterHTML(draw, height) : draw();
}

// Markup that starts at least `above` pixels down the page: below the window it is drawn in the
// task after the screen change, like the rows of a list that does not fit.
export function belowWindowHTML(above, height, draw) {
  return above >= (window.innerHeight || 800) ? drawnLaterHTML(draw, height) : draw();
}

// Charts cost more to lay out than the rest of a screen: a drawing leaves a box of the chart's
// height, and the chart is drawn into it in the next task, after the screen has shown.
var later = { next: 0, pending: new Map(), timer: 0 };

export function drawnLaterHTML(draw, height) {
  var id = ++later.next;
  later.pending.set(id, draw);
  if (!later.timer) {
    later.timer = 1;
    afterStart(drawPending);
  }
  return '<div class="later" data-later="' + id + '" style="min-height:' + height + 'px"></div>';
}

function drawPending() {
  later.timer = 0;
  var jobs = later.pending;
  later.pending = new Map();
  jobs.forEach(function (draw, id) {
    var box = document.querySelector('[data-later="' + id + '"]');
    if (!box) return;
    box.innerHTML = draw();
    box.style.minHeight = "";
    box.setAttribute("data-done", "1");
  });
}
