// The page frame, its manifest, the offline worker that never installs, the icons and the
// packaging list, as the shell serves them.
import crypto from "node:crypto";
import { test } from "node:test";
import assert from "node:assert/strict";
import { SERVED } from "../../scripts/ship-site.mjs";
import { useShellAndBrowser, openApp, fx, siteCopy, startShell } from "./harness.mjs";

const env = useShellAndBrowser();

const get = async (name) => {
  const answer = await fetch(new URL(name, env.shell.url));
  return {
    status: answer.status,
    type: answer.headers.get("content-type"),
    body: Buffer.from(await answer.arrayBuffer()),
  };
};

test("every screen path gets the frame, in its order, with empty mount points", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, { state: fx.state() });
  for (const address of ["/", "/index.html", "/members", "/meeting/abc"]) {
    const { status, body } = await get(address);
    assert.equal(status, 200, address);
    const frame = await page.evaluate((html) => {
      const doc = new DOMParser().parseFromString(html, "text/html");
      const head = Array.from(doc.head.children);
      const attr = (el, ...names) => names.map((n) => el.getAttribute(n));
      return {
        root: attr(doc.documentElement, "lang", "dir"),
        doctype: doc.doctype && doc.doctype.name,
        head: head.map((el) => {
          if (el.tagName === "SCRIPT")
            return ["script", el.getAttribute("src"), el.textContent.includes("serviceWorker")];
          if (el.tagName === "META")
            return ["meta", ...attr(el, "charset", "name", "content")].filter((v) => v !== null);
          if (el.tagName === "LINK")
            return ["link", ...attr(el, "rel", "href", "type")].filter((v) => v !== null);
          return [el.tagName.toLowerCase(), el.textContent];
        }),
        body: Array.from(doc.body.children).map((el) => [
          el.tagName.toLowerCase(),
          el.id || el.getAttribute("src") || "",
          el.className,
          el.tagName === "SCRIPT"
            ? el.hasAttribute("defer") || el.hasAttribute("async")
            : el.innerHTML,
        ]),
      };
    }, body.toString("utf8"));
    assert.deepEqual(frame.root, ["ar", "rtl"], address);
    assert.equal(frame.doctype, "html");
    assert.deepEqual(
      frame.head,
      [
        ["script", null, true],
        ["meta", "utf-8"],
        [
          "meta",
          "viewport",
          "width=device-width,initial-scale=1,maximum-scale=5,viewport-fit=cover",
        ],
        ["title", "نوريفا — حضور وافتقاد وتبرعات ومدارس أحد"],
        ["meta", "theme-color", "#6d1f2f"],
        [
          "meta",
          "description",
          "برنامج نوريفا: مخدومين وخدام وأسر، حضور اجتماعات ومدارس أحد، افتقاد الغائبين، تبرعات وعطاء وإيصالات، تقارير — يعمل أوفلاين.",
        ],
        ["link", "manifest", "manifest.webmanifest"],
        ["link", "icon", "icon.svg", "image/svg+xml"],
        ["link", "apple-touch-icon", "icon-192.png"],
        ["meta", "mobile-web-app-capable", "yes"],
        ["meta", "apple-mobile-web-app-capable", "yes"],
        ["meta", "apple-mobile-web-app-title", "نوريفا"],
        ["meta", "apple-mobile-web-app-status-bar-style", "black-translucent"],
        ["link", "stylesheet", "app.css"],
      ],
      address,
    );
    // The shell's overlay tag may follow the last inline script.
    assert.deepEqual(
      frame.body.slice(0, 7),
      [
        ["div", "app", "app", ""],
        ["div", "sheetRoot", "", ""],
        ["div", "printArea", "", ""],
        ["div", "toast", "", ""],
        ["script", "app.js", "", false],
        ["script", "", "", false],
        ["script", "", "", false],
      ],
      address,
    );
    assert.ok(frame.body.length <= 8, address);
  }
});

test("a browser that cannot read the app's script is told so in Arabic instead of a blank page", async (t) => {
  // The whole bundle fails to parse, as in a browser older than the syntax it is written in.
  const old = await startShell({ site: siteCopy({ "app.js": (text) => text + "\n}" }) });
  t.after(() => old.stop());
  const told = "المتصفح ده قديم على البرنامج";
  const advice = "حدّث Chrome أو Edge لنسخة 80 أو أحدث، وافتح البرنامج تاني";
  const cases = [
    ["the app's own script", env.shell, { session: fx.session("admin") }, false],
    ["a script it cannot read", old, { waitFor: null }, true],
  ];
  for (const [name, shell, options, tooOld] of cases) {
    const { page, errors } = await openApp(t, env.browser, shell, {
      state: fx.state(),
      ...options,
    });
    await page.waitForLoadState("load");
    const text = await page.locator("#app").innerText();
    assert.equal(text.includes(told), tooOld, name);
    assert.equal(text.includes(advice), tooOld, name);
    assert.equal(await page.evaluate(() => "torvane" in window), !tooOld, name);
    assert.deepEqual(
      errors.map((error) => error.name),
      tooOld ? ["SyntaxError"] : [],
      name,
    );
  }
});

test("no service worker ever registers and the listing stays empty", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  await page.waitForLoadState("load");
  const seen = await page.evaluate(async () => {
    const registration = await navigator.serviceWorker.register("sw.js");
    const unregistered = await registration.unregister();
    return {
      listed: (await navigator.serviceWorker.getRegistrations()).length,
      unregistered,
      controller: navigator.serviceWorker.controller,
    };
  });
  assert.deepEqual(seen, { listed: 0, unregistered: true, controller: null });
  // The browser itself knows of no worker for the page either.
  const cdp = await page.context().newCDPSession(page);
  const workers = [];
  cdp.on("ServiceWorker.workerRegistrationUpdated", (event) =>
    workers.push(...event.registrations),
  );
  await cdp.send("ServiceWorker.enable");
  await page.reload();
  await page.waitForLoadState("load");
  await page.waitForTimeout(200);
  assert.deepEqual(
    workers.filter((w) => !w.isDeleted),
    [],
  );
});

const WORKER_FILES = [
  "/",
  "/app.css",
  "/app.js",
  "/icon-192.png",
  "/icon-512.png",
  "/icon-maskable.png",
  "/icon.svg",
  "/index.html",
  "/manifest.webmanifest",
  "/print.woff2",
];

// The worker's cache is named for the version the site shipped as, on its version line.
async function workerCache() {
  const { status, body } = await get("/sw.js");
  assert.equal(status, 200);
  const version = body.toString("utf8").match(/^var VERSION = "(\d+)"; \/\/ site version$/m);
  assert.ok(version, "the worker carries the site version");
  assert.notEqual(version[1], "0", "the shipped worker carries the build's version");
  return `torvane-site-${version[1]}`;
}

test("the worker, once registered elsewhere, caches one version's files and serves them first, never api/ or a failed answer", async (t) => {
  const cacheName = await workerCache();
  // Served from a page without the stub, so the real worker installs.
  const { page } = await openApp(t, env.browser, env.shell, { state: fx.state(), waitFor: null });
  const bare = new URL("/__worker_probe.html", env.shell.url).href;
  await page.route(bare, (route) =>
    route.fulfill({ contentType: "text/html", body: "<!doctype html><title>probe</title>" }),
  );
  await page.goto(bare);
  const installed = await page.evaluate(async (name) => {
    const registration = await navigator.serviceWorker.register("/sw.js");
    await navigator.serviceWorker.ready;
    const cache = await caches.open(name);
    const keys = (await cache.keys()).map((r) => new URL(r.url).pathname).sort();
    return { scope: new URL(registration.scope).pathname, keys, names: await caches.keys() };
  }, cacheName);
  assert.equal(installed.scope, "/");
  assert.deepEqual(installed.keys, WORKER_FILES);
  assert.deepEqual(installed.names, [cacheName]);

  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const online = await page.evaluate(async () => (await fetch("/no-such-file.txt")).status);
  assert.equal(online, 404);
  await page.context().setOffline(true);
  const offline = await page.evaluate(async (name) => {
    const read = async (address) => {
      try {
        const answer = await fetch(address);
        return [answer.status, (await answer.text()).slice(0, 15)];
      } catch (error) {
        return "no network";
      }
    };
    return {
      css: (await read("/app.css?v=2"))[0],
      page: await read("/"),
      join: await read("/join"),
      missing: await read("/no-such-file.txt"),
      api: await read("/api/v2/health"),
      cached: (await (await caches.open(name)).keys()).length,
    };
  }, cacheName);
  await page.context().setOffline(false);
  assert.deepEqual(offline, {
    css: 200,
    page: [200, "<!doctype html>"],
    join: [200, "<!doctype html>"],
    missing: "no network",
    api: "no network",
    cached: WORKER_FILES.length,
  });
});

test("the manifest names only icons the site carries", async () => {
  const { status, body } = await get("/manifest.webmanifest");
  assert.equal(status, 200);
  const manifest = JSON.parse(body.toString("utf8"));
  assert.deepEqual(Object.fromEntries(Object.entries(manifest).filter(([k]) => k !== "icons")), {
    id: "./",
    name: "نوريفا — حضور وافتقاد وتبرعات",
    short_name: "نوريفا",
    description: "مخدومين وخدام وأسر، حضور ومدارس أحد، افتقاد، تبرعات وتقارير — يعمل أوفلاين.",
    lang: "ar",
    dir: "rtl",
    start_url: "./",
    scope: "./",
    display: "standalone",
    orientation: "portrait",
    background_color: "#f3f6f9",
    theme_color: "#6d1f2f",
  });
  assert.deepEqual(manifest.icons, [
    { src: "icon-192.png", sizes: "192x192", type: "image/png", purpose: "any" },
    { src: "icon-512.png", sizes: "512x512", type: "image/png", purpose: "any" },
    { src: "icon-maskable.png", sizes: "512x512", type: "image/png", purpose: "maskable" },
  ]);
  for (const icon of manifest.icons)
    assert.equal((await get(`/${icon.src}`)).status, 200, icon.src);
});

test("the icons: the drawn emblem and its 192 px copy with transparent corners", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, { state: fx.state() });
  const seen = await page.evaluate(async () => {
    const load = (src) =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = reject;
        img.src = src;
      });
    const pixels = (img, size, points) => {
      const canvas = document.createElement("canvas");
      canvas.width = size;
      canvas.height = size;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0, size, size);
      return points.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data));
    };
    const png = await load("icon-192.png");
    const svg = await load("icon.svg");
    // corner, top-left of the square, bottom-right of it, the cross's crossing, the base line
    const at = [
      [1, 1],
      [40, 40],
      [160, 160],
      [96, 71],
      [96, 151],
    ];
    return {
      png: [png.naturalWidth, png.naturalHeight],
      svg: [svg.naturalWidth, svg.naturalHeight],
      pngPixels: pixels(png, 192, at),
      svgPixels: pixels(svg, 192, at),
    };
  });
  assert.deepEqual(seen.png, [192, 192]);
  assert.deepEqual(seen.svg, [512, 512]);
  for (const pixelsOf of [seen.pngPixels, seen.svgPixels]) {
    const [corner, topLeft, bottomRight, cross, base] = pixelsOf;
    assert.equal(corner[3], 0, "corner outside the rounded square is transparent");
    assert.ok(topLeft[3] === 255 && bottomRight[3] === 255);
    assert.ok(
      Math.abs(topLeft[0] - 0x6d) < 24 && Math.abs(bottomRight[0] - 0xa2) < 24,
      "gradient from brand to brand2",
    );
    assert.ok(topLeft[0] < bottomRight[0]);
    assert.deepEqual(cross.slice(0, 3), [255, 255, 255], "white stroke where the cross lines meet");
    assert.deepEqual(base.slice(0, 3), [255, 255, 255], "white base line");
  }
  const { body } = await get("/icon-192.png");
  assert.equal(body[25], 6, "the PNG carries an alpha channel (colour type 6)");
});

test("the packaging list gives the size and digest of every file as the shell serves it", async () => {
  const served = await get("/bundle-meta.json");
  assert.equal(served.status, 200);
  const meta = JSON.parse(served.body.toString("utf8"));
  assert.deepEqual(Object.keys(meta), ["base", "files", "total_bytes", "external_hosts"]);
  assert.deepEqual(
    meta.files.map((f) => f.path),
    SERVED.map((f) => f.name).filter((name) => name !== "bundle-meta.json"),
  );
  for (const file of meta.files) {
    const { status, body: served } = await get("/" + file.path);
    assert.equal(status, 200, file.path);
    // The page is listed as shipped, before the shell adds its overlay tag.
    const body =
      file.path === "index.html"
        ? Buffer.from(served.toString("utf8").replace('<script src="/__bar.js"></script>', ""))
        : served;
    assert.equal(file.bytes, body.length, file.path);
    assert.equal(file.sha256, crypto.createHash("sha256").update(body).digest("hex"), file.path);
    assert.equal(file.url, "./" + file.path);
  }
  assert.equal(
    meta.total_bytes,
    meta.files.reduce((total, f) => total + f.bytes, 0),
  );
  assert.deepEqual(meta.external_hosts, []);
});
