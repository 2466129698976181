import { esc } from "../format/format.js";
import { ACTIONS, render } from "../frame/frame.js";
import { isArchived } from "../record/archived.js";
import { hasOwn } from "../record/lookups.js";

// What each list screen shows: its active records, or its archived ones while the filter is on.
export var ARCHIVE_VIEW = { members: false, servants: false, families: false, classes: false };

// One pass over the list: the records to show and the filter's markup (none while nothing is
// archived). A filter left on after the last archived record came back turns itself off.
export function archiveShown(kind, list) {
  var active = [];
  var archived = [];
  (Array.isArray(list) ? list : []).forEach(function (record) {
    if (record) (isArchived(record) ? archived : active).push(record);
  });
  if (!archived.length) ARCHIVE_VIEW[kind] = false;
  var showing = !!ARCHIVE_VIEW[kind];
  return {
    list: showing ? archived : active,
    active: active.length,
    filterHTML: archived.length
      ? '<div class="seg mb8" id="archiveFilter">' +
        archiveTabHTML(kind, "", "الحاليين " + active.length, !showing) +
        archiveTabHTML(kind, "1", "الأرشيف " + archived.length, showing) +
        "</div>"
      : "",
  };
}

function archiveTabHTML(kind, value, label, on) {
  return (
    '<button type="button" class="' +
    (on ? "on" : "") +
    '" data-act="archiveView" data-kind="' +
    kind +
    '" data-show="' +
    value +
    '">' +
    esc(label) +
    "</button>"
  );
}

ACTIONS.archiveView = function (element) {
  var kind = element.getAttribute("data-kind");
  if (!hasOwn(ARCHIVE_VIEW, kind)) return;
  ARCHIVE_VIEW[kind] = element.getAttribute("data-show") === "1";
  render();
};
