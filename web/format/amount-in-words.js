// An amount of money in Arabic words for the printed receipt: "مائة وخمسون جنيهاً فقط لا غير".
// Whole amounts up to 999,999,999 with two decimal places. The pound and the piaster are counted
// with the grammar of a counted noun; another currency gets the number in words followed by its
// name as written in the settings.

import { asText } from "../record/lookups.js";

var WORD_ONES = ["", "واحد", "اثنان", "ثلاثة", "أربعة", "خمسة", "ستة", "سبعة", "ثمانية", "تسعة"];
var WORD_TEENS = [
  "عشرة",
  "أحد عشر",
  "اثنا عشر",
  "ثلاثة عشر",
  "أربعة عشر",
  "خمسة عشر",
  "ستة عشر",
  "سبعة عشر",
  "ثمانية عشر",
  "تسعة عشر",
];
var WORD_TENS = ["", "", "عشرون", "ثلاثون", "أربعون", "خمسون", "ستون", "سبعون", "ثمانون", "تسعون"];
var WORD_HUNDREDS = [
  "",
  "مائة",
  "مائتان",
  "ثلاثمائة",
  "أربعمائة",
  "خمسمائة",
  "ستمائة",
  "سبعمائة",
  "ثمانمائة",
  "تسعمائة",
];
var EGYPTIAN_POUND_NAMES = ["ج.م", "ج م", "ج", "جنيه", "جنيه مصري", "EGP", "LE", "L.E"];

// A counted noun's forms: after one, two, three to ten, eleven to ninety-nine, and a round hundred.
var POUND = { one: "جنيه واحد", two: "جنيهان", few: "جنيهات", many: "جنيهاً", round: "جنيه" };
var PIASTER = { one: "قرش واحد", two: "قرشان", few: "قروش", many: "قرشاً", round: "قرش" };
var THOUSAND = { one: "ألف", two: "ألفان", few: "آلاف", many: "ألفاً", round: "ألف" };
var MILLION = { one: "مليون", two: "مليونان", few: "ملايين", many: "مليوناً", round: "مليون" };
// Right before the pound they count: "ألفا جنيه", "أحد عشر ألف جنيه".
var THOUSAND_BEFORE_NOUN = Object.assign({}, THOUSAND, { two: "ألفا", many: "ألف" });
var MILLION_BEFORE_NOUN = Object.assign({}, MILLION, { two: "مليونا", many: "مليون" });

// 1 to 999 in words; "مائتان" becomes "مائتا" right before the noun it counts.
function wordsBelowThousand(n, beforeNoun) {
  var parts = [];
  var hundreds = Math.floor(n / 100);
  var rest = n % 100;
  if (hundreds)
    parts.push(hundreds === 2 && !rest && beforeNoun ? "مائتا" : WORD_HUNDREDS[hundreds]);
  if (rest >= 10 && rest < 20) parts.push(WORD_TEENS[rest - 10]);
  else if (rest) {
    var ones = rest % 10;
    var tens = Math.floor(rest / 10);
    if (ones) parts.push(WORD_ONES[ones]);
    if (tens) parts.push(WORD_TENS[tens]);
  }
  return parts.join(" و");
}

// n (1 to 999) of a counted noun: "جنيه واحد", "جنيهان", "ثلاثة آلاف", "مائتا ألف", "أحد عشر ألفاً".
// Within a longer amount the pound follows one and two as it follows a hundred: "ألف وواحد جنيه".
function countedWords(n, noun, compound) {
  if (n === 1 && !compound) return noun.one;
  if (n === 2 && !compound) return noun.two;
  var rest = n % 100;
  var form = rest >= 3 && rest <= 10 ? noun.few : rest >= 11 ? noun.many : noun.round;
  return wordsBelowThousand(n, true) + " " + form;
}

// A whole number up to 999,999,999 in words, its last group counted with `noun` when given.
function wholeInWords(n, noun) {
  var millions = Math.floor(n / 1e6);
  var thousands = Math.floor(n / 1e3) % 1000;
  var units = n % 1000;
  var parts = [];
  var nounNext = !!noun && !units;
  if (millions)
    parts.push(countedWords(millions, nounNext && !thousands ? MILLION_BEFORE_NOUN : MILLION));
  if (thousands) parts.push(countedWords(thousands, nounNext ? THOUSAND_BEFORE_NOUN : THOUSAND));
  if (units)
    parts.push(
      noun ? countedWords(units, noun, parts.length > 0) : wordsBelowThousand(units, false),
    );
  if (!parts.length) return noun ? "صفر " + noun.round : "صفر";
  var text = parts.join(" و");
  // A round thousand or million of pounds still names the pound: "ألف جنيه", "مليون جنيه".
  if (noun && !units) text += " " + noun.round;
  return text;
}

function isEgyptianPound(currency) {
  var name = asText(currency).trim();
  return !name || EGYPTIAN_POUND_NAMES.indexOf(name) >= 0;
}

// The whole amount and its piasters (or hundredths) as integers, rounded to two places.
function amountParts(value) {
  var cents = Math.round(Math.abs(Number(value) || 0) * 100);
  return { whole: Math.floor(cents / 100), cents: cents % 100 };
}

export function amountInWords(value, currency) {
  var amount = amountParts(value);
  if (amount.whole > 999999999) return "";
  var text;
  if (isEgyptianPound(currency)) {
    if (amount.whole && amount.cents)
      text = wholeInWords(amount.whole, POUND) + " و" + countedWords(amount.cents, PIASTER);
    else if (amount.cents) text = countedWords(amount.cents, PIASTER);
    else text = wholeInWords(amount.whole, POUND);
  } else {
    var name = asText(currency).trim();
    text = wholeInWords(amount.whole) + " " + name;
    if (amount.cents) text += " و" + wordsBelowThousand(amount.cents, false) + " من مائة";
  }
  return text + " فقط لا غير";
}
