// Restoring a backup on a device attached to a shared service. The server's copy wins for every
// record it holds (the backup's copy waits for it and is replaced when it arrives); records found
// only in the backup go out as new records once the full pull has shown the server lacks them; no
// deletion is sent because of a restore; a record deleted elsewhere since the backup stays deleted;
// the device's unsent changes are kept and go out; the service's details and settings stay the
// service's; and the receipt counter never goes down.

import { num } from "../format/format.js";
import { toast } from "../format/toast-and-icons.js";
import { route } from "../frame/frame.js";
import { provide } from "../record/hooks.js";
import { COLLS, completeState, isPlainObject, save, setState, state } from "../record/record.js";
import { isValidBackup } from "../screens/more-and-settings.js";
import { configuredCode } from "./login-screens.js";
import { base, cfg, hashOf, saveBase, saveCfg, setBase } from "./server-calls.js";
import { BASE_RESTORED, SERVICE_BASE, syncBase } from "./sync-base.js";
import { collect } from "./sync-collect.js";
import { schedule } from "./sync-schedule.js";

export var RESTORE_BASE = "_restore";

function sharedDevice() {
  return !!(cfg && cfg.owner && configuredCode());
}

export function restorePending() {
  return base && isPlainObject(base[RESTORE_BASE]) ? base[RESTORE_BASE] : null;
}

function restoreKey(coll, rid) {
  return coll + "\n" + rid;
}

function restoreShared(parsed) {
  var unsent = collect();
  var kept = { church: state.church, settings: state.settings, seq: state.seq };
  var next = completeState(parsed);
  next.church = kept.church;
  next.settings = kept.settings;
  next.seq = Object.assign({}, next.seq, {
    receipt: Math.max(num(kept.seq && kept.seq.receipt) || 1, num(next.seq.receipt) || 1),
  });
  var fresh = {};
  var pending = {};
  COLLS.forEach(function (coll) {
    fresh[coll] = {};
    next[coll].forEach(function (rec) {
      if (!rec || !rec.id) return;
      fresh[coll][rec.id] = hashOf(rec);
      pending[restoreKey(coll, rec.id)] = 1;
    });
  });
  if (typeof base[SERVICE_BASE] === "string") fresh[SERVICE_BASE] = base[SERVICE_BASE];
  fresh[RESTORE_BASE] = pending;
  setState(next);
  setBase(fresh);
  // Unsent changes made before the restore stay changes: they go out at the next sync.
  unsent.forEach(function (row) {
    var list = state[row.coll];
    var at = list.findIndex(function (rec) {
      return rec && rec.id === row.rid;
    });
    delete pending[restoreKey(row.coll, row.rid)];
    if (row.del) {
      if (at >= 0) list.splice(at, 1);
      base[row.coll][row.rid] = BASE_RESTORED;
      return;
    }
    if (at >= 0) list[at] = row.data;
    else list.push(row.data);
    delete base[row.coll][row.rid];
  });
  cfg.cursor = 0;
  saveCfg();
  saveBase();
  save();
  toast("اتسترجع البيانات ✓ — هتتظبط مع السيرفر في المزامنة الجاية");
  route("home");
}

// A pulled row settles a restored record: the server holds it (or holds its deletion).
export function settleRestored(coll, rid) {
  var pending = restorePending();
  if (pending) delete pending[restoreKey(coll, rid)];
}

// Once the whole pull came in, what the server never sent is the backup's own: it goes out new.
export function releaseRestored() {
  var pending = restorePending();
  if (!pending) return;
  Object.keys(pending).forEach(function (key) {
    var cut = key.indexOf("\n");
    var known = syncBase(key.slice(0, cut));
    delete known[key.slice(cut + 1)];
  });
  delete base[RESTORE_BASE];
  saveBase();
  if (Object.keys(pending).length) schedule(0);
}

export function attachSharedRestore() {
  provide("restoreFromText", function (content, appRestore) {
    if (!sharedDevice()) return appRestore(content);
    var parsed;
    try {
      parsed = JSON.parse(content);
    } catch (e) {
      parsed = null;
    }
    if (!isValidBackup(parsed)) return appRestore(content);
    if (
      !confirm(
        "الجهاز ده مربوط بخدمة مشتركة: اللي على السيرفر هيفضل زي ما هو، والسجلات اللي في النسخة بس هتترفع كسجلات جديدة، ومش هيتمسح حاجة من الأجهزة التانية. تكمل؟",
      )
    )
      return;
    restoreShared(parsed);
  });
}
