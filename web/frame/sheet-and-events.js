// What a sheet knows beyond its markup: the control that opened it (focus goes back there), the
// field values it opened with (typed changes are asked about before they are thrown away), and
// when and where it closed (a second click of the same press never reaches what lay under it).

import { $$, asciiDigits, esc, fmtDay, matchesSearch, searchQuery } from "../format/format.js";
import { optionHTML, sortedByName } from "../format/markup.js";
import { icon } from "../format/toast-and-icons.js";
import { isArchived } from "../record/archived.js";
import { asText, hasOwn } from "../record/lookups.js";
import { AR_M, state } from "../record/record.js";
import {
  ACTIONS,
  RA,
  RN,
  SCREENS,
  UI,
  logout,
  render,
  route,
  screenHTML,
  setSheetOpenedAt,
  sheetOpenedAt,
} from "./frame.js";

var sheetFocus = { opener: null, act: "", id: "" };
var sheetValuesAtOpen = "";
var sheetClosedAt = 0;
var sheetLastClick = { x: -1, y: -1 };
var lastActionElement = null;

export function sheetElement() {
  var root = document.getElementById("sheetRoot");
  return root ? root.querySelector(".sheet") : null;
}

function fieldValues(root) {
  return $$("input, select, textarea", root)
    .map(function (field) {
      return field.type === "checkbox" || field.type === "radio"
        ? String(field.checked)
        : field.value;
    })
    .join("\u0000");
}

// The open sheet's values count as saved from now on (a field that saves on change).
export function markSheetSaved() {
  var sheet = sheetElement();
  if (sheet) sheetValuesAtOpen = fieldValues(sheet);
}

function sheetHasUnsavedValues() {
  var sheet = sheetElement();
  return !!sheet && fieldValues(sheet) !== sheetValuesAtOpen;
}

export function closeSheet() {
  var root = document.getElementById("sheetRoot");
  if (!root || !root.firstChild) return;
  root.innerHTML = "";
  sheetClosedAt = Date.now();
  // After the handler that closed the sheet has redrawn the screen, focus returns to the opener,
  // or to the control that took its place in the new drawing.
  var wanted = sheetFocus;
  setTimeout(function () {
    if (sheetElement()) return;
    var target = wanted.opener;
    if (!target || !target.isConnected) {
      target = null;
      if (wanted.act) {
        $$('[data-act="' + wanted.act + '"]').some(function (el) {
          if (asText(el.getAttribute("data-id")) !== wanted.id) return false;
          target = el;
          return true;
        });
      }
    }
    if (target && typeof target.focus === "function") target.focus({ preventScroll: true });
  }, 0);
}

var UNSAVED_QUESTION = "اللي كتبته في الشاشة دي هيضيع. تقفلها من غير حفظ؟";

// Closing by the backdrop, Escape or the browser's Back: typed values are asked about first.
export function closeSheetAsked() {
  if (sheetHasUnsavedValues() && !window.confirm(UNSAVED_QUESTION)) return false;
  closeSheet();
  return true;
}

function firstField(sheet) {
  var fields = $$("input, select, textarea", sheet);
  for (var i = 0; i < fields.length; i++) {
    var field = fields[i];
    if (field.type !== "hidden" && !field.disabled && field.offsetParent !== null) return field;
  }
  return null;
}

function runAction(name, el, event) {
  if (hasOwn(ACTIONS, name) && typeof ACTIONS[name] === "function") ACTIONS[name](el, event);
}

export function openSheet(title, body, onMount, actions) {
  var root = document.getElementById("sheetRoot");
  if (!root) return;
  if (!sheetElement()) {
    var active = document.activeElement;
    var opener =
      lastActionElement && lastActionElement.isConnected
        ? lastActionElement
        : active && active !== document.body
          ? active
          : null;
    sheetFocus = {
      opener: opener,
      act: opener ? asText(opener.getAttribute("data-act")) : "",
      id: opener ? asText(opener.getAttribute("data-id")) : "",
    };
  }
  lastActionElement = null;
  setSheetOpenedAt(Date.now());
  root.innerHTML =
    '<div class="sheet-backdrop"><div class="sheet" role="dialog" aria-modal="true" aria-labelledby="sheetTitle">' +
    '<button type="button" class="sheet-x" data-act="closeSheet" aria-label="إغلاق">' +
    icon("x") +
    "</button>" +
    '<h3 id="sheetTitle"></h3>' +
    (body || "") +
    (actions || "") +
    "</div></div>";
  var backdrop = root.firstChild;
  backdrop.querySelector("h3").textContent =
    title === null || title === undefined ? "" : String(title);

  // A click closes the sheet only when its press also began on the backdrop: a press that starts
  // in a field and drifts out, or a stray click after the keyboard or a date picker closes, does not.
  var pressBegan = false;
  var notePress = function (e) {
    pressBegan = e.target === backdrop;
  };
  ["pointerdown", "mousedown", "touchstart"].forEach(function (type) {
    backdrop.addEventListener(type, notePress, { capture: true, passive: true });
  });
  backdrop.addEventListener("click", function (e) {
    // Clicks in the sheet are the sheet's own; the document dispatcher never sees them.
    e.stopPropagation();
    sheetLastClick = { x: e.clientX, y: e.clientY };
    var began = pressBegan;
    pressBegan = false;
    if (e.target === backdrop) {
      if (began) closeSheetAsked();
      return;
    }
    var el = e.target.closest ? e.target.closest("[data-act]") : null;
    if (!el || !backdrop.contains(el)) return;
    var name = el.getAttribute("data-act");
    if (name === "closeSheet") {
      closeSheet();
      return;
    }
    if (name === "go" || name === "logout") return;
    runAction(name, el, e);
  });

  if (typeof onMount === "function") onMount(root);
  var sheet = backdrop.firstChild;
  echoDates(sheet);
  sheetValuesAtOpen = fieldValues(sheet);
  var field = firstField(sheet);
  if (field) field.focus({ preventScroll: true });
  syncKeyboard();
}

// A second click of a double click, or of a press that closed the sheet, lands where the sheet
// was: within a moment of the closing and at the same spot, it is dropped before it reaches the
// screen under the sheet.
var SECOND_CLICK_MS = 500;
function isSecondClick(e) {
  if (Date.now() - sheetClosedAt > SECOND_CLICK_MS) return false;
  // A click made by the keyboard (Enter or Space on a control) comes from no press.
  if (e.type === "click" && e.detail === 0) return false;
  var root = document.getElementById("sheetRoot");
  if (root && root.contains(e.target)) return false;
  if (e.detail > 1) return true;
  return Math.abs(e.clientX - sheetLastClick.x) < 24 && Math.abs(e.clientY - sheetLastClick.y) < 24;
}
["pointerdown", "mousedown", "mouseup", "click", "dblclick"].forEach(function (type) {
  window.addEventListener(
    type,
    function (e) {
      if (!isSecondClick(e)) return;
      e.stopPropagation();
      e.preventDefault();
    },
    true,
  );
});

function onDocumentClick(e) {
  var root = document.getElementById("sheetRoot");
  if (root && root.contains(e.target)) return;
  var el = e.target && e.target.closest ? e.target.closest("[data-act]") : null;
  if (!el) return;
  var name = el.getAttribute("data-act");
  lastActionElement = el;
  if (name === "go") {
    route(
      el.getAttribute("data-screen"),
      el.hasAttribute("data-id") ? { id: el.getAttribute("data-id") } : {},
    );
    return;
  }
  if (name === "closeSheet") {
    if (Date.now() - sheetOpenedAt < 450) return;
    closeSheet();
    return;
  }
  if (name === "logout") {
    if (window.confirm("تسجيل الخروج من البرنامج؟")) logout();
    return;
  }
  runAction(name, el, e);
}

// Refills one list box from the current screen's own drawing, so a live search lists exactly what
// the screen would, while the field (outside the box) keeps its focus and caret.
function refillFromScreen(boxId) {
  var box = document.getElementById(boxId);
  if (!box || !hasOwn(SCREENS, RN) || typeof SCREENS[RN] !== "function") return;
  var scratch = document.createElement("template");
  scratch.innerHTML = screenHTML(RN, RA);
  var fresh = scratch.content.getElementById(boxId);
  var rows = document.createDocumentFragment();
  while (fresh && fresh.firstChild) rows.appendChild(fresh.firstChild);
  box.replaceChildren(rows);
}

// Fields that hold digits: phones, amounts, PINs, codes, counts.
function isDigitField(el) {
  if (!el || el.tagName !== "INPUT" || el.type === "date" || el.type === "month") return false;
  return (
    el.type === "tel" ||
    /^(numeric|decimal|tel)$/.test(el.inputMode || "") ||
    el.hasAttribute("data-pin") ||
    el.hasAttribute("data-code") ||
    el.classList.contains("num")
  );
}

// Arabic-Indic digits typed into a digit field become ASCII digits at once; the caret stays.
function normaliseTypedDigits(el) {
  if (!isDigitField(el) || !/[\u0660-\u0669\u06f0-\u06f9]/.test(el.value)) return;
  var start = null;
  var end = null;
  try {
    start = el.selectionStart;
    end = el.selectionEnd;
  } catch (e) {
    /* a field without a caret */
  }
  el.value = asciiDigits(el.value);
  try {
    if (start !== null) el.setSelectionRange(start, end);
  } catch (e) {
    /* a field without a caret */
  }
}

function onDocumentInput(e) {
  var el = e.target;
  if (!el) return;
  if (el.type === "date" || el.type === "month") echoDate(el);
  if (el.hasAttribute && el.hasAttribute("data-find-for")) {
    filterPicker(el);
    return;
  }
  if (!el.id) return;
  if (el.id === "mSearch") {
    UI.mSearch = el.value;
    if (document.getElementById("mList")) refillFromScreen("mList");
    return;
  }
  if (el.id === "attSearch") {
    UI.attSearch = el.value;
    var meetingId = RA && RA.id;
    var exists = (state.meetings || []).some(function (m) {
      return m && m.id === meetingId;
    });
    if (document.getElementById("attList") && exists) refillFromScreen("attList");
    return;
  }
  if (el.id === "donMonth") {
    UI.donMonth = el.value;
    render();
  }
}

export function syncKeyboard() {
  var offset = 0;
  var vv = window.visualViewport;
  if (vv && vv.scale <= 1.01) {
    var inner = window.innerHeight;
    offset = Math.round(inner - vv.height - vv.offsetTop);
    if (offset < 80 || offset > 0.7 * inner) offset = 0;
  }
  document.documentElement.style.setProperty("--kbh", offset + "px");
}

document.addEventListener("click", function (e) {
  onDocumentClick(e);
});
document.addEventListener(
  "input",
  function (e) {
    normaliseTypedDigits(e.target);
  },
  true,
);
document.addEventListener("input", function (e) {
  onDocumentInput(e);
});
document.addEventListener("change", function (e) {
  var el = e.target;
  if (el && (el.type === "date" || el.type === "month")) echoDate(el);
});
document.addEventListener("keydown", function (e) {
  onDocumentKey(e);
});
window.addEventListener("beforeunload", function (e) {
  if (!sheetHasUnsavedValues()) return;
  e.preventDefault();
  e.returnValue = "";
});
window.addEventListener("resize", function () {
  syncKeyboard();
});
window.addEventListener("orientationchange", function () {
  setTimeout(function () {
    syncKeyboard();
  }, 250);
});
if (window.visualViewport) {
  window.visualViewport.addEventListener("resize", function () {
    syncKeyboard();
  });
  window.visualViewport.addEventListener("scroll", function () {
    syncKeyboard();
  });
}

// Single-line fields, where Enter submits; a text area takes Enter as a new line.
var ENTER_TYPES = ["text", "tel", "search", "email", "number", "password", "url", "date", "month"];

// The button that Enter presses for a field: the sheet's primary button, else the first plain
// button of the login card or the card the field sits in.
function primaryButtonFor(field) {
  var sheet = field.closest(".sheet");
  if (sheet) {
    var saves = $$(".sheet-actions button", sheet).filter(function (b) {
      return !b.classList.contains("gray") && !b.disabled;
    });
    return saves.length ? saves[saves.length - 1] : null;
  }
  var box = field.closest(".auth-card, .card");
  if (!box) return null;
  var buttons = $$("button.btn[data-act]", box).filter(function (b) {
    return !b.classList.contains("gray") && !b.classList.contains("ghost") && !b.disabled;
  });
  return buttons.length ? buttons[0] : null;
}

// The controls that Tab reaches inside an element, in order.
function tabStops(root) {
  return $$(
    'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])',
    root,
  ).filter(function (el) {
    return !el.disabled && el.type !== "hidden" && el.getClientRects().length > 0;
  });
}

// An open sheet keeps Tab and Shift+Tab among its own controls, going round at either end.
function keepTabInSheet(e) {
  var sheet = sheetElement();
  if (!sheet) return;
  var stops = tabStops(sheet);
  if (!stops.length) return;
  var first = stops[0];
  var last = stops[stops.length - 1];
  var inside = sheet.contains(document.activeElement);
  if (!inside || (e.shiftKey && document.activeElement === first)) {
    if (!inside && !e.shiftKey) first.focus();
    else last.focus();
    e.preventDefault();
    return;
  }
  if (!e.shiftKey && document.activeElement === last) {
    first.focus();
    e.preventDefault();
  }
}

// Rows and other controls drawn as blocks (role "button") answer Enter and Space as buttons do.
function pressBlockButton(e) {
  var el = e.target;
  if (!el || !el.getAttribute || el.getAttribute("role") !== "button") return false;
  if (/^(BUTTON|A|INPUT|SELECT|TEXTAREA)$/.test(el.tagName)) return false;
  if (e.key !== "Enter" && e.key !== " ") return false;
  e.preventDefault();
  el.click();
  return true;
}

function onDocumentKey(e) {
  if (e.defaultPrevented || e.isComposing) return;
  if (e.key === "Escape") {
    if (!sheetElement()) return;
    e.preventDefault();
    closeSheetAsked();
    return;
  }
  if (e.key === "Tab" && !e.altKey && !e.ctrlKey && !e.metaKey) {
    keepTabInSheet(e);
    return;
  }
  if (!e.altKey && !e.ctrlKey && !e.metaKey && pressBlockButton(e)) return;
  if (e.key !== "Enter" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
  var field = e.target;
  if (!field || field.tagName !== "INPUT" || ENTER_TYPES.indexOf(field.type) < 0) return;
  var button = primaryButtonFor(field);
  if (!button) return;
  e.preventDefault();
  button.click();
}

// Dates picked with the browser's own field are also written out in the app's Arabic form beside
// it, since the picker's words follow the browser's language.
function dateWords(field) {
  var value = asText(field.value);
  if (!value) return "";
  if (field.type === "month") {
    var parts = value.split("-");
    var month = AR_M[Number(parts[1]) - 1];
    return month ? month + " " + parts[0] : "";
  }
  var day = fmtDay(value);
  return day === "—" ? "" : day;
}

function echoDate(field) {
  var echo = field.nextElementSibling;
  if (!echo || !echo.classList.contains("date-ar")) {
    echo = document.createElement("div");
    echo.className = "date-ar";
    field.insertAdjacentElement("afterend", echo);
  }
  echo.textContent = dateWords(field);
}

export function echoDates(root) {
  $$('input[type="date"], input[type="month"]', root).forEach(echoDate);
}

// A member picker: a search field over a select of the members sorted by name.
export function memberPickerHTML(id, selected, emptyLabel) {
  return (
    '<input class="inp picker-find" id="' +
    id +
    'Find" data-find-for="' +
    id +
    '" placeholder="دور بالاسم أو الموبايل…" aria-label="دور بالاسم أو الموبايل" autocomplete="off">' +
    '<select class="inp" id="' +
    id +
    '"' +
    (emptyLabel === undefined ? "" : ' data-empty="' + esc(emptyLabel) + '"') +
    ">" +
    pickerOptionsHTML(membersByName(selected), selected, emptyLabel) +
    "</select>"
  );
}

// Archived members are left out, but for `keepId`; the whole list is put in name order, as the
// members screen puts it, so both reuse one order.
function membersByName(keepId) {
  return sortedByName(state.members.filter(Boolean)).filter(function (m) {
    return !isArchived(m) || m.id === keepId;
  });
}

function pickerOptionsHTML(list, selected, emptyLabel) {
  var found = list.some(function (m) {
    return m.id === selected;
  });
  var html = emptyLabel === undefined ? "" : optionHTML("", emptyLabel, !found);
  return (
    html +
    list
      .map(function (m, index) {
        return optionHTML(
          m.id,
          m.name,
          found ? m.id === selected : emptyLabel === undefined && index === 0,
        );
      })
      .join("")
  );
}

// Refills a picker with the members the search text finds; the first found is chosen unless the
// chosen one is still among them.
function filterPicker(field) {
  var select = document.getElementById(field.getAttribute("data-find-for"));
  if (!select) return;
  var query = searchQuery(field.value);
  var list = membersByName(select.value).filter(function (m) {
    return matchesSearch(m, query);
  });
  var current = select.value;
  var keep = list.some(function (m) {
    return m.id === current;
  });
  var emptyLabel = select.hasAttribute("data-empty")
    ? select.getAttribute("data-empty")
    : undefined;
  var chosen = keep ? current : list.length && query.text ? list[0].id : current;
  select.innerHTML = pickerOptionsHTML(list, chosen, query.text ? undefined : emptyLabel);
  if (query.text && emptyLabel !== undefined && !list.length)
    select.innerHTML = optionHTML("", emptyLabel, true);
}
