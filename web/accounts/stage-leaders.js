// The new school year and the stage leaders' accounts. A stage leader whose stage the move leaves
// without an active class is named in the preview, with the choice (on at first) of moving his
// stage along with its classes: the account is saved on the server once the classes are saved,
// and put back when the move is undone. Without a network the preview names him and says that his
// stage is changed from his account later. The account list is asked for before the preview
// (without a network the preview uses the list it last had).

import { esc } from "../format/format.js";
import { toast } from "../format/toast-and-icons.js";
import { render } from "../frame/frame.js";
import { asText } from "../record/lookups.js";
import { STAGE_MOVE_PARTS, stagesAfterMove } from "../screens/stage-move.js";
import { loadAccList } from "./account-admin.js";
import { online, post } from "./server-calls.js";
import { accCache, admToken } from "./shared-data.js";

function stageLeadersLeftBehind(moving, plan) {
  var kept = stagesAfterMove(plan);
  var next = new Map();
  moving.forEach(function (step) {
    next.set(step.from, step.to);
  });
  return accCache
    .filter(function (a) {
      return (
        a &&
        a.active !== false &&
        a.active !== 0 &&
        a.role === "stage" &&
        next.has(asText(a.stage)) &&
        !kept.has(asText(a.stage))
      );
    })
    .map(function (a) {
      return { account: a, from: asText(a.stage), to: next.get(asText(a.stage)) };
    });
}

function stageLeaderRowHTML(left, canSave) {
  var a = left.account;
  var line = "أمين مرحلة «" + left.from + "»: كل فصولها هتطلع «" + left.to + "»";
  var choice = canSave
    ? '<label class="row xs"><input type="checkbox" class="stage-leader" data-id="' +
      esc(a.id) +
      '" checked> ' +
      esc("مرحلته تطلع معاها لـ«" + left.to + "»") +
      "</label>"
    : '<div class="xs muted">' +
      esc("محتاج نت عشان مرحلته تتغير — غيّرها من حسابه بعدين") +
      "</div>";
  return (
    '<div class="setrow stage-leader-row"><div class="grow"><div class="b">' +
    esc(a.name) +
    '</div><div class="xs muted">' +
    esc(line) +
    "</div>" +
    choice +
    "</div></div>"
  );
}

function saveAccountStage(account, stage) {
  return post("/account/save", {
    token: admToken(),
    id: account.id,
    name: asText(account.name),
    role: "stage",
    stage: stage,
    classes: account.classes || "",
    servantId: asText(account.servantId),
    pin: "",
  }).then(
    function (ans) {
      return !!ans && ans.ok === true;
    },
    function () {
      return false;
    },
  );
}

// Saves each account's new stage; one sentence names those the server did not take.
function moveAccountStages(moves, stageOf) {
  if (!moves.length) return;
  Promise.all(
    moves.map(function (move) {
      return saveAccountStage(move.account, stageOf(move));
    }),
  ).then(function (saved) {
    var failed = moves.filter(function (move, i) {
      return !saved[i];
    });
    if (failed.length)
      toast(
        "مرحلة " +
          failed
            .map(function (move) {
              return "«" + asText(move.account.name) + "»";
            })
            .join(" و") +
          " ما اتغيرتش — غيّرها من الحساب",
        true,
      );
    loadAccList(function () {
      render();
    });
  });
}

// The stage leaders the open preview names, for its confirmation.
var stageLeadersOffered = [];

STAGE_MOVE_PARTS.push({
  before: function (next) {
    if (admToken()) loadAccList(next);
    else next();
  },
  html: function (moving, plan) {
    var left = stageLeadersLeftBehind(moving, plan);
    stageLeadersOffered = left;
    if (!left.length) return "";
    var canSave = !!admToken() && online();
    return (
      '<div id="stageLeaders" class="mt8"><div class="b">حسابات هتفضل من غير فصول</div>' +
      left
        .map(function (entry) {
          return stageLeaderRowHTML(entry, canSave);
        })
        .join("") +
      "</div>"
    );
  },
  apply: function (host) {
    var chosen = new Set();
    Array.prototype.forEach.call(host.querySelectorAll("input.stage-leader"), function (box) {
      if (box.checked) chosen.add(box.getAttribute("data-id"));
    });
    var moves = stageLeadersOffered.filter(function (entry) {
      return chosen.has(entry.account.id);
    });
    stageLeadersOffered = [];
    moveAccountStages(moves, function (move) {
      return move.to;
    });
    return moves;
  },
  // Only an account still at the stage the move gave it goes back.
  undo: function (moves) {
    var still = (moves || []).filter(function (move) {
      return accCache.some(function (a) {
        return a && a.id === move.account.id && asText(a.stage) === move.to;
      });
    });
    moveAccountStages(still, function (move) {
      return move.from;
    });
  },
});
