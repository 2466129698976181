// Who serves this page: the sync server (the hosted app, on a phone or any browser) or the desktop
// shell. The page carries a meta that the sync server sets to "server" as it serves it; the shell
// and the update archive leave it as built.

function servedBy() {
  try {
    var meta = document.querySelector('meta[name="torvane-served-by"]');
    return meta ? meta.getAttribute("content") : "";
  } catch (e) {
    return "";
  }
}

export var HOSTED = typeof document !== "undefined" && servedBy() === "server";

// The hosted app's address: the folder its page was served from, so that a proxy's path prefix
// stays in every call. Empty outside the hosted app.
export function hostedBase() {
  return HOSTED ? new URL(".", location.href).href.replace(/\/+$/, "") : "";
}
