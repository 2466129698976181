// The device's date against the server's. Cheap phones often keep a wrong date, and every meeting
// and donation is filed on the device's today: each sync answer carries the server's time (`now`,
// milliseconds; an older server sends none and the last reading stays), and while the device is
// more than a day off, home and the shared-data card say so.

import { esc, fmtDate } from "../format/format.js";
import { addPart } from "../record/hooks.js";
import { todayISO } from "../record/lookups.js";
import { cfg } from "./server-calls.js";

var CLOCK_OFF_LIMIT_MS = 24 * 60 * 60 * 1000;

export function takeServerTime(now) {
  if (typeof now !== "number" || !isFinite(now) || now <= 0) return;
  cfg.clockOff = now - Date.now();
}

// The server's time now as the last answer showed it, or 0 while the device's date is right.
function serverTimeWhenOff() {
  var off = cfg && Number(cfg.clockOff);
  if (!off || Math.abs(off) <= CLOCK_OFF_LIMIT_MS) return 0;
  return Date.now() + off;
}

export function deviceClockWarningHTML() {
  var server = serverTimeWhenOff();
  if (!server) return "";
  return (
    '<div class="card clock-warning" style="background:#fdecec;border:1px solid #f5c2c0;color:#b42318">' +
    '<div class="b">تاريخ الجهاز غلط</div>' +
    '<div class="small">' +
    esc(
      "الجهاز بيقول " +
        fmtDate(todayISO()) +
        " والنهارده " +
        fmtDate(todayISO(server)) +
        " — ظبط التاريخ والساعة من إعدادات الجهاز، عشان الاجتماعات والتبرعات تتسجل في يومها",
    ) +
    "</div></div>"
  );
}

export function attachDeviceClock() {
  addPart("screen:home", function (html) {
    return deviceClockWarningHTML() + html;
  });
}
