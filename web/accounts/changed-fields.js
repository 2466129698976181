// Beside the record hashes, the base keeps each record of the collections that several people
// edit as last exchanged (its JSON text), so that a pushed edit names the fields this device
// changed since then (`fields`, with their values as then in `before`) and the server changes only
// those on its record. A record without such a copy (new to the server, exchanged before the device
// kept copies, or of a collection without them) goes whole, as older clients send it. Meetings
// (whose marks merge member by member) and donations, the bulk of a large service, keep none:
// their copies would cost every large sync more than their rare concurrent edits are worth.

import { isPlainObject } from "../record/record.js";
import { watchBase } from "../record/store-base.js";
import { base, hashOfText, setBase } from "./server-calls.js";
import { BASE_DELETED, ROW_HASH, syncBase } from "./sync-base.js";
import { cachedHash } from "./sync-collect.js";

var FIELDS_BASE = "_fields";
var FIELD_COPIES = { members: 1, servants: 1, families: 1, classes: 1, followups: 1 };

function fieldsBase() {
  if (!base || typeof base !== "object") setBase({});
  if (!isPlainObject(base[FIELDS_BASE])) base[FIELDS_BASE] = {};
  watchBase(base);
  return base[FIELDS_BASE];
}

function exchangedKey(coll, rid) {
  return coll + "/" + rid;
}

function exchangedText(rec) {
  return JSON.stringify(rec);
}

export function forgetExchanged(coll, rid) {
  var copies = fieldsBase();
  var key = exchangedKey(coll, rid);
  if (copies[key] !== undefined) delete copies[key];
}

// After the pulled rows are applied: a record whose base entry is now the pulled version's hash
// is that version as last exchanged; a deleted one has none.
export function keepExchanged(rows) {
  if (!Array.isArray(rows) || !rows.length) return;
  var copies = fieldsBase();
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (!row || !FIELD_COPIES[row.coll]) continue;
    var rid = String(row.rid);
    if (row.del) {
      forgetExchanged(row.coll, rid);
      continue;
    }
    if (!isPlainObject(row.data)) continue;
    if (syncBase(row.coll)[rid] !== cachedHash(row.data)) continue;
    var text = exchangedText(row.data);
    if (copies[exchangedKey(row.coll, rid)] !== text) copies[exchangedKey(row.coll, rid)] = text;
  }
}

// Rows the server took are, as sent, what this device last exchanged, until the server's own
// version of them arrives; a record changed again since it was collected keeps its older copy.
export function keepSent(rows, named) {
  var refused = Object.create(null);
  (Array.isArray(named) ? named : []).forEach(function (row) {
    if (row) refused[exchangedKey(row.coll, String(row.rid))] = 1;
  });
  var copies = null;
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (row.del || !FIELD_COPIES[row.coll] || refused[exchangedKey(row.coll, row.rid)]) continue;
    // Hashed afresh: a change made in place while the request was under way is not yet known.
    var text = exchangedText(row.data);
    if (hashOfText(text) !== row[ROW_HASH]) continue;
    copies = copies || fieldsBase();
    copies[exchangedKey(row.coll, row.rid)] = text;
  }
}

// A device that kept no copies yet (one upgraded from an older app) takes them from the records
// that are as last exchanged, as they are hashed after start.
export function keepFirstCopy(coll, rec) {
  if (!FIELD_COPIES[coll]) return;
  var known = syncBase(coll)[rec.id];
  if (known === undefined || known === BASE_DELETED) return;
  var copies = fieldsBase();
  var key = exchangedKey(coll, rec.id);
  if (copies[key] !== undefined || known !== cachedHash(rec)) return;
  copies[key] = exchangedText(rec);
}

function parsedCopy(text) {
  try {
    var copy = JSON.parse(text);
    return isPlainObject(copy) ? copy : null;
  } catch (e) {
    return null;
  }
}

function sameValue(left, right) {
  return JSON.stringify(left) === JSON.stringify(right);
}

// Names the fields each row changes since its record was last exchanged, for the rows that go out
// in a round.
export function withChangedFields(rows) {
  var copies = null;
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (row.del || !FIELD_COPIES[row.coll] || !isPlainObject(row.data)) continue;
    copies = copies || fieldsBase();
    var text = copies[exchangedKey(row.coll, row.rid)];
    var before = typeof text === "string" ? parsedCopy(text) : null;
    if (!before) continue;
    var fields = [];
    var was = {};
    var seen = Object.create(null);
    Object.keys(before)
      .concat(Object.keys(row.data))
      .forEach(function (name) {
        if (seen[name] || name === "id") return;
        seen[name] = true;
        if (sameValue(before[name], row.data[name])) return;
        fields.push(name);
        if (name in before) was[name] = before[name];
      });
    row.fields = fields;
    row.before = was;
  }
  return rows;
}
