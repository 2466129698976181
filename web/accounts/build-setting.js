// The sync server this build talks to: the build sets it (the bundler's define), a page served
// without a build talks to a server on this machine. The hosted app talks to the server it came from.
import { HOSTED, hostedBase } from "../record/served-by.js";

/* global __SYNC_ORIGIN__ */
export var SYNC_ORIGIN = HOSTED
  ? hostedBase()
  : typeof __SYNC_ORIGIN__ === "string"
    ? __SYNC_ORIGIN__
    : "http://127.0.0.1:8787";
