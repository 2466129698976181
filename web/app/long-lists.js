// Long lists: a drawing holds the first rows and a marker, and the remaining rows follow in
// slices between tasks, so that a screen of 2,000 rows shows within a frame. The figures are
// worked out with the drawing; only the row markup of later slices is written later. Each
// drawing restarts the slices; a marker left by an earlier drawing is off the page and ends them.
// Rows sit in blocks of 50 that the browser skips while off screen: blocks rather than single
// rows keep the per-frame bookkeeping small, and small blocks keep the repaint of a mark small.
var FIRST_ROWS = 60;
var SLICE_ROWS = 200;
var BLOCK_ROWS = 50;
var slices = { token: 0, items: null, rowOf: null, rowHeight: 0, next: 0, timer: 0 };

function slicedRows(items, rowOf, rowHeight) {
  if (items.length <= FIRST_ROWS) return items.map(rowOf).join("");
  slices.token++;
  slices.items = items;
  slices.rowOf = rowOf;
  slices.rowHeight = rowHeight;
  slices.next = FIRST_ROWS;
  if (!slices.timer)
    slices.timer = setTimeout(function () {
      appendSlice();
    }, 0);
  return (
    blocksHTML(0, FIRST_ROWS) + '<i class="rows-more" hidden data-token="' + slices.token + '"></i>'
  );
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
  marker.insertAdjacentHTML("beforebegin", blocksHTML(slices.next, end));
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
