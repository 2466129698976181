// One collator for every member list (one per comparison or drawing makes sorting 2,000 Arabic
// names slow), made on first use: making it costs tens of milliseconds on a slow laptop, which
// the first screen would otherwise wait for. Numbers in names go by their value ("متبرع 2" before
// "متبرع 10").

import { asText, hasOwn } from "../record/lookups.js";
import { FSTAT } from "../record/record.js";
import { $, esc } from "./format.js";
import { icon } from "./toast-and-icons.js";

var arCollator = null;
export function nameCollator() {
  if (!arCollator) arCollator = new Intl.Collator("ar", { numeric: true });
  return arCollator;
}

export const SERVANT_ROLES = [
  "أمين الخدمة",
  "خادم",
  "خادمة",
  "مسؤول أسرة",
  "مسؤول مدارس أحد",
  "شماس",
];
export const MARK_BADGE = {
  p: ["حاضر", "ready"],
  a: ["غايب", "canceled"],
  e: ["بعذر", "processing"],
};
export const NO_MARK_BADGE = ["مسجلش", "trial"];
export const DEFAULT_CURRENCY = "ج.م";
export const SIGNATURE_DOTS = "....................";

// Counted nouns: singular, plural (three to ten), and the dual when the noun has one.
export const NOUN = {
  meeting: ["اجتماع", "اجتماعات", "اجتماعين"],
  member: ["مخدوم", "مخدومين"],
  servant: ["خادم", "خدام"],
  family: ["أسرة", "أسر", "أسرتين"],
  cls: ["فصل", "فصول", "فصلين"],
  donation: ["تبرع", "تبرعات", "تبرعين"],
  times: ["مرة", "مرات", "مرتين"],
  newRequest: ["طلب جديد", "طلبات جديدة", "طلبين جداد"],
  joinRequest: ["طلب انضمام جديد", "طلبات انضمام جديدة", "طلبين انضمام جداد"],
};

export function trimmed(value) {
  return asText(value).trim();
}

// A class as the user reads it: "فصل " and its name, unless the name already starts with the word.
export function classLabel(cls) {
  var name = trimmed(cls && cls.name);
  return /^(ال)?فصل(\s|$)/.test(name) ? name : "فصل " + name;
}

// The label names the field it stands over (the first control's id; a member picker's search box
// has a name of its own), for screen readers and for a click on the label.
export function fieldHTML(label, control, extraClass) {
  const id = /<(?:input|select|textarea)\b(?![^>]*data-find-for)[^>]*\bid="([^"]+)"/.exec(control);
  return (
    '<div class="field' +
    (extraClass ? " " + extraClass : "") +
    '"><label' +
    (id ? ' for="' + id[1] + '"' : "") +
    ">" +
    esc(label) +
    "</label>" +
    control +
    "</div>"
  );
}

export function pairHTML(first, second) {
  return '<div class="row pair" style="align-items:flex-start">' + first + second + "</div>";
}

export function inputHTML(id, value, attrs) {
  return (
    '<input class="inp' +
    (attrs && attrs.num ? " num" : "") +
    '" id="' +
    id +
    '"' +
    (attrs && attrs.type ? ' type="' + attrs.type + '"' : "") +
    (attrs && attrs.extra ? " " + attrs.extra : "") +
    (attrs && attrs.hint ? ' placeholder="' + esc(attrs.hint) + '"' : "") +
    ' value="' +
    esc(value) +
    '">'
  );
}

// choices: [value, label] pairs; the first choice is selected when none matches.
// One choice of a select; `selected` is a flag.
export function optionHTML(value, label, selected) {
  return (
    '<option value="' +
    esc(value) +
    '"' +
    (selected ? " selected" : "") +
    ">" +
    esc(label) +
    "</option>"
  );
}

// The choices of a list of items, marking the one whose value is `selected`.
export function optionsHTML(items, valueOf, labelOf, selected) {
  return items
    .map(function (item) {
      var value = valueOf(item);
      return optionHTML(value, labelOf(item), value === selected);
    })
    .join("");
}

// A select of [value, label] pairs with `selected` chosen, or the first pair when none matches.
export function selectHTML(id, choices, selected) {
  const found = choices.some(function (choice) {
    return choice[0] === selected;
  });
  return (
    '<select class="inp" id="' +
    id +
    '">' +
    choices
      .map(function (choice, index) {
        return optionHTML(choice[0], choice[1], found ? choice[0] === selected : index === 0);
      })
      .join("") +
    "</select>"
  );
}

export function plainChoices(list) {
  return (Array.isArray(list) ? list : []).map(function (item) {
    return [asText(item), asText(item)];
  });
}

export function recordChoices(list, emptyLabel) {
  const choices = emptyLabel === undefined ? [] : [["", emptyLabel]];
  (Array.isArray(list) ? list : []).forEach(function (record) {
    choices.push([asText(record.id), asText(record.name)]);
  });
  return choices;
}

export function sheetActionsHTML(saveId, saveLabel) {
  return (
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn" id="' +
    saveId +
    '">' +
    esc(saveLabel) +
    "</button></div>"
  );
}

export function pageHeadHTML(options) {
  return (
    '<div class="page-head">' +
    (options.back
      ? '<button class="btn-ic" aria-label="رجوع" data-act="go" data-screen="' +
        options.back +
        '">' +
        icon("back") +
        "</button>"
      : "") +
    '<div class="grow"><h1 class="page-title ellip">' +
    esc(options.title) +
    "</h1>" +
    (options.sub !== undefined ? '<div class="page-sub">' + esc(options.sub) + "</div>" : "") +
    "</div>" +
    (options.action || "") +
    "</div>"
  );
}

export function addButtonHTML(act, label) {
  return '<button class="btn sm" data-act="' + act + '">' + icon("plus") + esc(label) + "</button>";
}

export function emptyHTML(iconName, message) {
  return '<div class="empty">' + icon(iconName) + "<div>" + esc(message) + "</div></div>";
}

export function badgeHTML(style, label) {
  return '<span class="badge ' + style + '">' + esc(label) + "</span>";
}

// A form field's value by id, inside `host` or else the page; "" for a missing field.
export function inputValue(id, host) {
  const element = $("#" + id, host);
  return element ? String(element.value || "") : "";
}

export function removeRecord(list, record) {
  const index = list.indexOf(record);
  if (index >= 0) list.splice(index, 1);
}

export function pctStyle(pct) {
  return pct >= 70 ? "ready" : pct >= 40 ? "processing" : "canceled";
}
export function pctBadge(pct, id) {
  return (
    '<span class="badge ' +
    pctStyle(pct) +
    '"' +
    (id ? ' id="' + id + '"' : "") +
    ">" +
    pct +
    "%</span>"
  );
}

export function caseState(status) {
  return hasOwn(FSTAT, status) ? status : "open";
}
export function caseBadge(status) {
  var info = FSTAT[caseState(status)];
  return '<span class="badge ' + info.badge + '">' + esc(info.label) + "</span>";
}

// Hands a file to the browser's downloads. A sheet's button calls it before closing the sheet: the
// guard against a second click drops a click that comes right after a sheet closes.
export function downloadFile(blob, name) {
  const address = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () {
    URL.revokeObjectURL(address);
  }, 1000);
}

// Collation is most of the cost of listing 2,000 members; the order found for one sequence of
// names serves every drawing until a name changes, is added or goes.
var memberNameOrder = { names: null, order: null };

export function sortedByName(list) {
  const names = list.map(function (member) {
    return asText(member.name);
  });
  const key = names.join("\u0000");
  if (memberNameOrder.names !== key) {
    const order = names.map(function (name, index) {
      return index;
    });
    order.sort(function (a, b) {
      return nameCollator().compare(names[a], names[b]) || a - b;
    });
    memberNameOrder = { names: key, order: order };
  }
  return memberNameOrder.order.map(function (index) {
    return list[index];
  });
}
