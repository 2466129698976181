// One collator for every member list (one per comparison or drawing makes sorting 2,000 Arabic
// names slow), made on first use: making it costs tens of milliseconds on a slow laptop, which
// the first screen would otherwise wait for. Numbers in names go by their value ("متبرع 2" before
// "متبرع 10").
var arCollator = null;
function nameCollator() {
  if (!arCollator) arCollator = new Intl.Collator("ar", { numeric: true });
  return arCollator;
}

const SERVANT_ROLES = ["أمين الخدمة", "خادم", "خادمة", "مسؤول أسرة", "مسؤول مدارس أحد", "شماس"];
const MARK_BADGE = {
  p: ["حاضر", "ready"],
  a: ["غايب", "canceled"],
  e: ["بعذر", "processing"],
};
const NO_MARK_BADGE = ["مسجلش", "trial"];
const DEFAULT_CURRENCY = "ج.م";
const SIGNATURE_DOTS = "....................";

// Counted nouns: singular, plural (three to ten), and the dual when the noun has one.
const NOUN = {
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

function trimmed(value) {
  return asText(value).trim();
}

// A class as the user reads it: "فصل " and its name, unless the name already starts with the word.
function classLabel(cls) {
  var name = trimmed(cls && cls.name);
  return /^(ال)?فصل(\s|$)/.test(name) ? name : "فصل " + name;
}

function fieldHTML(label, control, extraClass) {
  return (
    '<div class="field' +
    (extraClass ? " " + extraClass : "") +
    '"><label>' +
    esc(label) +
    "</label>" +
    control +
    "</div>"
  );
}

function pairHTML(first, second) {
  return '<div class="row pair" style="align-items:flex-start">' + first + second + "</div>";
}

function inputHTML(id, value, attrs) {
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
function optionHTML(value, label, selected) {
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
function optionsHTML(items, valueOf, labelOf, selected) {
  return items
    .map(function (item) {
      var value = valueOf(item);
      return optionHTML(value, labelOf(item), value === selected);
    })
    .join("");
}

// A select of [value, label] pairs with `selected` chosen, or the first pair when none matches.
function selectHTML(id, choices, selected) {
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

function plainChoices(list) {
  return (Array.isArray(list) ? list : []).map(function (item) {
    return [asText(item), asText(item)];
  });
}

function recordChoices(list, emptyLabel) {
  const choices = emptyLabel === undefined ? [] : [["", emptyLabel]];
  (Array.isArray(list) ? list : []).forEach(function (record) {
    choices.push([asText(record.id), asText(record.name)]);
  });
  return choices;
}

function sheetActionsHTML(saveId, saveLabel) {
  return (
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
    '<button class="btn" id="' +
    saveId +
    '">' +
    esc(saveLabel) +
    "</button></div>"
  );
}

function pageHeadHTML(options) {
  return (
    '<div class="page-head">' +
    (options.back
      ? '<button class="btn-ic" data-act="go" data-screen="' +
        options.back +
        '">' +
        icon("back") +
        "</button>"
      : "") +
    '<div class="grow"><div class="page-title ellip">' +
    esc(options.title) +
    "</div>" +
    (options.sub !== undefined ? '<div class="page-sub">' + esc(options.sub) + "</div>" : "") +
    "</div>" +
    (options.action || "") +
    "</div>"
  );
}

function addButtonHTML(act, label) {
  return '<button class="btn sm" data-act="' + act + '">' + icon("plus") + esc(label) + "</button>";
}

function emptyHTML(iconName, message) {
  return '<div class="empty">' + icon(iconName) + "<div>" + esc(message) + "</div></div>";
}

function badgeHTML(style, label) {
  return '<span class="badge ' + style + '">' + esc(label) + "</span>";
}

// A form field's value by id, inside `host` or else the page; "" for a missing field.
function inputValue(id, host) {
  const element = $("#" + id, host);
  return element ? String(element.value || "") : "";
}

function removeRecord(list, record) {
  const index = list.indexOf(record);
  if (index >= 0) list.splice(index, 1);
}

function pctStyle(pct) {
  return pct >= 70 ? "ready" : pct >= 40 ? "processing" : "canceled";
}
function pctBadge(pct, id) {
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

function caseState(status) {
  return hasOwn(FSTAT, status) ? status : "open";
}
function caseBadge(status) {
  var info = FSTAT[caseState(status)];
  return '<span class="badge ' + info.badge + '">' + esc(info.label) + "</span>";
}

// Hands a file to the browser's downloads. A sheet's button calls it before closing the sheet: the
// guard against a second click drops a click that comes right after a sheet closes.
function downloadFile(blob, name) {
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
