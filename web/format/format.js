import { asText, todayISO } from "../record/lookups.js";
import { AR_D, AR_M, state } from "../record/record.js";

export function $(selector, root) {
  return (root || document).querySelector(selector);
}

export function $$(selector, root) {
  return Array.prototype.slice.call((root || document).querySelectorAll(selector));
}

var ESC_MAP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, function (c) {
    return ESC_MAP[c];
  });
}

// The random tails given out in the current millisecond: records made together (a whole list at
// once) never share an id, which four random characters alone allow about once in a hundred
// lists of 200.
var uidTails = { at: 0, given: new Set() };
export function uid(prefix) {
  var head = prefix === undefined || prefix === null ? "id" : String(prefix);
  var now = Date.now();
  if (uidTails.at !== now) uidTails = { at: now, given: new Set() };
  var tail;
  do tail = Math.random().toString(36).slice(2, 6);
  while (uidTails.given.has(tail));
  uidTails.given.add(tail);
  return head + now.toString(36) + tail;
}

// Arabic-Indic (٠-٩) and Eastern Arabic-Indic (۰-۹) digits as ASCII digits; everything else as it is.
// Every place where digits are typed or read goes through this one helper.
export function asciiDigits(value) {
  return asText(value).replace(/[\u0660-\u0669\u06f0-\u06f9]/g, function (c) {
    var code = c.charCodeAt(0);
    return String(code - (code >= 0x06f0 ? 0x06f0 : 0x0660));
  });
}

export function num(value) {
  // A number stands as it is: its text form may carry an exponent (5.5e-17), whose digits read wrong.
  if (typeof value === "number") return isFinite(value) ? value : 0;
  // The Arabic decimal separator reads as a full stop.
  var text = asciiDigits(value).replace(/\u066b/g, ".");
  var match = text.replace(/[^0-9.\-]/g, "").match(/^-?\d+(?:\.\d+)?/);
  if (!match) return 0;
  var n = parseFloat(match[0]);
  return isFinite(n) ? n : 0;
}

export function round2(value) {
  var rounded = Math.round((num(value) + Number.EPSILON) * 100) / 100;
  // A tiny negative rounds to -0, which the number format would show as "-0".
  return rounded === 0 ? 0 : rounded;
}

export function sum(list, pick) {
  var total = 0;
  (list || []).forEach(function (item) {
    total += num(pick ? pick(item) : item);
  });
  return round2(total);
}

// Local midnight of a YYYY-MM-DD text (a date-time text without an offset is read as local time).
export function localMidnight(text) {
  return new Date(String(text).slice(0, 10) + "T00:00:00");
}

export function fmtDate(text) {
  if (text === null || text === undefined || text === "") return "—";
  var parts = String(text).slice(0, 10).split("-");
  if (parts.length !== 3) return String(text);
  var month = AR_M[Number(parts[1]) - 1];
  return parts[2] + " " + (month === undefined ? parts[1] : month) + " " + parts[0];
}

export function fmtDay(text) {
  if (text === null || text === undefined || text === "") return "—";
  var d = localMidnight(text);
  // The date object rolls an impossible day (02-30) into the next month; that is no date either.
  if (isNaN(d.getTime()) || todayISO(d) !== String(text).slice(0, 10)) return "—";
  return AR_D[d.getDay()] + " " + fmtDate(text);
}

export function addDays(text, days) {
  var d = localMidnight(text);
  d.setDate(d.getDate() + Number(days));
  return todayISO(d);
}

// Number formats are made on first use: making one costs tens of milliseconds on a slow laptop,
// and the first screen needs at most one of them.
var NUMBER_FORMATS = {};
function numberFormat(minDigits, maxDigits) {
  var key = minDigits + "-" + maxDigits;
  if (!NUMBER_FORMATS[key]) {
    NUMBER_FORMATS[key] = new Intl.NumberFormat("en-US", {
      minimumFractionDigits: minDigits,
      maximumFractionDigits: maxDigits,
    });
  }
  return NUMBER_FORMATS[key];
}

export function money(value) {
  var v = round2(value);
  var currency =
    state && state.settings && state.settings.currency
      ? String(state.settings.currency).trim()
      : "";
  return (
    (v % 1 === 0 ? numberFormat(0, 0) : numberFormat(2, 2)).format(v) + " " + (currency || "ج.م")
  );
}

export function fmtQ(value) {
  return numberFormat(0, 2).format(round2(value));
}

export function digits(value) {
  return asciiDigits(value).replace(/[^0-9]/g, "");
}

// The text a search compares: digits as ASCII, the alef forms as a bare alef, final ya and ta
// marbuta as ya and ha, tatweel and short vowels gone, Latin letters in lower case.
var FOLD_LETTERS = { أ: "ا", إ: "ا", آ: "ا", ٱ: "ا", ى: "ي", ة: "ه" };
export function foldText(value) {
  return asciiDigits(value)
    .replace(/[\u0640\u064b-\u065f\u0670]/g, "")
    .replace(/[أإآٱىة]/g, function (c) {
      return FOLD_LETTERS[c];
    })
    .toLowerCase();
}

// A query as search matches it: the folded text, and its digits when it holds nothing but digits,
// spaces and phone punctuation (so "01011112222" finds "010 1111 2222").
export function searchQuery(text) {
  var folded = foldText(text).trim();
  return { text: folded, digits: /^[0-9\s+()-]+$/.test(folded) ? digits(folded) : "" };
}

// The folded name and phone digits of a record, kept beside it while they stay the same, so a
// record is folded once however many searches and drawings look at it.
var foldedRecords = new WeakMap();
function searchKey(record) {
  var name = asText(record.name);
  var phone = asText(record.phone);
  var kept = foldedRecords.get(record);
  if (!kept || kept.name !== name || kept.phone !== phone) {
    kept = { name: name, phone: phone, text: foldText(name), digits: digits(phone) };
    foldedRecords.set(record, kept);
  }
  return kept;
}

export function matchesSearch(record, query) {
  if (!query.text) return true;
  var key = searchKey(record);
  if (key.text.indexOf(query.text) >= 0) return true;
  return !!query.digits && key.digits.indexOf(query.digits) >= 0;
}

// Numbers, codes, phones and Latin text inside an Arabic line, isolated so they keep their own
// order: `ltrHTML` for what reads left to right (phones, codes, receipt numbers), `isoHTML` for a
// value of either direction (a name).
export function ltrHTML(value) {
  return '<bdi dir="ltr">' + esc(value) + "</bdi>";
}
export function isoHTML(value) {
  return "<bdi>" + esc(value) + "</bdi>";
}

// A count before its noun, with Arabic agreement: the singular for one and for eleven and up,
// the dual for two when the noun has one, the plural for three to ten.
// Made on first use, off the way to the first screen.
var pluralRules = null;
export function countedText(n, forms) {
  if (!pluralRules) pluralRules = new Intl.PluralRules("ar");
  var kind = pluralRules.select(n);
  if (kind === "two" && forms[2]) return forms[2];
  var noun = kind === "few" ? forms[1] : forms[0];
  return n + " " + noun;
}

export function waNum(phone) {
  var d = digits(phone);
  if (!d) return "";
  if (d.indexOf("00") === 0) d = d.slice(2);
  if (d.charAt(0) === "0") d = "20" + d.slice(1);
  if (d.length === 10 && d.charAt(0) === "1") d = "20" + d;
  return d;
}

export function initials(name) {
  var words = String(name === null || name === undefined ? "" : name)
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  var first = words[0] ? Array.from(words[0])[0] : "";
  var second = words[1] ? Array.from(words[1])[0] : "";
  return first + second;
}
