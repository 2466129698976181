// Active members only: an archived member is history and counts nowhere, as on home.

import { $, asciiDigits, countedText, esc, isoHTML, ltrHTML, uid } from "../format/format.js";
import {
  NOUN,
  SERVANT_ROLES,
  addButtonHTML,
  badgeHTML,
  emptyHTML,
  fieldHTML,
  inputHTML,
  inputValue,
  pageHeadHTML,
  pairHTML,
  plainChoices,
  recordChoices,
  selectHTML,
  sheetActionsHTML,
  trimmed,
} from "../format/markup.js";
import { toast } from "../format/toast-and-icons.js";
import { ACTIONS, SCREENS } from "../frame/frame.js";
import { SCREEN_TOP, viewportRows } from "../frame/long-lists.js";
import { openSheet } from "../frame/sheet-and-events.js";
import { activeRecords } from "../record/archived.js";
import { provided } from "../record/hooks.js";
import { asText, clsOf, famOf, svt } from "../record/lookups.js";
import { AR_D, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { archiveShown } from "./archive.js";
import { cleanUpButtonsHTML } from "./clean-up.js";
import { saveEntry } from "./members.js";
import { stageMoveButtonHTML, stageUndoHTML } from "./stage-move.js";

export function memberCounts(field) {
  const counts = new Map();
  activeRecords(state.members).forEach(function (member) {
    const key = member[field];
    counts.set(key, (counts.get(key) || 0) + 1);
  });
  return counts;
}

function listScreenHTML(options, items) {
  const shown = archiveShown(options.kind, options.list);
  return (
    pageHeadHTML({
      back: "more",
      title: options.title,
      sub: countedText(shown.list.length, options.unit),
      action:
        (options.tools || "") +
        (may(options.kind, "create") ? addButtonHTML(options.act, options.addLabel) : ""),
    }) +
    (options.note || "") +
    shown.filterHTML +
    (shown.list.length
      ? '<div class="list">' +
        viewportRows(shown.list, items, options.rowHeight || 70, SCREEN_TOP) +
        "</div>"
      : emptyHTML(options.emptyIcon, options.empty))
  );
}

// A row that opens its record's sheet; with `actions` (buttons of its own) the row itself is no
// longer one button and the buttons follow its lines; without `act` (a role that may not edit
// it) the row opens nothing. `lineHTML` is markup.
function listItemHTML(act, id, name, badge, lineHTML, actions) {
  return (
    (act ? '<div class="item tap"' : '<div class="item"') +
    (actions || !act ? "" : ' role="button" tabindex="0" data-act="' + act + '"') +
    ' data-id="' +
    esc(id) +
    '">' +
    '<div class="row between"><div class="t grow ellip">' +
    esc(name) +
    "</div>" +
    badge +
    "</div>" +
    '<div class="s">' +
    lineHTML +
    "</div>" +
    (actions || "") +
    "</div>"
  );
}

// Buttons that the accounts layer puts on a servant's row; the app itself has none.
export function servantRowActions(servantId) {
  const other = provided("servantRowActions");
  return other ? other(servantId) : "";
}

SCREENS.servants = function () {
  return listScreenHTML(
    {
      title: "الخدام",
      kind: "servants",
      rowHeight: 110,
      unit: NOUN.servant,
      act: "editServant",
      addLabel: "خادم",
      list: state.servants,
      empty: "ضيف خدام الخدمة",
      emptyIcon: "heart",
    },
    function (servant) {
      const cls = servant.classId ? clsOf(servant.classId) : null;
      const family = !cls && servant.familyId ? famOf(servant.familyId) : null;
      const group = cls ? asText(cls.name) : family ? asText(family.name) : "";
      return listItemHTML(
        may("servants", "edit", servant) ? "editServant" : "",
        servant.id,
        servant.name,
        badgeHTML("sub", servant.role || "خادم"),
        (group ? isoHTML(group) + " · " : "") + (servant.phone ? ltrHTML(servant.phone) : ""),
        servantRowActions(servant.id),
      );
    },
  );
};

SCREENS.families = function () {
  const counts = memberCounts("familyId");
  return listScreenHTML(
    {
      title: "الأسر",
      kind: "families",
      unit: NOUN.family,
      act: "editFamily",
      addLabel: "أسرة",
      list: state.families,
      empty: "ضيف أسر الخدمة",
      emptyIcon: "home2",
    },
    function (family) {
      const leader = family.servantId ? svt(family.servantId) : null;
      let line = asText(family.day);
      if (family.time) line += " · " + asText(family.time);
      if (leader) line += " · " + asText(leader.name);
      return listItemHTML(
        may("families", "edit", family) ? "editFamily" : "",
        family.id,
        family.name,
        badgeHTML("new", countedText(counts.get(family.id) || 0, NOUN.member)),
        esc(line),
      );
    },
  );
};

SCREENS.classes = function () {
  const counts = memberCounts("classId");
  return listScreenHTML(
    {
      title: "مدارس الأحد",
      kind: "classes",
      tools: stageMoveButtonHTML(),
      note: stageUndoHTML(),
      unit: NOUN.cls,
      act: "editClass",
      addLabel: "فصل",
      list: state.classes,
      empty: "ضيف فصول مدارس الأحد",
      emptyIcon: "book",
    },
    function (cls) {
      const servant = cls.servantId ? svt(cls.servantId) : null;
      const parts = [asText(cls.stage)];
      if (cls.day) parts.push(asText(cls.day));
      if (cls.time) parts.push(asText(cls.time));
      if (servant) parts.push(asText(servant.name));
      if (cls.room) parts.push(asText(cls.room));
      return listItemHTML(
        may("classes", "edit", cls) ? "editClass" : "",
        cls.id,
        cls.name,
        badgeHTML("new", countedText(counts.get(cls.id) || 0, NOUN.member)),
        esc(parts.join(" · ")),
      );
    },
  );
};

// The stages a class may be put in by this role: a stage leader keeps his classes in his stage.
function classStageChoices(cls) {
  const action = cls.id ? "edit" : "create";
  return plainChoices((state.settings || {}).stages).filter(function (choice) {
    return may("classes", action, Object.assign({}, cls, { stage: choice[0] }));
  });
}

function entrySheet(element, list, titles, body, saveId, read, prefix) {
  const id = element.getAttribute("data-id");
  const entry = id
    ? list.find(function (record) {
        return record.id === id;
      }) || null
    : null;
  openSheet(
    entry ? titles[0] : titles[1],
    body(entry || {}, !entry) + (entry ? cleanUpButtonsHTML(prefix, entry) : ""),
    function (host) {
      const button = $("#" + saveId, host);
      if (!button) return;
      button.addEventListener("click", function () {
        const values = read(host);
        if (!values) return;
        const current = entry
          ? list.find(function (record) {
              return record.id === id;
            }) || null
          : null;
        saveEntry(list, current, values, function () {
          return Object.assign({ id: uid(prefix) }, values);
        });
      });
    },
    sheetActionsHTML(saveId, "حفظ"),
  );
}

function namedValues(host, nameId, emptyMessage, read) {
  const name = trimmed(inputValue(nameId, host));
  if (!name) {
    toast(emptyMessage, true);
    return null;
  }
  return Object.assign({ name: name }, read());
}

function dayChoices() {
  return plainChoices(AR_D);
}

ACTIONS.editServant = function (element) {
  entrySheet(
    element,
    state.servants,
    ["تعديل خادم", "خادم جديد"],
    function (servant) {
      return (
        fieldHTML("الاسم", inputHTML("sName", servant.name)) +
        fieldHTML(
          "الموبايل",
          inputHTML("sPhone", servant.phone, {
            type: "tel",
            num: true,
            extra: 'inputmode="tel"',
          }),
        ) +
        fieldHTML(
          "الدور",
          // A new servant is a servant; the leader's role is chosen on purpose.
          selectHTML("sRole", plainChoices(SERVANT_ROLES), asText(servant.role) || "خادم"),
        ) +
        fieldHTML(
          "الأسرة",
          selectHTML(
            "sFam",
            recordChoices(activeRecords(state.families, servant.familyId), "—"),
            asText(servant.familyId),
          ),
        ) +
        fieldHTML(
          "الفصل",
          selectHTML(
            "sCls",
            recordChoices(activeRecords(state.classes, servant.classId), "—"),
            asText(servant.classId),
          ),
        )
      );
    },
    "sSave",
    function (host) {
      return namedValues(host, "sName", "اكتب الاسم", function () {
        return {
          phone: trimmed(asciiDigits(inputValue("sPhone", host))),
          role: inputValue("sRole", host),
          familyId: inputValue("sFam", host),
          classId: inputValue("sCls", host),
        };
      });
    },
    "sv",
  );
};

ACTIONS.editFamily = function (element) {
  entrySheet(
    element,
    state.families,
    ["تعديل أسرة", "أسرة جديدة"],
    function (family, isNew) {
      return (
        fieldHTML(
          "اسم الأسرة",
          inputHTML("fName", family.name, { hint: isNew ? "أسرة مارجرجس" : "" }),
        ) +
        fieldHTML("يوم الاجتماع", selectHTML("fDay", dayChoices(), asText(family.day))) +
        fieldHTML("الميعاد", inputHTML("fTime", family.time, { hint: "6:00 م" })) +
        fieldHTML(
          "مسؤول الأسرة",
          selectHTML(
            "fSv",
            recordChoices(activeRecords(state.servants, family.servantId), "—"),
            asText(family.servantId),
          ),
        ) +
        fieldHTML("ملاحظات", inputHTML("fNotes", family.notes))
      );
    },
    "fSave",
    function (host) {
      return namedValues(host, "fName", "اكتب اسم الأسرة", function () {
        return {
          day: inputValue("fDay", host),
          time: trimmed(asciiDigits(inputValue("fTime", host))),
          servantId: inputValue("fSv", host),
          notes: trimmed(inputValue("fNotes", host)),
        };
      });
    },
    "fam",
  );
};

ACTIONS.editClass = function (element) {
  entrySheet(
    element,
    state.classes,
    ["تعديل فصل", "فصل جديد"],
    function (cls) {
      return (
        fieldHTML("اسم الفصل", inputHTML("cName", cls.name, { hint: "ثالثة إعدادي" })) +
        fieldHTML("المرحلة", selectHTML("cStage", classStageChoices(cls), asText(cls.stage))) +
        pairHTML(
          fieldHTML("اليوم", selectHTML("cDay", dayChoices(), asText(cls.day)), "grow"),
          fieldHTML("الميعاد", inputHTML("cTime", cls.time, { hint: "9:00 ص" }), "grow"),
        ) +
        fieldHTML("الفصل / القاعة", inputHTML("cRoom", cls.room)) +
        fieldHTML(
          "الخادم المسؤول",
          selectHTML(
            "cSv",
            recordChoices(activeRecords(state.servants, cls.servantId), "—"),
            asText(cls.servantId),
          ),
        )
      );
    },
    "cSave",
    function (host) {
      return namedValues(host, "cName", "اكتب اسم الفصل", function () {
        return {
          stage: inputValue("cStage", host),
          day: inputValue("cDay", host),
          time: trimmed(asciiDigits(inputValue("cTime", host))),
          room: trimmed(inputValue("cRoom", host)),
          servantId: inputValue("cSv", host),
        };
      });
    },
    "cl",
  );
};
