/* Tools overlay: a round button near the lower left corner that opens a small panel with the other
   edition, a QR code of the download page and the offline note. It shares nothing with the app but
   the page, so everything stays inside this one function.

   Placement rule, for any page: the button takes the lowest spot along the left edge whose square
   touches no control of the page (link, button, field, or anything marked clickable), looked up
   again whenever the page changes, scrolls or resizes. Where no such spot is left for the round
   button, it becomes a slim tab against the very edge, in the lowest spot clear of controls.
   It never shows in print, and while the page is open it asks the shell for its own script every
   few minutes, so the shell lives as long as a window of it is open. */
(function () {
  try {
    if (window.__veltoTools) return;
    window.__veltoTools = 1;

    var cfg = window.__VELTO_CFG || {};
    var isWindows = cfg.platform === "windows";
    var QR_LABEL = "رمز QR لصفحة التحميل";
    var QR_CLOSE = "اقفل الرمز";
    var LINK_STYLE =
      "display:block;box-sizing:border-box;width:100%;padding:10px;border:0;border-radius:10px;" +
      "text-align:center;text-decoration:none;margin-bottom:8px;cursor:pointer;font:inherit;";

    function element(tag, style, text) {
      var node = document.createElement(tag);
      node.style.cssText = style;
      if (text) node.textContent = text;
      return node;
    }

    function openExt(address) {
      try {
        var bridge = window.VorinAndroid;
        if (bridge && bridge.openExternal) {
          bridge.openExternal(address);
          return;
        }
        if (isWindows) {
          // The shell hands the address to the system; its answer tells nothing.
          fetch("/__open?u=" + encodeURIComponent(address)).catch(function () {});
          return;
        }
        window.location.href = address;
      } catch (e) {}
    }

    var MARK = "data-velto-tools";
    var CONTROLS =
      'a[href],button,input,select,textarea,label,summary,[role="button"],[data-act],[onclick],' +
      '[tabindex]:not([tabindex="-1"]),[contenteditable="true"]';
    var SIZE = 46;
    var EDGE = 14;
    var LOW = 16;
    var SLIM = 10;
    var KEEP_ALIVE_MS = 4 * 60 * 1000;

    // A real button (Tab reaches it, Enter and Space press it), named for screen readers.
    var button = element(
      "button",
      "position:fixed;bottom:16px;left:14px;width:46px;height:46px;border-radius:50%;" +
        "border:0;padding:0;margin:0;" +
        "background:#0f766e;color:#fff;font:700 22px/46px system-ui,sans-serif;text-align:center;" +
        "z-index:2147483645;box-shadow:0 6px 16px rgba(0,0,0,.28);cursor:pointer;" +
        "user-select:none;-webkit-user-select:none;opacity:.92",
      "\u2913",
    );
    var panel = element(
      "div",
      "position:fixed;bottom:72px;left:14px;width:212px;background:#fff;border-radius:14px;" +
        "box-shadow:0 12px 34px rgba(0,0,0,.28);padding:12px;display:none;z-index:2147483646;" +
        "direction:rtl;font:600 14px system-ui,sans-serif;color:#0f172a",
    );
    var head = element(
      "div",
      "font-size:13px;color:#64748b;margin-bottom:9px;text-align:center",
      typeof cfg.title === "string" ? cfg.title : "",
    );
    var edition = element(
      "a",
      LINK_STYLE + "background:#0f766e;color:#fff",
      isWindows ? "نسخة الأندرويد (APK)" : "نسخة ويندوز (exe)",
    );
    // The link carries its address, so it is a link to the keyboard and to screen readers too;
    // a click still goes through openExt, which keeps the window on the app.
    var editionUrl = isWindows ? cfg.apkUrl : cfg.winUrl;
    if (typeof editionUrl === "string" && editionUrl) edition.href = editionUrl;
    var qrButton = element(
      "button",
      LINK_STYLE + "background:#e2e8f0;color:#0f172a;margin-bottom:0",
      QR_LABEL,
    );
    qrButton.type = "button";
    qrButton.setAttribute("aria-expanded", "false");
    var qrBox = element("div", "display:none;text-align:center;margin-top:10px");
    var image = element("img", "width:172px;height:172px;border-radius:8px;background:#fff");
    image.alt = "QR";
    qrBox.appendChild(image);
    var note = element(
      "div",
      "font-size:12px;color:#5f6b7a;text-align:center;margin-top:10px",
      "البرنامج شغال أوفلاين",
    );
    button.type = "button";
    button.setAttribute("aria-label", "أدوات البرنامج");
    button.setAttribute("aria-expanded", "false");
    button.setAttribute("aria-controls", "velto-tools-panel");
    panel.id = "velto-tools-panel";
    panel.setAttribute("role", "region");
    panel.setAttribute("aria-label", "أدوات البرنامج");
    button.setAttribute(MARK, "button");
    panel.setAttribute(MARK, "panel");
    var printRule = document.createElement("style");
    printRule.setAttribute(MARK, "print");
    printRule.textContent = "@media print{[" + MARK + "]{display:none!important}}";
    panel.appendChild(head);
    panel.appendChild(edition);
    panel.appendChild(qrButton);
    panel.appendChild(qrBox);
    panel.appendChild(note);

    edition.addEventListener("click", function (e) {
      e.preventDefault();
      if (editionUrl) openExt(editionUrl);
    });

    qrButton.addEventListener("click", function () {
      if (qrBox.style.display === "none") {
        // Set once, so the image is fetched only the first time the box opens.
        if (!image.getAttribute("src") && cfg.qrUrl) image.src = cfg.qrUrl;
        qrBox.style.display = "block";
        qrButton.textContent = QR_CLOSE;
        qrButton.setAttribute("aria-expanded", "true");
        placePanel();
        return;
      }
      qrBox.style.display = "none";
      qrButton.textContent = QR_LABEL;
      qrButton.setAttribute("aria-expanded", "false");
      placePanel();
    });

    function hidePanel() {
      panel.style.display = "none";
      button.setAttribute("aria-expanded", "false");
    }

    button.addEventListener("click", function () {
      if (panel.style.display === "none") {
        panel.style.display = "block";
        button.setAttribute("aria-expanded", "true");
        placePanel();
      } else hidePanel();
    });

    // A tap anywhere outside the button and the panel, or Escape, closes the panel.
    document.addEventListener(
      "pointerdown",
      function (e) {
        if (panel.style.display === "none") return;
        if (button.contains(e.target) || panel.contains(e.target)) return;
        hidePanel();
      },
      true,
    );
    document.addEventListener(
      "keydown",
      function (e) {
        if (e.key === "Escape" && panel.style.display !== "none") hidePanel();
      },
      true,
    );

    // The control of the page at a point, if any (the overlay lets probes through meanwhile).
    function controlAt(x, y) {
      var hit = document.elementFromPoint(x, y);
      var control = hit && hit.closest ? hit.closest(CONTROLS) : null;
      return control && !control.hasAttribute(MARK) ? control : null;
    }

    function touches(rects, left, top, width, height) {
      for (var i = 0; i < rects.length; i++) {
        var r = rects[i];
        if (r.left < left + width && r.right > left && r.top < top + height && r.bottom > top)
          return r;
      }
      return null;
    }

    // The lowest top edge for a box of this size at `left` whose surroundings (`margin` wide)
    // touch no control, or -1. A box is probed at a grid of points; a control found there moves
    // the next try above it, so a page costs a few probes per control along the edge.
    function lowestClear(known, left, width, height, viewHeight, margin) {
      var probes = 5;
      var top = viewHeight - LOW - height;
      while (top >= 4) {
        var bl = left - margin;
        var bt = top - margin;
        var bw = width + 2 * margin;
        var bh = height + 2 * margin;
        var blocker = touches(known, bl, bt, bw, bh);
        for (var i = 0; !blocker && i < probes * probes; i++) {
          var x = bl + ((i % probes) * (bw - 1)) / (probes - 1);
          var y = bt + (Math.floor(i / probes) * (bh - 1)) / (probes - 1);
          if (x < 0 || y < 0) continue;
          var control = controlAt(x, y);
          if (!control) continue;
          var r = control.getBoundingClientRect();
          if (!r.width || !r.height) continue;
          known.push(r);
          blocker = touches([r], bl, bt, bw, bh);
        }
        if (!blocker) return top;
        top = Math.min(top - 4, Math.floor(blocker.top - margin - height - 1));
      }
      return -1;
    }

    var shape = "";
    var liftedBy = 0;
    function place() {
      placeTimer = 0;
      try {
        if (!document.body || !document.body.contains(button)) return;
        var viewHeight = window.innerHeight;
        var oldEvents = button.style.pointerEvents;
        var panelShown = panel.style.display !== "none";
        button.style.pointerEvents = "none";
        panel.style.pointerEvents = "none";
        var known = [];
        var top = lowestClear(known, EDGE, SIZE, SIZE, viewHeight, 6);
        var next = "round";
        if (top < 0) {
          next = "slim";
          top = lowestClear(known, 0, SLIM, SIZE, viewHeight, 2);
          if (top < 0) top = viewHeight - LOW - SIZE;
        }
        button.style.pointerEvents = oldEvents;
        panel.style.pointerEvents = "";
        if (next !== shape) {
          shape = next;
          if (shape === "round") {
            button.style.left = EDGE + "px";
            button.style.width = SIZE + "px";
            button.style.borderRadius = "50%";
            button.style.fontSize = "22px";
          } else {
            button.style.left = "0px";
            button.style.width = SLIM + "px";
            button.style.borderRadius = "0 10px 10px 0";
            button.style.fontSize = "0px";
          }
        }
        // Moved by a transform from its resting place: a move of the button then never counts as
        // the page jumping (layout shift), while it still moves out of the controls' way.
        liftedBy = Math.max(-LOW, Math.round(viewHeight - top - SIZE) - LOW);
        button.style.transform = liftedBy ? "translateY(" + -liftedBy + "px)" : "";
        if (panelShown) placePanel();
      } catch (e) {}
    }

    // Above the button when it fits there, else below it.
    function placePanel() {
      var bottom = LOW + liftedBy;
      var above = bottom + SIZE + 10;
      if (above + panel.offsetHeight <= window.innerHeight - 8) {
        panel.style.top = "";
        panel.style.bottom = above + "px";
        return;
      }
      panel.style.bottom = "";
      panel.style.top = Math.max(8, window.innerHeight - bottom + 10) + "px";
    }

    // Once the page has been still for a moment: a list that grows in slices or a scroll under
    // way moves the button once, when it is done.
    var placeTimer = 0;
    function placeSoon() {
      if (placeTimer) clearTimeout(placeTimer);
      placeTimer = setTimeout(place, 80);
    }

    function mount() {
      try {
        var body = document.body;
        if (!body) return;
        if (!body.contains(button)) body.appendChild(button);
        if (!body.contains(panel)) body.appendChild(panel);
        var head = document.head || body;
        if (!head.contains(printRule)) head.appendChild(printRule);
        placeSoon();
      } catch (e) {}
    }

    mount();
    // A page script may rebuild the body before load; put the overlay back then.
    if (document.readyState !== "complete") window.addEventListener("load", mount);

    window.addEventListener("resize", placeSoon);
    window.addEventListener("scroll", placeSoon, true);
    // A sheet that slides in moves its controls without changing the page's markup.
    document.addEventListener("animationend", placeSoon, true);
    document.addEventListener("transitionend", placeSoon, true);
    try {
      new MutationObserver(function (changes) {
        for (var i = 0; i < changes.length; i++) {
          var node = changes[i].target;
          if (node !== button && node !== panel && !panel.contains(node)) {
            placeSoon();
            return;
          }
        }
      }).observe(document.documentElement, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: ["class", "style", "hidden"],
      });
    } catch (e) {}

    // The page itself asks the shell for nothing once loaded; this small request every few
    // minutes keeps the shell from ending while a window of it is open.
    setInterval(function () {
      try {
        fetch("/__bar.js", { cache: "no-store" }).catch(function () {});
      } catch (e) {}
    }, KEEP_ALIVE_MS);
  } catch (e) {}
})();
