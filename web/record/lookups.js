import { state } from "./record.js";

export var MT_CLASS = "مدارس أحد";

export var MT_FAMILY = "اجتماع أسرة";

export var MT_LITURGY = "قداس";

export var ABSENCE_REASON = "غياب متكرر";

// Lookups scan the collection each time: the record changes under every screen and
// there is nothing to invalidate.
export function firstWithId(list, id) {
  for (var i = 0; i < list.length; i++) {
    var r = list[i];
    if (r && r.id === id) return r;
  }
  return null;
}

// mem and svt (long-standing short names): a member and a servant by id.
export function mem(id) {
  return firstWithId(state.members, id);
}

export function svt(id) {
  return firstWithId(state.servants, id);
}

export function famOf(id) {
  return firstWithId(state.families, id);
}

export function clsOf(id) {
  return firstWithId(state.classes, id);
}

export function meetOf(id) {
  return firstWithId(state.meetings, id);
}

export function caseOf(id) {
  return firstWithId(state.followups, id);
}

// A missing reference field is the same as an empty one.
export function refText(value) {
  return value === undefined || value === null ? "" : value;
}

export function hasOwn(table, name) {
  return (
    table !== null && typeof table === "object" && Object.prototype.hasOwnProperty.call(table, name)
  );
}

// Stored text fields may be missing or null; they read as empty text.
export function asText(value) {
  return value === undefined || value === null ? "" : String(value);
}

export function pad2(n) {
  return String(n).padStart(2, "0");
}

export function todayISO(value) {
  var d = value === undefined ? new Date() : new Date(value);
  return d.getFullYear() + "-" + pad2(d.getMonth() + 1) + "-" + pad2(d.getDate());
}
