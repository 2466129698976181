// The way out of a bad release of the hosted app: served as sw.js in place of the offline worker,
// it takes over at once, removes every cache of the app, unregisters itself and reloads the open
// pages, which then load whatever the server serves, from the network.
self.addEventListener("install", function () {
  self.skipWaiting();
});

self.addEventListener("activate", function (event) {
  event.waitUntil(
    caches
      .keys()
      .then(function (names) {
        return Promise.all(
          names.map(function (name) {
            return caches.delete(name);
          }),
        );
      })
      .then(function () {
        return self.registration.unregister();
      })
      .then(function () {
        return self.clients.matchAll({ type: "window" });
      })
      .then(function (pages) {
        pages.forEach(function (page) {
          page.navigate(page.url);
        });
      }),
  );
});
