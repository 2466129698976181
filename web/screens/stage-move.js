// A new school year: every active class moves up one stage of the service's list of stages
// (youngest first), its members with it, in one step after a preview. A class of the last stage,
// or of a stage missing from the list, stays where it is; archived classes keep their stage, as
// they are history. A class named exactly after its stage takes the new stage's name. The last
// move can be undone while the page lives, class by class where nobody changed the class since.
// What else the move concerns (the stage leaders' accounts) joins the preview through
// STAGE_MOVE_PARTS.

import { $, countedText, esc } from "../format/format.js";
import { NOUN, sheetActionsHTML, trimmed } from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { ACTIONS, isAdmin, render } from "../frame/frame.js";
import { closeSheet, openSheet } from "../frame/sheet-and-events.js";
import { activeRecords } from "../record/archived.js";
import { asText, clsOf } from "../record/lookups.js";
import { save, state } from "../record/record.js";

var lastStageMove = null;

// Others that a move concerns beyond the classes (the accounts layer adds the stage leaders whose
// stage it empties). Each part may give `before(next)`, run before the preview, calling `next`
// once what it needs is at hand; and gives `html(moving, plan)`, markup for the preview ("" when
// it has nothing to say); `apply(host, moving)`, run once the classes are saved, giving what
// `undo` needs; and `undo(done)`, given that, when the move is undone.
export var STAGE_MOVE_PARTS = [];

// The stages that still hold an active class once the plan is carried out.
export function stagesAfterMove(plan) {
  var held = new Set();
  plan.forEach(function (step) {
    held.add(step.to || step.from);
  });
  return held;
}

function serviceStages() {
  var stages = (state.settings || {}).stages;
  return Array.isArray(stages) ? stages.map(asText) : [];
}

function stageMovePlan() {
  var stages = serviceStages();
  return activeRecords(state.classes).map(function (cls) {
    var from = asText(cls.stage);
    var index = stages.indexOf(from);
    var to = index >= 0 && index < stages.length - 1 ? stages[index + 1] : "";
    var name = asText(cls.name);
    return {
      cls: cls,
      from: from,
      to: to,
      name: to && trimmed(name) === from ? to : name,
      stays: to ? "" : index < 0 ? "مرحلته مش في القائمة" : "آخر مرحلة",
    };
  });
}

export function stageMoveButtonHTML() {
  if (!isAdmin()) return "";
  return (
    '<button class="btn sm gray" data-act="stageMove" title="سنة جديدة: كل فصل يطلع مرحلة">' +
    "سنة جديدة</button>"
  );
}

function stageMoveRowHTML(step) {
  var head =
    '<div class="b">' +
    esc(step.cls.name) +
    (step.to && step.name !== asText(step.cls.name) ? " ← " + esc(step.name) : "") +
    "</div>";
  var line = step.to
    ? esc(step.from) + " ← " + esc(step.to)
    : esc(step.from || "—") + " · يفضل مكانه (" + esc(step.stays) + ")";
  return (
    '<div class="setrow stage-step' +
    (step.to ? "" : " muted") +
    '"><div class="grow">' +
    head +
    '<div class="xs muted">' +
    line +
    "</div></div></div>"
  );
}

// Each part may first fetch what its preview needs (`before(next)`), one after the other.
function stagePartsReady(next) {
  var index = 0;
  (function step() {
    var part = STAGE_MOVE_PARTS[index++];
    if (!part) return next();
    if (part.before) part.before(step);
    else step();
  })();
}

ACTIONS.stageMove = function () {
  if (!isAdmin()) return;
  stagePartsReady(openStageMove);
};

function openStageMove() {
  var plan = stageMovePlan();
  var moving = plan.filter(function (step) {
    return step.to;
  });
  if (!moving.length) {
    toast("مفيش فصول تطلع مرحلة", true);
    return;
  }
  openSheet(
    "سنة جديدة: الفصول تطلع مرحلة",
    '<div class="small mb8">' +
      esc(
        "كل فصل هيطلع المرحلة اللي بعده، ومخدومينه معاه. راجع القائمة قبل ما تأكد؛ تقدر تتراجع بعدها.",
      ) +
      "</div>" +
      '<div id="stagePlan">' +
      plan.map(stageMoveRowHTML).join("") +
      "</div>" +
      STAGE_MOVE_PARTS.map(function (part) {
        return part.html(moving, plan);
      }).join(""),
    function (host) {
      var button = $("#smSave", host);
      if (!button) return;
      button.addEventListener("click", function () {
        applyStageMove(moving, host);
      });
    },
    sheetActionsHTML("smSave", "تأكيد نقل " + countedText(moving.length, NOUN.cls)),
  );
}

function applyStageMove(moving, host) {
  var undo = moving.map(function (step) {
    return {
      id: step.cls.id,
      before: { stage: step.cls.stage, name: step.cls.name },
      after: { stage: step.to, name: step.name },
    };
  });
  moving.forEach(function (step) {
    step.cls.stage = step.to;
    step.cls.name = step.name;
  });
  if (!save()) {
    undo.forEach(restoreStage);
    return;
  }
  // The parts read their choices from the sheet before it closes.
  undo.parts = STAGE_MOVE_PARTS.map(function (part) {
    return { part: part, done: part.apply(host, moving) };
  });
  lastStageMove = undo;
  closeSheet();
  toast("الفصول طلعت مرحلة — " + countedText(undo.length, NOUN.cls));
  render();
}

// Puts one class back where the move found it, unless it was changed after the move.
function restoreStage(entry) {
  var cls = clsOf(entry.id);
  if (!cls || cls.stage !== entry.after.stage || cls.name !== entry.after.name) return false;
  cls.stage = entry.before.stage;
  cls.name = entry.before.name;
  return true;
}

// Shown on the classes screen after a move, until it is undone or the page closes.
export function stageUndoHTML() {
  if (!lastStageMove || !isAdmin()) return "";
  return (
    '<div class="card row between" id="stageUndo"><span class="small">' +
    esc("الفصول طلعت مرحلة (" + countedText(lastStageMove.length, NOUN.cls) + ")") +
    '</span><button class="btn sm ghost" data-act="stageMoveUndo">تراجع</button></div>'
  );
}

ACTIONS.stageMoveUndo = function () {
  if (!lastStageMove) return;
  var undone = lastStageMove.filter(restoreStage).length;
  if (undone && !save()) return;
  (lastStageMove.parts || []).forEach(function (entry) {
    entry.part.undo(entry.done);
  });
  lastStageMove = null;
  toast("رجعت الفصول لمراحلها — " + countedText(undone, NOUN.cls));
  render();
};
