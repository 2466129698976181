// Messages: WhatsApp links with a prepared text for a meeting's absentees and for this week's
// birthdays. The text is written once for the whole list; "{الاسم}" in it becomes each member's
// first name.

import { birthParts } from "../figures/figures.js";
import { $, addDays, esc, fmtDay, ltrHTML, waNum } from "../format/format.js";
import { fieldHTML } from "../format/markup.js";
import { icon, toast } from "../format/toast-and-icons.js";
import { ACTIONS, UI } from "../frame/frame.js";
import { markSheetSaved, openSheet } from "../frame/sheet-and-events.js";
import { isArchived } from "../record/archived.js";
import { asText, meetOf, todayISO } from "../record/lookups.js";
import { state } from "../record/record.js";
import { absenteesOf } from "./attendance.js";

var NAME_SLOT = "{الاسم}";
var MESSAGE_TEXTS = {
  absent: "وحشتنا يا " + NAME_SLOT + "! غيابك فرق معانا، مستنيينك المرة الجاية.",
  birthday: "كل سنة وانت طيب يا " + NAME_SLOT + "! ربنا يفرح قلبك ويبارك سنتك الجديدة.",
  birthdayGirl: "كل سنة وانتي طيبة يا " + NAME_SLOT + "! ربنا يفرح قلبك ويبارك سنتك الجديدة.",
};
var BIRTHDAY_DAYS = 7;

function firstName(name) {
  return asText(name).trim().split(/\s+/)[0] || "";
}

function messageFor(template, member) {
  return asText(template).split(NAME_SLOT).join(firstName(member.name));
}

function waLink(phone, message) {
  return "https://wa.me/" + waNum(phone) + "?text=" + encodeURIComponent(message);
}

function messageRowHTML(member, template, note) {
  var link = member.phone
    ? '<a class="btn sm" data-wa="' +
      esc(member.id) +
      '" href="' +
      esc(waLink(member.phone, messageFor(template, member))) +
      '" target="_blank" rel="noopener noreferrer">' +
      icon("wa") +
      "واتساب</a>"
    : '<span class="xs muted">مفيش رقم</span>';
  return (
    '<div class="row between setrow msg-row"><div class="grow"><div class="b">' +
    esc(member.name) +
    '</div><div class="xs muted">' +
    (note ? esc(note) + " · " : "") +
    (member.phone ? ltrHTML(member.phone) : "") +
    "</div></div>" +
    link +
    "</div>"
  );
}

// A sheet of links, one a member, over one text box; typing in it rewrites every link.
// `templateOf` gives a member's text from the box's text.
function messageSheet(title, text, people, templateOf) {
  var body =
    fieldHTML(
      "الرسالة (" + NAME_SLOT + " = اسم المخدوم)",
      '<textarea class="inp" id="msgText">' + esc(text) + "</textarea>",
    ) +
    '<div id="msgList">' +
    people
      .map(function (entry) {
        return messageRowHTML(entry.member, templateOf(text, entry.member), entry.note);
      })
      .join("") +
    "</div>";
  openSheet(title, body, function (host) {
    var box = $("#msgText", host);
    box.addEventListener("input", function () {
      people.forEach(function (entry) {
        var link = $('[data-wa="' + CSS.escape(entry.member.id) + '"]', host);
        if (link)
          link.href = waLink(
            entry.member.phone,
            messageFor(templateOf(box.value, entry.member), entry.member),
          );
      });
      markSheetSaved();
    });
  });
}

ACTIONS.absentMessages = function (el) {
  var mt = meetOf(el.dataset.id);
  if (!mt) return;
  var absent = absenteesOf(mt);
  if (!absent) return;
  messageSheet(
    "رسايل للغايبين",
    UI.absentText || MESSAGE_TEXTS.absent,
    absent.map(function (m) {
      return { member: m, note: "" };
    }),
    function (text) {
      UI.absentText = text;
      return text;
    },
  );
};

// Members whose birthday falls today or in the six days after it, nearest first; a 29 February
// birthday counts on the 28th in other years. One pass over the members, or over this month's
// birthdays (`thisMonth`, when the caller has them) while the week stays in this month.
export function birthdaysThisWeek(thisMonth) {
  var today = todayISO();
  var inMonth = addDays(today, BIRTHDAY_DAYS - 1).slice(0, 7) === today.slice(0, 7);
  var candidates = thisMonth && inMonth ? thisMonth : state.members;
  var offsets = new Map();
  for (var d = BIRTHDAY_DAYS - 1; d >= 0; d--) {
    var date = addDays(today, d);
    var year = Number(date.slice(0, 4));
    var leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    offsets.set(date.slice(5, 10), { offset: d, date: date });
    if (!leap && date.slice(5, 10) === "02-28") offsets.set("02-29", { offset: d, date: date });
  }
  var found = [];
  candidates.forEach(function (m) {
    if (!m || !m.birth || isArchived(m)) return;
    var birth = m.birth;
    // A stored YYYY-MM-DD reads by position; other shapes as the month's birthdays read them.
    var key =
      typeof birth === "string" && birth.length === 10 && birth[4] === "-" && birth[7] === "-"
        ? birth.slice(5)
        : birthParts(birth).month + "-" + birthParts(birth).day;
    var day = offsets.get(key);
    if (day) found.push({ member: m, offset: day.offset, date: day.date });
  });
  found.sort(function (a, b) {
    return a.offset - b.offset;
  });
  return found.map(function (entry) {
    return { member: entry.member, note: entry.offset === 0 ? "النهارده" : fmtDay(entry.date) };
  });
}

export function birthdayButtonHTML(soon) {
  if (!soon.length) return "";
  return '<button class="btn xs" data-act="birthdayGreetings">' + icon("wa") + "تهنئة</button>";
}

ACTIONS.birthdayGreetings = function () {
  var people = birthdaysThisWeek();
  if (!people.length) {
    toast("مفيش أعياد ميلاد الأسبوع ده");
    return;
  }
  // One text for the list; a girl's greeting is the feminine form while the text is the default.
  messageSheet("تهنئة أعياد الميلاد", MESSAGE_TEXTS.birthday, people, function (text, member) {
    if (text === MESSAGE_TEXTS.birthday && member.gender === "مخدومة")
      return MESSAGE_TEXTS.birthdayGirl;
    return text;
  });
};
