var SYNC_ORIGIN = "http://127.0.0.1:8787"; // build setting
