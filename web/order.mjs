// The order in which the web app's source files are joined into the scripts the site serves.
// Every file is plain top-level code of a classic script: what it declares is a global that later
// files, and sync.js after app.js, use and may replace by name.
export const JOINED = {
  "site/app.js": [
    "web/app/record.js",
    "web/app/stored-marks.js",
    "web/app/store.js",
    "web/app/store-base.js",
    "web/app/store-move.js",
    "web/app/store-writers.js",
    "web/app/storage-space.js",
    "web/roles.json",
    "web/app/roles.js",
    "web/app/format.js",
    "web/app/toast-and-icons.js",
    "web/app/frame.js",
    "web/app/sheet-and-events.js",
    "web/app/figures.js",
    "web/app/markup.js",
    "web/app/archive.js",
    "web/app/long-lists.js",
    "web/app/after-first-frame.js",
    "web/app/home.js",
    "web/app/attendance.js",
    "web/app/follow-up.js",
    "web/app/donations.js",
    "web/app/amount-in-words.js",
    "web/app/printing.js",
    "web/app/members.js",
    "web/app/servants-families-classes.js",
    "web/app/reports.js",
    "web/app/more-and-settings.js",
    "web/app/spreadsheets.js",
    "web/app/clean-up.js",
    "web/app/stage-move.js",
    "web/app/year-statement.js",
    "web/app/attendance-trends.js",
    "web/app/member-chart.js",
    "web/app/class-charts.js",
    "web/app/printed-lists.js",
    "web/app/all-present.js",
    "web/app/messages.js",
    "web/app/start.js",
  ],
  "site/sync.js": [
    "web/sync/build-setting.js",
    "web/sync/server-calls.js",
    "web/sync/login-screens.js",
    "web/sync/service-code.js",
    "web/sync/sessions.js",
    "web/sync/registration.js",
    "web/sync/sync-engine.js",
    "web/sync/shared-service.js",
    "web/sync/shared-restore.js",
    "web/sync/shared-data.js",
    "web/sync/account-admin.js",
    "web/sync/account-references.js",
    "web/sync/leader-lists.js",
    "web/sync/all-present-catch-up.js",
    "web/sync/attach.js",
  ],
};

// JSON sources, each joined as one global holding its value.
export const JSON_GLOBALS = { "web/roles.json": "ROLE_TABLE" };

// Names that a later file declares again on purpose, replacing the earlier one.
export const REDECLARED = ["loginHTML", "catchUpBeforeMarking"];
