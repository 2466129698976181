// The app without the accounts layer: a device that keeps its record to itself.
import { CORE_MODULES } from "./core-modules.js";
import { installHandle } from "./handle.js";

installHandle(CORE_MODULES);
