// Attendance over time: a member's months, each class's weeks, the classes that fell most, and the
// newest meeting against the ones before it of the same group. Every series comes from one pass
// over the meetings; the charts are inline SVG in black-and-white-safe shapes (solid, hatched and
// outlined bars; lines with dots), each figure also written as a number.

var DAY_MS = 86400000;
var CHART_MONTHS = 12;
var FALL_WEEKS = 8;
var TREND_BEFORE = 4;
var chartIds = 0;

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
function memberMonthly(member) {
  var byMonth = new Map();
  var months = monthsBack(CHART_MONTHS).map(function (month) {
    var entry = { month: month, p: 0, e: 0, a: 0, held: 0 };
    byMonth.set(month, entry);
    return entry;
  });
  var meetings = state.meetings;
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
function classSeries(from, to) {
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
  var meetings = state.meetings;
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

function sharePct(part) {
  return part.total ? Math.round((100 * part.p) / part.total) : null;
}

// The classes whose attendance fell most over the last eight weeks against the eight before.
function biggestFallers(series, count) {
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

// The newest meeting against the mean of the (up to) four meetings before it of the same group.
function newestTrend(newest) {
  if (!newest) return null;
  var ordered = meetingsNewestFirst();
  var at = ordered.indexOf(newest);
  var before = [];
  for (var i = at + 1; i < ordered.length && before.length < TREND_BEFORE; i++) {
    var mt = ordered[i];
    if (mt.type === newest.type && refText(mt.groupId) === refText(newest.groupId)) before.push(mt);
  }
  if (!before.length) return null;
  var stats = attStatsMany([newest].concat(before));
  var mean = 0;
  for (var k = 1; k < stats.length; k++) mean += stats[k].pct;
  mean = Math.round(mean / before.length);
  return { pct: stats[0].pct, mean: mean, change: stats[0].pct - mean, count: before.length };
}

function signedPct(change) {
  return (change > 0 ? "+" : change < 0 ? "−" : "±") + Math.abs(change) + "%";
}

function newestTrendHTML(newest) {
  var trend = newestTrend(newest);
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

// The fills of the three marks, told apart without colour: solid, hatched, outlined.
function markPatternsHTML(id) {
  return (
    '<defs><pattern id="' +
    id +
    '" width="4" height="4" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">' +
    '<rect width="4" height="4" fill="#fff"/><line x1="0" y1="0" x2="0" y2="4" stroke="#8a5a00" stroke-width="2.2"/>' +
    "</pattern></defs>"
  );
}
function markFill(mark, patternId) {
  if (mark === "p") return 'fill="#1d6b4a"';
  if (mark === "e") return 'fill="url(#' + patternId + ')" stroke="#8a5a00" stroke-width="0.8"';
  return 'fill="#fff" stroke="#b42318" stroke-width="1.2"';
}

function legendHTML(patternId) {
  var swatch = function (mark, label) {
    return (
      '<span class="legend-i"><svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">' +
      (mark === "e" ? markPatternsHTML(patternId + "l") : "") +
      '<rect x="1" y="1" width="10" height="10" ' +
      markFill(mark, patternId + "l") +
      "/></svg>" +
      esc(label) +
      "</span>"
    );
  };
  return (
    '<div class="legend xs muted">' +
    swatch("p", "حاضر") +
    swatch("e", "بعذر") +
    swatch("a", "غايب") +
    "</div>"
  );
}

// Twelve stacked bars, the oldest month at the right as Arabic reads; each bar's height is the
// month's meetings, its parts present, excused and absent from the bottom, with the count of
// presents over meetings written under it.
function monthlyChartHTML(months) {
  var id = "mk" + ++chartIds;
  var top = 1;
  months.forEach(function (m) {
    if (m.held > top) top = m.held;
  });
  var width = 360;
  var height = 150;
  var base = 112;
  var slot = width / months.length;
  var bar = slot * 0.6;
  var scale = 96 / top;
  var shapes = "";
  months.forEach(function (m, i) {
    var x = width - (i + 1) * slot + (slot - bar) / 2;
    var y = base;
    shapes +=
      '<g class="bar" data-month="' +
      m.month +
      '" data-p="' +
      m.p +
      '" data-e="' +
      m.e +
      '" data-a="' +
      m.a +
      '" data-held="' +
      m.held +
      '">';
    if (m.held) {
      shapes +=
        '<rect x="' +
        x.toFixed(1) +
        '" y="' +
        (base - m.held * scale).toFixed(1) +
        '" width="' +
        bar.toFixed(1) +
        '" height="' +
        (m.held * scale).toFixed(1) +
        '" fill="none" stroke="#9aa9b4" stroke-dasharray="2 2"/>';
    }
    ["p", "e", "a"].forEach(function (mark) {
      if (!m[mark]) return;
      var h = m[mark] * scale;
      y -= h;
      shapes +=
        '<rect x="' +
        x.toFixed(1) +
        '" y="' +
        y.toFixed(1) +
        '" width="' +
        bar.toFixed(1) +
        '" height="' +
        h.toFixed(1) +
        '" ' +
        markFill(mark, id) +
        "/>";
    });
    var middle = (x + bar / 2).toFixed(1);
    shapes +=
      '<text x="' +
      middle +
      '" y="126" font-size="9" text-anchor="middle" fill="#132a35">' +
      (m.held ? m.p + "/" + m.held : "—") +
      "</text>" +
      '<text x="' +
      middle +
      '" y="140" font-size="8.5" text-anchor="middle" fill="#41586a">' +
      esc(AR_M[Number(m.month.slice(5, 7)) - 1] || m.month) +
      "</text></g>";
  });
  return (
    '<svg class="chart-svg" viewBox="0 0 ' +
    width +
    " " +
    height +
    '" role="img" aria-label="الحضور شهر بشهر">' +
    markPatternsHTML(id) +
    '<line x1="0" y1="' +
    base +
    '" x2="' +
    width +
    '" y2="' +
    base +
    '" stroke="#132a35" stroke-width="1"/>' +
    shapes +
    "</svg>" +
    legendHTML(id)
  );
}

// Charts cost more to lay out than the rest of a screen: a drawing leaves a box of the chart's
// height, and the chart is drawn into it in the next task, after the screen has shown.
var later = { next: 0, pending: new Map(), timer: 0 };
function drawnLaterHTML(draw, height) {
  var id = ++later.next;
  later.pending.set(id, draw);
  if (!later.timer)
    later.timer = setTimeout(function () {
      drawPending();
    }, 0);
  return '<div class="later" data-later="' + id + '" style="min-height:' + height + 'px"></div>';
}
function drawPending() {
  later.timer = 0;
  var jobs = later.pending;
  later.pending = new Map();
  jobs.forEach(function (draw, id) {
    var box = document.querySelector('[data-later="' + id + '"]');
    if (!box) return;
    box.innerHTML = draw();
    box.style.minHeight = "";
    box.setAttribute("data-done", "1");
  });
}

function memberChartCardHTML(member) {
  var months = memberMonthly(member);
  var held = 0;
  var present = 0;
  months.forEach(function (m) {
    held += m.held;
    present += m.p;
  });
  return (
    '<div class="card chart" id="memberChart"><div class="card-h"><div class="card-t">الحضور آخر ١٢ شهر</div>' +
    '<div class="xs muted grow">' +
    (held ? "حضر " + present + " من " + countedText(held, NOUN.meeting) : "") +
    "</div>" +
    (held
      ? '<button class="card-a" data-act="printMemberChart" data-id="' +
        esc(member.id) +
        '">' +
        icon("print") +
        "طباعة</button>"
      : "") +
    "</div>" +
    (held
      ? drawnLaterHTML(function () {
          return monthlyChartHTML(months);
        }, 180)
      : '<div class="muted small">مفيش اجتماعات في آخر ١٢ شهر</div>') +
    "</div>"
  );
}

// The member's months on paper: the chart and the same figures as a table.
ACTIONS.printMemberChart = function (el) {
  var member = mem(el.dataset.id);
  if (!member) return;
  var months = memberMonthly(member);
  var group = groupShown(member);
  printDoc(
    docHead(
      "حضور المخدوم آخر ١٢ شهر",
      isoHTML(member.name) + (group ? " · " + isoHTML(group) : ""),
    ) +
      '<div class="chart">' +
      monthlyChartHTML(months) +
      "</div>" +
      "<table><thead><tr><th>الشهر</th><th>حاضر</th><th>بعذر</th><th>غايب</th><th>مسجلش</th><th>الاجتماعات</th></tr></thead><tbody>" +
      months
        .slice()
        .reverse()
        .map(function (m) {
          return (
            "<tr><td>" +
            esc(monthName(m.month)) +
            "</td><td>" +
            m.p +
            "</td><td>" +
            m.e +
            "</td><td>" +
            m.a +
            "</td><td>" +
            (m.held - m.p - m.e - m.a) +
            "</td><td>" +
            m.held +
            "</td></tr>"
          );
        })
        .join("") +
      "</tbody></table>" +
      docFootHTML("توقيع الخادم: "),
  );
};

// One small line chart a class, in few shapes so that forty of them stay cheap to lay out: the 0,
// 50 and 100 % rules, the line broken over weeks without a meeting, a dot a week with one, the
// newest week at the left; the first and last weeks named under it.
function weeklyLineHTML(weeks) {
  var width = 360;
  var topY = 8;
  var bottomY = 52;
  var slot = weeks.length > 1 ? (width - 40) / (weeks.length - 1) : 0;
  var xOf = function (i) {
    return (weeks.length > 1 ? width - 10 - i * slot : width / 2).toFixed(1);
  };
  var yOf = function (pct) {
    return (bottomY - ((bottomY - topY) * pct) / 100).toFixed(1);
  };
  var line = "";
  var dots = "";
  var drawing = false;
  weeks.forEach(function (week, i) {
    if (week.pct === null) {
      drawing = false;
      return;
    }
    var at = xOf(i) + " " + yOf(week.pct);
    line += (drawing ? "L" : "M") + at;
    dots += "M" + at + "h0";
    drawing = true;
  });
  var label = function (i, anchor) {
    var start = weeks[i].start;
    return (
      '<text x="' +
      xOf(i) +
      '" y="64" font-size="8" text-anchor="' +
      anchor +
      '" fill="#41586a">' +
      start.slice(8, 10) +
      "/" +
      start.slice(5, 7) +
      "</text>"
    );
  };
  return (
    '<svg class="chart-svg" viewBox="0 0 ' +
    width +
    ' 68" role="img" aria-label="نسبة الحضور أسبوع بأسبوع">' +
    '<path d="M26 ' +
    yOf(0) +
    "H" +
    width +
    '" stroke="#132a35" stroke-width="0.8"/>' +
    '<path d="M26 ' +
    yOf(50) +
    "H" +
    width +
    "M26 " +
    yOf(100) +
    "H" +
    width +
    '" stroke="#9aa9b4" stroke-width="0.6" stroke-dasharray="3 3"/>' +
    '<text x="0" y="' +
    (Number(yOf(100)) + 3) +
    '" font-size="8" fill="#41586a">100%</text><text x="4" y="' +
    (Number(yOf(50)) + 3) +
    '" font-size="8" fill="#41586a">50%</text>' +
    (line ? '<path d="' + line + '" fill="none" stroke="#132a35" stroke-width="1.6"/>' : "") +
    (dots
      ? '<path d="' + dots + '" stroke="#132a35" stroke-width="5" stroke-linecap="round"/>'
      : "") +
    (weeks.length
      ? label(weeks.length - 1, "start") + (weeks.length > 1 ? label(0, "end") : "")
      : "") +
    "</svg>"
  );
}

// A class's weeks as text, newest last, for readers and the printed copy: "04/01 50%, ...".
function weekPoints(weeks) {
  return weeks
    .filter(function (week) {
      return week.pct !== null;
    })
    .map(function (week) {
      return week.start + ":" + week.pct;
    })
    .join(",");
}

function trendPeriod() {
  var to = UI.trendTo || todayISO();
  var from = UI.trendFrom || addDays(to, -7 * 12 + 1);
  return from <= to ? { from: from, to: to } : { from: to, to: from };
}

function fallersHTML(fallers) {
  if (!fallers.length) return '<div class="muted small">مفيش فصل حضوره نزل</div>';
  return fallers
    .map(function (row) {
      return (
        '<div class="row between setrow faller" data-id="' +
        esc(row.cls.id) +
        '" data-change="' +
        row.change +
        '"><span class="grow">' +
        esc(row.cls.name) +
        '</span><span class="xs muted">من ' +
        ltrHTML(row.before + "%") +
        " لـ " +
        ltrHTML(row.now + "%") +
        "</span>" +
        '<span class="badge canceled">' +
        ltrHTML(signedPct(row.change)) +
        "</span></div>"
      );
    })
    .join("");
}

function trendClassHTML(entry) {
  var mean = sharePct(
    entry.weeks.reduce(
      function (sum, w) {
        return { p: sum.p + w.p, total: sum.total + w.total };
      },
      { p: 0, total: 0 },
    ),
  );
  var points = weekPoints(entry.weeks);
  var latest = points ? ltrHTML(points.slice(points.lastIndexOf(":") + 1) + "%") : "";
  return (
    '<div class="trend-class" data-id="' +
    esc(entry.cls.id) +
    '" data-points="' +
    points +
    '"><div class="row between"><span class="b small">' +
    esc(entry.cls.name) +
    '</span><span class="xs muted">' +
    (mean === null
      ? "مفيش اجتماعات"
      : "آخر أسبوع " + latest + " · المتوسط " + ltrHTML(mean + "%")) +
    "</span></div>" +
    weeklyLineHTML(entry.weeks) +
    "</div>"
  );
}

// The reports' cards: the classes' weeks over the chosen period, and the classes that fell most.
// Their figures take a pass over every class meeting and forty charts take long to lay out, so the
// screen shows first and they follow, a few classes a task.
var TREND_SLICE = 4;
var trendFill = { token: 0 };

function classTrendCardsHTML() {
  var period = trendPeriod();
  var token = ++trendFill.token;
  setTimeout(function () {
    fillTrend(token);
  }, 0);
  var waiting = '<div class="muted small trend-wait">بيحسب…</div>';
  return (
    '<div class="card chart" id="classTrend"><div class="card-h"><div class="card-t">حضور الفصول أسبوع بأسبوع</div>' +
    '<button class="card-a" data-act="printTrend">' +
    icon("print") +
    "طباعة</button></div>" +
    '<button class="btn sm gray mb8" data-act="trendPeriod">' +
    icon("clock") +
    "من " +
    esc(fmtDate(period.from)) +
    " لحد " +
    esc(fmtDate(period.to)) +
    "</button>" +
    '<div id="trendBody" data-token="' +
    token +
    '">' +
    waiting +
    "</div></div>" +
    '<div class="card"><div class="card-h"><div class="card-t">الفصول اللي حضورها نزل (آخر ٨ أسابيع عن الـ٨ اللي قبلها)</div></div>' +
    '<div id="fallBody">' +
    waiting +
    "</div></div>"
  );
}

function trendBox(token) {
  var box = document.getElementById("trendBody");
  return box && box.getAttribute("data-token") === String(token) ? box : null;
}

function fillTrend(token) {
  if (!trendBox(token)) return;
  var period = trendPeriod();
  var series = classSeries(period.from, period.to);
  var fall = document.getElementById("fallBody");
  if (fall) fall.innerHTML = fallersHTML(biggestFallers(series, 5));
  var box = trendBox(token);
  if (!series.length) {
    box.innerHTML = '<div class="muted small">مفيش فصول</div>';
    return;
  }
  var next = 0;
  var slice = function () {
    var target = trendBox(token);
    if (!target) return;
    var end = Math.min(next + TREND_SLICE, series.length);
    var html = series.slice(next, end).map(trendClassHTML).join("");
    if (next) target.insertAdjacentHTML("beforeend", html);
    else target.innerHTML = html;
    next = end;
    if (next < series.length) setTimeout(slice, 0);
    else target.setAttribute("data-done", "1");
  };
  // The figures in one task, the charts in the next ones.
  setTimeout(slice, 0);
}

ACTIONS.printTrend = function () {
  var period = trendPeriod();
  printDoc(
    docHead(
      "حضور الفصول أسبوع بأسبوع",
      esc(fmtDate(period.from)) + " — " + esc(fmtDate(period.to)),
    ) +
      '<div class="chart two">' +
      classSeries(period.from, period.to).map(trendClassHTML).join("") +
      "</div>" +
      docFootHTML("توقيع أمين الخدمة: "),
  );
};

// The period's own sheet: date fields cost too much layout to stand on the reports screen.
ACTIONS.trendPeriod = function () {
  var period = trendPeriod();
  openSheet(
    "فترة حضور الفصول",
    pairHTML(
      fieldHTML("من", inputHTML("tFrom", period.from, { type: "date", num: true }), "grow"),
      fieldHTML("لحد", inputHTML("tTo", period.to, { type: "date", num: true }), "grow"),
    ),
    function (host) {
      $("#tSave", host).addEventListener("click", function () {
        UI.trendFrom = inputValue("tFrom", host) || period.from;
        UI.trendTo = inputValue("tTo", host) || period.to;
        closeSheet();
        render();
      });
    },
    sheetActionsHTML("tSave", "عرض"),
  );
};
