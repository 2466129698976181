import { isPlainObject } from "./record.js";
import { isNotRecord, store, storeSave } from "./store.js";

/* A meeting's marks as the store keeps them: the pair of a record whose `att` is an object is
   [order, record with att 0, member ids, marks]. Parsing tens of thousands of marks as objects
   costs the browser a new object layout for nearly every meeting (each roster and marking order
   differs), most of a start on a slow laptop; two plain texts parse in a fraction of it. The ids
   are one text joined by commas unless an id is empty or holds a comma, the marks one text of a
   character each unless a mark is something else; otherwise each is a list. The marks become an
   object again when first read, so a start makes only those that its first screen reads. A pair
   of two (written before) reads as it always did. */

// Record -> [ids, marks] as stored, while its marks were not read since it was loaded.
var unreadMarks = new WeakMap();

// An own field even under the one name that a plain assignment takes for the prototype.
export function putOwn(target, name, value) {
  if (name === "__proto__")
    Object.defineProperty(target, name, {
      value: value,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  else target[name] = value;
}

function marksObject(storedIds, storedMarks) {
  var att = {};
  var ids = typeof storedIds === "string" ? (storedIds ? storedIds.split(",") : []) : storedIds;
  if (!Array.isArray(ids)) return att;
  var one = typeof storedMarks === "string";
  for (var i = 0; i < ids.length; i++)
    putOwn(att, ids[i], one ? storedMarks.charAt(i) : storedMarks[i]);
  return att;
}

function idsText(ids) {
  for (var i = 0; i < ids.length; i++)
    if (typeof ids[i] !== "string" || !ids[i] || ids[i].indexOf(",") >= 0) return ids;
  return ids.join(",");
}

function marksText(marks) {
  for (var i = 0; i < marks.length; i++)
    if (typeof marks[i] !== "string" || marks[i].length !== 1) return marks;
  return marks.join("");
}

function settleMarks(rec, att) {
  unreadMarks.delete(rec);
  Object.defineProperty(rec, "att", {
    value: att,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  return att;
}

var MARKS_WHEN_READ = {
  get: function () {
    var kept = unreadMarks.get(this);
    return settleMarks(this, kept ? marksObject(kept[0], kept[1]) : {});
  },
  set: function (value) {
    settleMarks(this, value);
  },
  enumerable: true,
  configurable: true,
};

// The record of a stored pair.
export function pairRecord(pair) {
  var rec = pair[1];
  if (pair.length === 4 && rec && typeof rec === "object") {
    unreadMarks.set(rec, [pair[2], pair[3]]);
    Object.defineProperty(rec, "att", MARKS_WHEN_READ);
  }
  return rec;
}

// The pair that stores a record: its marks, when they are an object, apart.
export function storedPair(order, rec) {
  if (isNotRecord(rec)) return [order, rec];
  var kept = unreadMarks.get(rec);
  var ids, marks;
  if (kept) {
    ids = kept[0];
    marks = kept[1];
  } else {
    var att = rec.att;
    if (!isPlainObject(att)) return [order, rec];
    var keys = Object.keys(att);
    var values = new Array(keys.length);
    for (var i = 0; i < keys.length; i++) values[i] = att[keys[i]];
    ids = idsText(keys);
    marks = marksText(values);
  }
  var copy = {};
  for (var field in rec) {
    if (Object.prototype.hasOwnProperty.call(rec, field))
      putOwn(copy, field, field === "att" ? 0 : rec[field]);
  }
  return [order, copy, ids, marks];
}

export function hasWholeMarks(rec) {
  return !isNotRecord(rec) && isPlainObject(rec.att);
}

// The buckets of meetings read in the form written before are written again once, with their
// marks apart, so that the next start reads them quickly. Only the store hears of it: nothing
// changed for the sync engine.
export function rewriteWholeMarks() {
  var records = store.wholeMarks;
  store.wholeMarks = [];
  if (records.length && store.db) storeSave(records);
}

// Makes every loaded meeting's marks an object, a few hundred meetings a task, then calls `done`:
// a screen that reads them all then finds them made.
export function settleAllMarks(list, from, done) {
  var count = Array.isArray(list) ? list.length : 0;
  var end = Math.min(count, from + 200);
  for (var i = from; i < end; i++) {
    var rec = list[i];
    if (rec && typeof rec === "object" && unreadMarks.has(rec)) void rec.att;
  }
  if (end < count)
    setTimeout(function () {
      settleAllMarks(list, end, done);
    }, 0);
  else done();
}
