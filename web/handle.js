// The one handle on the running app, for scripts, tests, benchmarks and the DevTools console:
// `window.torvane`. `record` and `session` are the live values; `router` draws and moves between
// screens; `actions` is the registry the one dispatcher runs; `idle()` settles once the store has
// written everything; `sync()` runs a sync (a build without the accounts layer has none).
// `names` reaches every module's exports by name, read live; assigning one that its module
// exports a setter for goes through that setter.

function allNames(modules) {
  const names = {};
  for (const exports of modules) {
    for (const name of Object.keys(exports)) {
      const setter = exports["set" + name[0].toUpperCase() + name.slice(1)];
      Object.defineProperty(names, name, {
        enumerable: true,
        get: () => exports[name],
        set: typeof setter === "function" ? setter : undefined,
      });
    }
  }
  return names;
}

export function installHandle(modules) {
  const names = allNames(modules);
  window.torvane = {
    get record() {
      return names.state;
    },
    get session() {
      return names.session;
    },
    router: {
      go: names.route,
      render: names.render,
      get screen() {
        return names.RN;
      },
      get args() {
        return names.RA;
      },
      screens: names.SCREENS,
    },
    actions: names.ACTIONS,
    idle: names.storeIdle,
    sync: names.syncNow || null,
    names,
  };
}
