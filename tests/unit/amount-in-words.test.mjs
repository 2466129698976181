// The amount in Arabic words on the printed receipt, for amounts whose grammar differs, in the
// pound of the default currency and in a currency named in the settings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { amountInWords } from "../../web/format/amount-in-words.js";

const POUNDS = [
  [0.5, "خمسون قرشاً"],
  [0.01, "قرش واحد"],
  [0.02, "قرشان"],
  [0.1, "عشرة قروش"],
  [1, "جنيه واحد"],
  [2, "جنيهان"],
  [3, "ثلاثة جنيهات"],
  [10, "عشرة جنيهات"],
  [11, "أحد عشر جنيهاً"],
  [12, "اثنا عشر جنيهاً"],
  [20, "عشرون جنيهاً"],
  [21, "واحد وعشرون جنيهاً"],
  [100, "مائة جنيه"],
  [101, "مائة وواحد جنيه"],
  [103, "مائة وثلاثة جنيهات"],
  [150, "مائة وخمسون جنيهاً"],
  [200, "مائتا جنيه"],
  [250, "مائتان وخمسون جنيهاً"],
  [1000, "ألف جنيه"],
  [1001, "ألف وواحد جنيه"],
  [1002, "ألف واثنان جنيه"],
  [1002.01, "ألف واثنان جنيه وقرش واحد"],
  [2000, "ألفا جنيه"],
  [3000, "ثلاثة آلاف جنيه"],
  [11000, "أحد عشر ألف جنيه"],
  [200000, "مائتا ألف جنيه"],
  [1000000, "مليون جنيه"],
  [2000000, "مليونا جنيه"],
  [5000000, "خمسة ملايين جنيه"],
  [11000000, "أحد عشر مليون جنيه"],
  [11000500, "أحد عشر مليوناً وخمسمائة جنيه"],
  [2002000, "مليونان وألفا جنيه"],
  [
    123456789.25,
    "مائة وثلاثة وعشرون مليوناً وأربعمائة وستة وخمسون ألفاً وسبعمائة وتسعة وثمانون جنيهاً وخمسة وعشرون قرشاً",
  ],
  [
    999999999.99,
    "تسعمائة وتسعة وتسعون مليوناً وتسعمائة وتسعة وتسعون ألفاً وتسعمائة وتسعة وتسعون جنيهاً وتسعة وتسعون قرشاً",
  ],
  [0, "صفر جنيه"],
];

const OTHER = [
  [150, "مائة وخمسون دولار"],
  [1, "واحد دولار"],
  [2000.5, "ألفان دولار وخمسون من مائة"],
];

const said = (words) => words + " فقط لا غير";

test("amounts in words for the pound and for a currency named in the settings", () => {
  for (const [amount, words] of POUNDS) {
    assert.equal(amountInWords(amount, "ج.م"), said(words), String(amount));
    assert.equal(
      amountInWords(amount, ""),
      said(words),
      `${amount}: an empty currency is the pound`,
    );
  }
  for (const [amount, words] of OTHER)
    assert.equal(amountInWords(amount, "دولار"), said(words), String(amount));
  assert.equal(amountInWords(1e9, "ج.م"), "", "ten digits are beyond the words");
});

test("every written name of the pound counts in pounds; amounts are read as their size", () => {
  for (const name of [
    "ج.م",
    "ج م",
    "ج",
    "جنيه",
    "جنيه مصري",
    "EGP",
    "LE",
    "L.E",
    " ج.م ",
    null,
    undefined,
  ])
    assert.equal(amountInWords(3, name), said("ثلاثة جنيهات"), String(name));
  for (const [amount, words] of [
    [-150, "مائة وخمسون جنيهاً"],
    ["25", "خمسة وعشرون جنيهاً"],
    [0.005, "قرش واحد"],
    [1.999, "جنيهان"],
    ["مبلغ", "صفر جنيه"],
  ])
    assert.equal(amountInWords(amount, "ج.م"), said(words), String(amount));
});
