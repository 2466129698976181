// Printed lists for A4 in black and white: a class's roster with phones and birth dates, a blank
// attendance sheet of a class for a month, the month's birthdays and a servant's open follow-up
// cases; and the class's phones copied one a line. They are reached from the lists screen of the
// More menu.

import { bdText, birthdaysOfMonth } from "../figures/figures.js";
import {
  countedText,
  digits,
  esc,
  fmtDate,
  isoHTML,
  localMidnight,
  ltrHTML,
} from "../format/format.js";
import {
  NOUN,
  caseState,
  fieldHTML,
  inputHTML,
  inputValue,
  pageHeadHTML,
  recordChoices,
  selectHTML,
  sortedByName,
  trimmed,
} from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, SCREENS, UI } from "../frame/frame.js";
import { activeRecords, isArchived } from "../record/archived.js";
import { MT_CLASS, asText, clsOf, mem, refText, svt, todayISO } from "../record/lookups.js";
import { AR_D, AR_M, FSTAT, session, state } from "../record/record.js";
import { groupShown } from "./members.js";
import { addMoreEntry } from "./more-and-settings.js";
import { docFootHTML, docHead, printDoc } from "./printing.js";
import { cardHTML } from "./reports.js";

var BLANK_COLUMNS = 5;
var PHONE_NOUN = ["رقم", "أرقام", "رقمين"];

function classMembersByName(classId) {
  return sortedByName(
    state.members.filter(function (m) {
      return m && !isArchived(m) && refText(m.classId) === refText(classId);
    }),
  );
}

function tableHTML(heads, rows) {
  return (
    "<table><thead><tr>" +
    heads
      .map(function (head) {
        return "<th>" + esc(head) + "</th>";
      })
      .join("") +
    "</tr></thead><tbody>" +
    rows
      .map(function (cells) {
        return "<tr>" + cells.join("") + "</tr>";
      })
      .join("") +
    "</tbody></table>"
  );
}
function cellHTML(markup, cls) {
  return "<td" + (cls ? ' class="' + cls + '"' : "") + ">" + markup + "</td>";
}
function phoneCell(phone) {
  return cellHTML(phone ? ltrHTML(phone) : "—", "phone");
}
function classLine(cls) {
  var servant = cls.servantId ? svt(cls.servantId) : null;
  return [asText(cls.name), asText(cls.stage), servant ? asText(servant.name) : ""]
    .filter(Boolean)
    .map(isoHTML)
    .join(" · ");
}

function printClassRoster(cls) {
  var members = classMembersByName(cls.id);
  printDoc(
    docHead("كشف الفصل", classLine(cls) + " · " + esc(countedText(members.length, NOUN.member))) +
      tableHTML(
        ["#", "الاسم", "الموبايل", "تاريخ الميلاد", "العنوان"],
        members.map(function (m, i) {
          return [
            cellHTML(String(i + 1)),
            cellHTML(esc(m.name)),
            phoneCell(m.phone),
            cellHTML(esc(m.birth ? fmtDate(m.birth) : "—"), "date"),
            cellHTML(esc(m.address)),
          ];
        }),
      ) +
      docFootHTML("توقيع الخادم: "),
  );
}

// The dates of a month on which the class meets: its weekday when it has one, else the dates of
// its meetings that month; none gives empty columns to write dates in.
function classDatesInMonth(cls, month) {
  var weekday = AR_D.indexOf(asText(cls.day));
  var dates = [];
  if (weekday >= 0) {
    var day = localMidnight(month + "-01");
    while (todayISO(day).slice(0, 7) === month) {
      if (day.getDay() === weekday) dates.push(todayISO(day));
      day.setDate(day.getDate() + 1);
    }
    return dates;
  }
  state.meetings.forEach(function (mt) {
    var date = asText(mt && mt.date);
    if (mt && mt.type === MT_CLASS && mt.groupId === cls.id && date.slice(0, 7) === month)
      if (dates.indexOf(date) < 0) dates.push(date);
  });
  return dates.sort();
}

export function monthName(month) {
  var name = AR_M[Number(asText(month).slice(5, 7)) - 1];
  return name ? name + " " + asText(month).slice(0, 4) : asText(month);
}

function printBlankSheet(cls, month) {
  var dates = classDatesInMonth(cls, month);
  var heads = dates.length
    ? dates.map(function (date) {
        return date.slice(8, 10) + "/" + date.slice(5, 7);
      })
    : Array.from({ length: BLANK_COLUMNS }, function () {
        return "";
      });
  var members = classMembersByName(cls.id);
  printDoc(
    docHead("كشف حضور فاضي", classLine(cls) + " · " + esc(monthName(month))) +
      tableHTML(
        ["#", "الاسم"].concat(heads),
        members.map(function (m, i) {
          return [cellHTML(String(i + 1)), cellHTML(esc(m.name))].concat(
            heads.map(function () {
              return cellHTML("", "box");
            }),
          );
        }),
      ) +
      '<p class="xs">ح = حاضر · غ = غايب · ع = بعذر</p>' +
      docFootHTML("توقيع الخادم: "),
  );
}

function printBirthdays(month) {
  var mm = asText(month).slice(5, 7);
  var year = Number(asText(month).slice(0, 4));
  var list = birthdaysOfMonth(mm);
  printDoc(
    docHead(
      "أعياد ميلاد الشهر",
      esc(monthName(month)) + " · " + esc(countedText(list.length, NOUN.member)),
    ) +
      tableHTML(
        ["#", "اليوم", "الاسم", "السن", "الفصل", "الموبايل"],
        list.map(function (m, i) {
          var born = Number(asText(m.birth).slice(0, 4));
          var age = born && year > born ? String(year - born) : "—";
          return [
            cellHTML(String(i + 1)),
            cellHTML(esc(bdText(m)), "date"),
            cellHTML(esc(m.name)),
            cellHTML(age),
            cellHTML(esc(groupShown(m) || "—")),
            phoneCell(m.phone),
          ];
        }),
      ) +
      docFootHTML("توقيع الخادم: "),
  );
}

function openCasesOf(servantId) {
  return state.followups
    .filter(function (c) {
      return c && c.status !== "done" && refText(c.assignee) === refText(servantId);
    })
    .sort(function (a, b) {
      var x = asText(a.nextAt) || "9999",
        y = asText(b.nextAt) || "9999";
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

function printServantCases(servant) {
  var cases = openCasesOf(servant.id);
  printDoc(
    docHead("افتقاد الخادم", isoHTML(servant.name) + " · " + esc(cases.length + " حالة مفتوحة")) +
      tableHTML(
        ["#", "المخدوم", "الموبايل", "السبب", "الحالة", "اتفتح", "الميعاد الجاي", "ملاحظات"],
        cases.map(function (c, i) {
          var member = mem(c.memberId);
          return [
            cellHTML(String(i + 1)),
            cellHTML(esc(member ? member.name : "—")),
            phoneCell(member && member.phone),
            cellHTML(esc(c.reason)),
            cellHTML(esc(FSTAT[caseState(c.status)].label)),
            cellHTML(esc(fmtDate(c.openedAt)), "date"),
            cellHTML(esc(fmtDate(c.nextAt)), "date"),
            cellHTML("", "notes"),
          ];
        }),
      ) +
      docFootHTML("توقيع الخادم: "),
  );
}

// The phones of a class, one a line, each once, in the roster's name order.
function classPhonesText(classId) {
  var seen = new Set();
  var lines = [];
  classMembersByName(classId).forEach(function (m) {
    var phone = asText(m.phone).trim();
    if (!phone || seen.has(digits(phone))) return;
    seen.add(digits(phone));
    lines.push(phone);
  });
  return lines.join("\n");
}

function copyText(text) {
  var fallback = function () {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    var done = false;
    try {
      done = document.execCommand("copy");
    } catch (e) {
      done = false;
    }
    area.remove();
    return done;
  };
  if (navigator.clipboard && navigator.clipboard.writeText)
    return navigator.clipboard.writeText(text).then(
      function () {
        return true;
      },
      function () {
        return fallback();
      },
    );
  return Promise.resolve(fallback());
}

SCREENS.lists = function () {
  var classes = activeRecords(state.classes);
  var servants = activeRecords(state.servants);
  var month = UI.listMonth || todayISO().slice(0, 7);
  var classCard = classes.length
    ? fieldHTML("الفصل", selectHTML("plClass", recordChoices(classes), UI.listClass || "")) +
      fieldHTML("الشهر (للكشف الفاضي)", inputHTML("plMonth", month, { type: "month", num: true })) +
      '<div class="row wrap">' +
      '<button class="btn sm" data-act="printRoster">' +
      icon("print") +
      "كشف الفصل</button>" +
      '<button class="btn sm ghost" data-act="printBlank">' +
      icon("print") +
      "كشف حضور فاضي</button>" +
      '<button class="btn sm gray" data-act="copyPhones">' +
      icon("phone") +
      "نسخ الموبايلات</button></div>"
    : '<div class="muted small">مفيش فصول</div>';
  var servantCard = servants.length
    ? fieldHTML(
        "الخادم",
        selectHTML("plServant", recordChoices(servants), UI.listServant || ownServantId()),
      ) +
      '<button class="btn sm" data-act="printCases">' +
      icon("print") +
      "افتقاده المفتوح</button>"
    : '<div class="muted small">مفيش خدام</div>';
  return (
    pageHeadHTML({ back: "more", title: "قوائم وطباعة", sub: "كشوف على ورق A4 ونسخ الأرقام" }) +
    cardHTML("كشوف الفصل", classCard) +
    cardHTML(
      "أعياد الميلاد",
      fieldHTML(
        "الشهر",
        inputHTML("plBdMonth", UI.listBdMonth || todayISO().slice(0, 7), {
          type: "month",
          num: true,
        }),
      ) +
        '<button class="btn sm" data-act="printBirthdays">' +
        icon("print") +
        "أعياد ميلاد الشهر</button>",
    ) +
    cardHTML("افتقاد خادم", servantCard)
  );
};

// The servant record of the signed-in person, found by name, to start the servant's list on.
function ownServantId() {
  var name = session ? trimmed(session.name) : "";
  var own = name
    ? state.servants.filter(function (sv) {
        return sv && trimmed(sv.name) === name;
      })[0]
    : null;
  return own ? own.id : "";
}

// The choices stay chosen across redraws.
function chosenClass() {
  var id = inputValue("plClass");
  UI.listClass = id;
  UI.listMonth = inputValue("plMonth") || UI.listMonth;
  return clsOf(id);
}

ACTIONS.printRoster = function () {
  var cls = chosenClass();
  if (cls) printClassRoster(cls);
};
ACTIONS.printBlank = function () {
  var cls = chosenClass();
  if (cls) printBlankSheet(cls, UI.listMonth || todayISO().slice(0, 7));
};
ACTIONS.printBirthdays = function () {
  UI.listBdMonth = inputValue("plBdMonth") || todayISO().slice(0, 7);
  printBirthdays(UI.listBdMonth);
};
ACTIONS.printCases = function () {
  UI.listServant = inputValue("plServant");
  var servant = svt(UI.listServant);
  if (servant) printServantCases(servant);
};
ACTIONS.copyPhones = function (el) {
  var cls = el.dataset.id ? clsOf(el.dataset.id) : chosenClass();
  if (!cls) return;
  var text = classPhonesText(cls.id);
  if (!text) {
    toast("مفيش أرقام في الفصل ده", true);
    return;
  }
  var count = text.split("\n").length;
  copyText(text).then(function (done) {
    if (done) toast("اتنسخ " + countedText(count, PHONE_NOUN));
    else toast("مقدرتش أنسخ الأرقام", true);
  });
};

addMoreEntry({
  screen: "lists",
  label: "قوائم وطباعة",
  icon: "print",
  sub: "كشوف الفصول وأعياد الميلاد والافتقاد",
  admin: false,
});
