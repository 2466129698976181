// The offline worker of the app as the sync server hosts it (the shell's copy registers none).
// One version's files are cached together, under that version's name, and served from there first:
// an open app never mixes two versions. A new version's worker installs once every file of it is
// cached, then waits, and takes over at the next start, removing the older caches. Nothing under
// api/ and no answer but a 200 is ever cached. A release that must be undone ships a worker that
// unregisters itself (see the README).
var VERSION = "0"; // site version
var CACHE = "torvane-site-" + VERSION;
var ASSETS = [
  "./",
  "./index.html",
  "./app.css",
  "./app.js",
  "./manifest.webmanifest",
  "./icon.svg",
  "./icon-192.png",
  "./icon-512.png",
  "./icon-maskable.png",
  "./print.woff2",
];

self.addEventListener("install", function (event) {
  event.waitUntil(
    caches.open(CACHE).then(function (cache) {
      // Fresh from the network, not from the browser's HTTP cache; addAll fails on any answer
      // that is not ok, and then this version is not installed at all.
      return cache.addAll(
        ASSETS.map(function (asset) {
          return new Request(asset, { cache: "reload" });
        }),
      );
    }),
  );
});

self.addEventListener("activate", function (event) {
  event.waitUntil(
    caches
      .keys()
      .then(function (names) {
        return Promise.all(
          names
            .filter(function (name) {
              return name !== CACHE;
            })
            .map(function (name) {
              return caches.delete(name);
            }),
        );
      })
      .then(function () {
        return self.clients.claim();
      }),
  );
});

// The app's own pages: every one of them is the one page of the app.
var PAGES = ["", "index.html", "join"];

function scopePath(url) {
  var scope = new URL(self.registration.scope).pathname;
  return url.pathname.indexOf(scope) === 0 ? url.pathname.slice(scope.length) : null;
}

self.addEventListener("fetch", function (event) {
  var request = event.request;
  if (request.method !== "GET") return;
  var url = new URL(request.url);
  var path = url.origin === self.location.origin ? scopePath(url) : null;
  if (path === null || path.indexOf("api/") === 0) return;
  var page = PAGES.indexOf(path) >= 0;
  if (!page && ASSETS.indexOf("./" + path) < 0) return;
  event.respondWith(
    caches.open(CACHE).then(function (cache) {
      return cache
        .match(page ? "./index.html" : request, { ignoreSearch: true })
        .then(function (hit) {
          return hit || fetch(request);
        });
    }),
  );
});
