function closeSheet() {
  var root = document.getElementById("sheetRoot");
  if (root) root.innerHTML = "";
}

function runAction(name, el, event) {
  if (hasOwn(ACTIONS, name) && typeof ACTIONS[name] === "function") ACTIONS[name](el, event);
}

function openSheet(title, body, onMount, actions) {
  var root = document.getElementById("sheetRoot");
  if (!root) return;
  sheetOpenedAt = Date.now();
  root.innerHTML =
    '<div class="sheet-backdrop"><div class="sheet" role="dialog" aria-modal="true">' +
    '<button type="button" class="sheet-x" data-act="closeSheet" aria-label="إغلاق">' +
    icon("x") +
    "</button>" +
    "<h3></h3>" +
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
    var began = pressBegan;
    pressBegan = false;
    if (e.target === backdrop) {
      if (began) closeSheet();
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
  syncKeyboard();
}

function onDocumentClick(e) {
  var root = document.getElementById("sheetRoot");
  if (root && root.contains(e.target)) return;
  var el = e.target && e.target.closest ? e.target.closest("[data-act]") : null;
  if (!el) return;
  var name = el.getAttribute("data-act");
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
  scratch.innerHTML = SCREENS[RN](RA);
  var fresh = scratch.content.getElementById(boxId);
  var rows = document.createDocumentFragment();
  while (fresh && fresh.firstChild) rows.appendChild(fresh.firstChild);
  box.replaceChildren(rows);
}

function onDocumentInput(e) {
  var el = e.target;
  if (!el || !el.id) return;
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

function syncKeyboard() {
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
document.addEventListener("input", function (e) {
  onDocumentInput(e);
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
