// The sync status line of the settings: whether the device syncs, and when it last did.

import { esc } from "../format/format.js";
import { session } from "../record/record.js";
import { RELOGIN_TEXT } from "./ended-sessions.js";
import { cfg, online } from "./server-calls.js";
import { engine, syncReady } from "./sync-engine.js";

export function ago(time) {
  time = Number(time) || 0;
  if (!time) return "لسه";
  var d = Math.round((Date.now() - time) / 1000);
  if (d < 60) return "دلوقتي";
  if (d < 3600) return "من " + Math.round(d / 60) + " دقيقة";
  if (d < 86400) return "من " + Math.round(d / 3600) + " ساعة";
  return "من " + Math.round(d / 86400) + " يوم";
}

export function statusHTML() {
  // An expired token: the work goes on here, and one online login brings syncing back.
  if (session && cfg && !cfg.token)
    return (
      '<span class="badge">محتاج دخول</span> <span class="small muted">' +
      esc(RELOGIN_TEXT) +
      '</span> <button class="btn sm ghost" data-act="syncRelogin">ادخل تاني</button>'
    );
  if (!syncReady()) return '<span class="badge">مش متصل</span>';
  if (engine.busy) return '<span class="badge processing">بيزامن…</span>';
  if (!online())
    return '<span class="badge">أوفلاين</span> <span class="small muted">هيترفع لما النت يرجع</span>';
  if (cfg.lastErr)
    return '<span class="badge" style="background:#fdecec;color:#b42318">مشكلة في الاتصال</span>';
  return (
    '<span class="badge ready">متصل</span> <span class="small muted">آخر مزامنة ' +
    esc(ago(cfg.lastSync)) +
    "</span>"
  );
}

export function status() {
  var line = document.getElementById("syncStatusLine");
  if (line) line.innerHTML = statusHTML();
}
