// The sync server this build talks to: the build sets it (the bundler's define), a page served
// without a build talks to a server on this machine.

/* global __SYNC_ORIGIN__ */
export var SYNC_ORIGIN =
  typeof __SYNC_ORIGIN__ === "string" ? __SYNC_ORIGIN__ : "http://127.0.0.1:8787";
