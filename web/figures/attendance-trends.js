// Attendance over time, the figures: a member's months, each class's weeks, the classes that fell
// most, and the newest meeting against the ones before it of the same group (the home figure's
// line). Every series comes from one pass over the meetings. The charts that draw them are in
// member-chart.js and class-charts.js; both are drawn after their screen (drawnLaterHTML, below).

import { countedText, esc, ltrHTML } from "../format/format.js";
import { NOUN } from "../format/markup.js";
import { MT_CLASS, asText, refText, todayISO } from "../record/lookups.js";
import { state } from "../record/record.js";
import { meetingsNewestFirst, onRoster, ownMark, rosterCounter } from "./figures.js";
import { countedMeetings, twinKey } from "./twin-sets.js";

var DAY_MS = 86400000;
var CHART_MONTHS = 12;
var FALL_WEEKS = 8;
var TREND_BEFORE = 4;

// A date's day number, free of daylight-saving hours (Egypt moves its clocks).
function dayNumber(text) {
  var parts = asText(text).slice(0, 10).split("-");
  var n = Date.UTC(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2])) / DAY_MS;
  return isFinite(n) ? n : NaN;
}
function dayText(n) {
  return new Date(n * DAY_MS).toISOString().slice(0, 10);
}
// Weeks start on Saturday, as the Egyptian calendar does.
function weekStartDay(n) {
  return n - ((new Date(n * DAY_MS).getUTCDay() + 1) % 7);
}

// The last `count` months ending with the current one, oldest first, as YYYY-MM.
function monthsBack(count) {
  var months = [];
  for (var k = count - 1; k >= 0; k--) {
    var day = new Date();
    day.setDate(1);
    day.setMonth(day.getMonth() - k);
    months.push(todayISO(day).slice(0, 7));
  }
  return months;
}

// A member's marks month by month over the last twelve months, in the meetings whose roster holds
// the member (as memberMeetings counts them); `held` counts unmarked meetings too.
export function memberMonthly(member) {
  var byMonth = new Map();
  var months = monthsBack(CHART_MONTHS).map(function (month) {
    var entry = { month: month, p: 0, e: 0, a: 0, held: 0 };
    byMonth.set(month, entry);
    return entry;
  });
  var meetings = countedMeetings(state.meetings);
  for (var i = 0; i < meetings.length; i++) {
    var mt = meetings[i];
    if (!mt) continue;
    var entry = byMonth.get(asText(mt.date).slice(0, 7));
    if (!entry || !onRoster(mt, member)) continue;
    entry.held++;
    var mark = ownMark(mt, member.id);
    if (mark === "p" || mark === "e" || mark === "a") entry[mark]++;
  }
  return months;
}

// Each class's attendance week by week from `from` to `to` (present over roster, summed over the
// class's Sunday-school meetings of the week, so a week of one meeting is that meeting's pct), and
// its attendance over the last eight weeks against the eight before.
export function classSeries(from, to) {
  var first = weekStartDay(dayNumber(from));
  var last = dayNumber(to);
  var weeks = [];
  for (var w = first; w <= last; w += 7) weeks.push(w);
  var today = dayNumber(todayISO());
  var recentFrom = today - 7 * FALL_WEEKS + 1;
  var beforeFrom = recentFrom - 7 * FALL_WEEKS;
  var byClass = new Map();
  state.classes.forEach(function (cls) {
    if (!cls || byClass.has(cls.id)) return;
    byClass.set(cls.id, {
      cls: cls,
      weeks: weeks.map(function (start) {
        return { start: dayText(start), p: 0, total: 0, pct: null };
      }),
      recent: { p: 0, total: 0 },
      before: { p: 0, total: 0 },
    });
  });
  var statsOf = classPresence();
  // Dates compare as text, as everywhere in the app; only a meeting of the period needs its day.
  var periodFrom = dayText(first);
  var periodTo = asText(to).slice(0, 10);
  var recentText = dayText(recentFrom);
  var beforeText = dayText(beforeFrom);
  var todayText = dayText(today);
  // A day of twin meetings counts once, with their marks together.
  var meetings = countedMeetings(state.meetings);
  for (var i = 0; i < meetings.length; i++) {
    var mt = meetings[i];
    if (!mt || mt.type !== MT_CLASS) continue;
    var entry = byClass.get(mt.groupId);
    if (!entry) continue;
    var date = asText(mt.date).slice(0, 10);
    var index =
      date >= periodFrom && date <= periodTo ? Math.floor((dayNumber(date) - first) / 7) : -1;
    var part = date >= recentText && date <= todayText ? entry.recent : null;
    if (!part && date >= beforeText && date < recentText) part = entry.before;
    if (index < 0 && !part) continue;
    var stats = statsOf(mt);
    if (index >= 0) {
      entry.weeks[index].p += stats.p;
      entry.weeks[index].total += stats.total;
    }
    if (part) {
      part.p += stats.p;
      part.total += stats.total;
    }
  }
  var list = Array.from(byClass.values());
  list.forEach(function (entry) {
    entry.weeks.forEach(function (week) {
      if (week.total) week.pct = Math.round((100 * week.p) / week.total);
    });
  });
  return list;
}

// Present marks and roster size of a class meeting, as attStats counts them (the roster is the
// members whose class is the meeting's group; a mark counts once for every record holding its
// member id there), from one pass over the members: only these two figures, without the
// general roster test per mark.
function classPresence() {
  var classesOf = new Map();
  var sizes = new Map();
  var members = state.members;
  for (var i = 0; i < members.length; i++) {
    var m = members[i];
    if (!m) continue;
    var c = refText(m.classId);
    sizes.set(c, (sizes.get(c) || 0) + 1);
    var held = classesOf.get(m.id);
    if (held) held.push(c);
    else classesOf.set(m.id, [c]);
  }
  return function (mt) {
    var group = refText(mt.groupId);
    var present = 0;
    var att = mt.att;
    if (att && typeof att === "object") {
      for (var key in att) {
        if (att[key] !== "p") continue;
        var list = classesOf.get(key);
        if (!list) continue;
        for (var j = 0; j < list.length; j++) if (list[j] === group) present++;
      }
    }
    return { p: present, total: sizes.get(group) || 0 };
  };
}

export function sharePct(part) {
  return part.total ? Math.round((100 * part.p) / part.total) : null;
}

// The classes whose attendance fell most over the last eight weeks against the eight before.
export function biggestFallers(series, count) {
  return series
    .map(function (entry) {
      var now = sharePct(entry.recent);
      var before = sharePct(entry.before);
      return {
        cls: entry.cls,
        now: now,
        before: before,
        change: now === null || before === null ? 0 : now - before,
      };
    })
    .filter(function (row) {
      return row.now !== null && row.before !== null && row.change < 0;
    })
    .sort(function (a, b) {
      return a.change - b.change;
    })
    .slice(0, count);
}

// The newest meeting against the mean of the (up to) four meetings before it of the same group;
// `ordered` (the meetings newest first) and `statsOf` (a rosterCounter) when the caller has them.
function newestTrend(newest, ordered, statsOf) {
  if (!newest) return null;
  // The newest meeting's twins are no meetings before it, and a day of twins counts once.
  ordered = countedMeetings(ordered || meetingsNewestFirst());
  var key = twinKey(newest);
  var at = -1;
  for (var n = 0; n < ordered.length && at < 0; n++) if (twinKey(ordered[n]) === key) at = n;
  var before = [];
  for (var i = at + 1; i < ordered.length && before.length < TREND_BEFORE; i++) {
    var mt = ordered[i];
    if (mt.type === newest.type && refText(mt.groupId) === refText(newest.groupId)) before.push(mt);
  }
  if (!before.length) return null;
  var stats = [newest].concat(before).map(statsOf || rosterCounter());
  var mean = 0;
  for (var k = 1; k < stats.length; k++) mean += stats[k].pct;
  mean = Math.round(mean / before.length);
  return { pct: stats[0].pct, mean: mean, change: stats[0].pct - mean, count: before.length };
}

export function signedPct(change) {
  return (change > 0 ? "+" : change < 0 ? "−" : "±") + Math.abs(change) + "%";
}

export function newestTrendHTML(newest, ordered, statsOf) {
  var trend = newestTrend(newest, ordered, statsOf);
  if (!trend) return "";
  return (
    '<div class="sub trend" data-change="' +
    trend.change +
    '">' +
    ltrHTML(signedPct(trend.change)) +
    (trend.count === 1
      ? " عن الاجتماع اللي قبله"
      : " عن متوسط " + esc(countedText(trend.count, NOUN.meeting)) + " قبله") +
    "</div>"
  );
}
