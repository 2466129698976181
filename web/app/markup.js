// One collator for every member list: building one per comparison or per drawing is what makes
// sorting 2,000 Arabic names slow.
const AR_COLLATOR = new Intl.Collator("ar");

const SERVANT_ROLES = ["أمين الخدمة", "خادم", "خادمة", "مسؤول أسرة", "مسؤول مدارس أحد", "شماس"];
const MARK_BADGE = {
  p: ["حاضر", "ready"],
  a: ["غايب", "canceled"],
  e: ["بعذر", "processing"],
};
const NO_MARK_BADGE = ["مسجلش", "trial"];
const DEFAULT_CURRENCY = "ج.م";
const SIGNATURE_DOTS = "....................";

function trimmed(value) {
  return asText(value).trim();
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
  return '<div class="row" style="align-items:flex-start">' + first + second + "</div>";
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
        const on = found ? choice[0] === selected : index === 0;
        return (
          '<option value="' +
          esc(choice[0]) +
          '"' +
          (on ? " selected" : "") +
          ">" +
          esc(choice[1]) +
          "</option>"
        );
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

function valueOf(host, id) {
  const element = $("#" + id, host);
  return element ? element.value : "";
}

function removeRecord(list, record) {
  const index = list.indexOf(record);
  if (index >= 0) list.splice(index, 1);
}

function pctStyle(pct) {
  return pct >= 70 ? "ready" : pct >= 40 ? "processing" : "canceled";
}
function pctBadge(pct) {
  return '<span class="badge ' + pctStyle(pct) + '">' + pct + "%</span>";
}

function caseState(status) {
  return hasOwn(FSTAT, status) ? status : "open";
}
function caseBadge(status) {
  var info = FSTAT[caseState(status)];
  return '<span class="badge ' + info.badge + '">' + esc(info.label) + "</span>";
}

function authorWord() {
  return isAdmin() ? "أمين الخدمة" : "خادم";
}

function newAbsenceCase(memberId, today) {
  return {
    id: uid("f"),
    memberId: memberId,
    reason: ABSENCE_REASON,
    status: "open",
    assignee: "",
    openedAt: today,
    lastAt: "",
    nextAt: addDays(today, 2),
    log: [],
  };
}

function emptyNote(iconName, text) {
  return '<div class="empty">' + icon(iconName) + "<div>" + esc(text) + "</div></div>";
}

function sheetButtons(cancelLabel, saveId, saveLabel) {
  return (
    '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">' +
    esc(cancelLabel) +
    '</button><button class="btn" id="' +
    saveId +
    '">' +
    esc(saveLabel) +
    "</button></div>"
  );
}

function optionsHTML(items, valueOf, labelOf, selected) {
  return items
    .map(function (item) {
      var value = valueOf(item);
      return (
        '<option value="' +
        esc(value) +
        '"' +
        (value === selected ? " selected" : "") +
        ">" +
        esc(labelOf(item)) +
        "</option>"
      );
    })
    .join("");
}

// Long lists: a drawing holds the first rows and a marker, and the remaining rows follow in
// slices between tasks, so that a screen of 2,000 rows shows within a frame. The figures are
// worked out with the drawing; only the row markup of later slices is written later. Each
// drawing restarts the slices; a marker left by an earlier drawing is off the page and ends them.
// Rows sit in blocks of 50 that the browser skips while off screen: blocks rather than single
