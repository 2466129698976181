// The web app's layers, lowest first; a module imports only from its own layer and those below.
//   record    the record, the store, the role table and the extension points (hooks.js)
//   format    formatting and shared markup
//   frame     the page frame: router, header, tab bar, sheets, the one event dispatcher
//   figures   derived figures
//   screens   the screens
//   accounts  server calls, sessions, the sync engine, administration
// Modules of one layer may need each other both ways (the sync engine and its parts); a cycle
// through two layers cannot happen, as it would need an upward import. main.js, core-main.js,
// core-modules.js and handle.js put the layers together and import from every one.
const LAYERS = ["record", "format", "frame", "figures", "screens", "accounts"];

const above = (index) => LAYERS.slice(index + 1).join("|");

module.exports = {
  forbidden: [
    ...LAYERS.slice(0, -1).map((layer, index) => ({
      name: `${layer}-imports-from-below`,
      comment: `${layer} may import only from ${LAYERS.slice(0, index + 1).join(", ")}`,
      severity: "error",
      from: { path: `^web/${layer}/` },
      to: { path: `^web/(${above(index)})/` },
    })),
    {
      name: "only-known-places",
      comment: "every module lives in a layer's folder, or is one of the entry files",
      severity: "error",
      from: { path: "^web/" },
      to: {
        path: "^web/",
        pathNot: `^web/((${LAYERS.join("|")})/|roles\\.json$|handle\\.js$|core-modules\\.js$)`,
      },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    moduleSystems: ["es6"],
  },
};
