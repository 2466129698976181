/* Tools overlay: a round button in the lower left corner that opens a small panel with the other
   edition, a QR code of the download page and the offline note. It shares nothing with the app but
   the page, so everything stays inside this one function. */
(function () {
  try {
    if (window.__veltoTools) return;
    window.__veltoTools = 1;

    var cfg = window.__VELTO_CFG || {};
    var isWindows = cfg.platform === "windows";
    var QR_LABEL = "رمز QR لصفحة التحميل";
    var QR_CLOSE = "اقفل الرمز";
    var LINK_STYLE =
      "display:block;padding:10px;border-radius:10px;text-align:center;" +
      "text-decoration:none;margin-bottom:8px;cursor:pointer;";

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

    var button = element(
      "div",
      "position:fixed;bottom:16px;left:14px;width:46px;height:46px;border-radius:50%;" +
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
    var qrButton = element(
      "a",
      LINK_STYLE + "background:#e2e8f0;color:#0f172a;margin-bottom:0",
      QR_LABEL,
    );
    var qrBox = element("div", "display:none;text-align:center;margin-top:10px");
    var image = element("img", "width:172px;height:172px;border-radius:8px;background:#fff");
    image.alt = "QR";
    qrBox.appendChild(image);
    var note = element(
      "div",
      "font-size:11.5px;color:#94a3b8;text-align:center;margin-top:10px",
      "البرنامج شغال أوفلاين",
    );
    panel.appendChild(head);
    panel.appendChild(edition);
    panel.appendChild(qrButton);
    panel.appendChild(qrBox);
    panel.appendChild(note);

    edition.addEventListener("click", function () {
      var address = isWindows ? cfg.apkUrl : cfg.winUrl;
      if (address) openExt(address);
    });

    qrButton.addEventListener("click", function () {
      if (qrBox.style.display === "none") {
        // Set once, so the image is fetched only the first time the box opens.
        if (!image.getAttribute("src") && cfg.qrUrl) image.src = cfg.qrUrl;
        qrBox.style.display = "block";
        qrButton.textContent = QR_CLOSE;
        return;
      }
      qrBox.style.display = "none";
      qrButton.textContent = QR_LABEL;
    });

    button.addEventListener("click", function () {
      panel.style.display = panel.style.display === "none" ? "block" : "none";
    });

    function mount() {
      try {
        var body = document.body;
        if (!body) return;
        if (!body.contains(button)) body.appendChild(button);
        if (!body.contains(panel)) body.appendChild(panel);
      } catch (e) {}
    }

    mount();
    // A page script may rebuild the body before load; put the overlay back then.
    if (document.readyState !== "complete") window.addEventListener("load", mount);
  } catch (e) {}
})();
