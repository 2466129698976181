import { attStatsMany, donTotal, lateFollows, meetingsNewestFirst } from "../figures/figures.js";
import { countedMeetings } from "../figures/twin-sets.js";
import { countedText, esc, fmtDate, fmtQ, money } from "../format/format.js";
import { NOUN, pageHeadHTML } from "../format/markup.js";
import { SCREENS } from "../frame/frame.js";
import { belowWhenLong } from "../frame/long-lists.js";
import { activeRecords } from "../record/archived.js";
import { asText, todayISO } from "../record/lookups.js";
import { FSTAT, FSTAT_KEYS, state } from "../record/record.js";
import { classTrendCardsHTML } from "./class-charts.js";
import { memberCounts } from "./servants-families-classes.js";

function monthWindow() {
  const months = [];
  for (let k = 5; k >= 0; k--) {
    const day = new Date();
    day.setDate(1); // before moving back, so the 31st never spills into the next month
    day.setMonth(day.getMonth() - k);
    months.push(todayISO(day).slice(0, 7));
  }
  return months;
}

function barRowHTML(label, percent, value) {
  return (
    '<div class="row" style="margin:6px 0"><span class="xs b" style="min-width:58px">' +
    esc(label) +
    "</span>" +
    '<div class="progress grow"><i style="width:' +
    percent +
    '%"></i></div>' +
    '<span class="xs b" style="min-width:44px;text-align:left">' +
    esc(value) +
    "</span></div>"
  );
}

function countRowHTML(label, value) {
  return (
    '<div class="row between" style="padding:4px 0"><span>' +
    esc(label) +
    "</span><b>" +
    esc(value) +
    "</b></div>"
  );
}

export function cardHTML(title, inner) {
  return (
    '<div class="card"><div class="card-h"><div class="card-t">' +
    esc(title) +
    "</div></div>" +
    inner +
    "</div>"
  );
}

SCREENS.reports = function () {
  // The six newest days of meetings, twins counted once.
  const window6 = countedMeetings(meetingsNewestFirst()).slice(0, 6).reverse();
  const percents = attStatsMany(window6).map(function (stats) {
    return stats.pct;
  });
  const mean = percents.length
    ? Math.floor(
        percents.reduce(function (a, b) {
          return a + b;
        }, 0) /
          percents.length +
          0.5,
      )
    : 0;
  const openCases = state.followups.filter(function (followup) {
    return followup.status !== "done";
  }).length;
  const thisMonth = todayISO().slice(0, 7);
  // One pass over the donations for the six months (and this one), each as donTotal(monthDons(m)).
  const byMonth = new Map(
    monthWindow().map(function (month) {
      return [month, []];
    }),
  );
  if (!byMonth.has(thisMonth)) byMonth.set(thisMonth, []);
  state.donations.forEach(function (donation) {
    const list = donation && byMonth.get(asText(donation.date).slice(0, 7));
    if (list) list.push(donation);
  });
  const months = monthWindow().map(function (month) {
    return [month, donTotal(byMonth.get(month))];
  });
  const scale = Math.max(
    1,
    Math.max.apply(
      null,
      months.map(function (entry) {
        return entry[1];
      }),
    ),
  );

  // Archived records are history: the counts are those of home and the list screens.
  const members = activeRecords(state.members);
  const classes = activeRecords(state.classes);

  let html = pageHeadHTML({ back: "more", title: "التقارير", sub: "حضور وافتقاد وعطاء" });
  html +=
    '<div class="stats">' +
    '<div class="stat b1"><div class="lbl">المخدومين</div><div class="val">' +
    members.length +
    "</div>" +
    '<div class="sub">' +
    countedText(activeRecords(state.families).length, NOUN.family) +
    " · " +
    countedText(classes.length, NOUN.cls) +
    "</div></div>" +
    '<div class="stat b2"><div class="lbl">متوسط الحضور</div><div class="val">' +
    mean +
    "%</div>" +
    '<div class="sub">آخر ' +
    countedText(window6.length, NOUN.meeting) +
    "</div></div>" +
    '<div class="stat b4"><div class="lbl">افتقاد مفتوح</div><div class="val">' +
    openCases +
    "</div>" +
    '<div class="sub">' +
    lateFollows().length +
    " متأخر</div></div>" +
    '<div class="stat b3"><div class="lbl">تبرعات الشهر</div><div class="val" style="font-size:16px">' +
    esc(money(donTotal(byMonth.get(thisMonth)))) +
    "</div></div>" +
    "</div>";

  html += cardHTML(
    "نسبة الحضور",
    window6.length
      ? window6
          .map(function (meeting, i) {
            return barRowHTML(fmtDate(meeting.date).slice(0, 6), percents[i], percents[i] + "%");
          })
          .join("")
      : '<div class="muted small">مفيش اجتماعات</div>',
  );

  html += cardHTML(
    "التبرعات آخر ٦ شهور",
    months
      .map(function (entry) {
        return barRowHTML(entry[0], Math.round((entry[1] / scale) * 100), fmtQ(entry[1]));
      })
      .join(""),
  );

  html += cardHTML(
    "الافتقاد حسب الحالة",
    FSTAT_KEYS.map(function (key) {
      const count = state.followups.filter(function (followup) {
        return followup.status === key;
      }).length;
      return countRowHTML(FSTAT[key].label, count);
    }).join(""),
  );

  html += belowWhenLong(classes.length, 30, function () {
    const classCounts = memberCounts("classId");
    return cardHTML(
      "المخدومين حسب الفصل",
      classes
        .map(function (cls) {
          return countRowHTML(cls.name, countedText(classCounts.get(cls.id) || 0, NOUN.member));
        })
        .join(""),
    );
  });
  // Last: the classes' weeks are figured and drawn after the screen, and grow as they come; below
  // every other card they move none of them.
  html += classTrendCardsHTML();
  return html;
};
