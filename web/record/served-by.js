// Who serves this page: the sync server (the hosted app, on a phone or any browser) or the desktop
// shell. The sync server marks every page it hands out with a meta, before any script, whose
// content is its API's address relative to the page; the shell's copy has none.

function hostedMark() {
  try {
    return document.querySelector('meta[name="torvane-hosted"]');
  } catch (e) {
    return null;
  }
}

var mark = typeof document !== "undefined" ? hostedMark() : null;

export var HOSTED = !!mark;

// The hosted app's sync server: the address its API is at, without the API's own path, so that a
// proxy's path prefix stays in every call. Empty outside the hosted app.
export function hostedBase() {
  if (!mark) return "";
  var api = new URL(mark.getAttribute("content") || "api/v2", location.href).href;
  return api.replace(/\/+$/, "").replace(/\/api\/v2$/, "");
}
