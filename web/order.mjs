// The order in which the web app's source files are joined into the scripts the site serves.
// Later files may use and replace what earlier ones declare; sync.js runs after app.js.
export const JOINED = {
  "site/app.js": [
    "web/app/core.js",
    "web/app/figures-home-attendance-follow-up.js",
    "web/app/donations-to-settings.js",
    "web/app/start.js",
  ],
  "site/sync.js": [
    "web/sync/build-setting.js",
    "web/sync/server-calls.js",
    "web/sync/login.js",
    "web/sync/registration.js",
    "web/sync/sync-engine.js",
    "web/sync/administration.js",
    "web/sync/attach.js",
  ],
};
