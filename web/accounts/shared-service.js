// What a device of a shared service takes from the server beside records: receipt numbers in
// blocks, so no two devices give one number, and the service's details and settings.

import { num } from "../format/format.js";
import { provide } from "../record/hooks.js";
import { completeState, isPlainObject, save, session, state } from "../record/record.js";
import { may } from "../record/roles.js";
import { receiptNo } from "../screens/donations.js";
import { base, cfg, hashOf, saveBase, saveCfg, setBase } from "./server-calls.js";
import { bumpReceipt } from "./sync-apply.js";
import { SERVICE_BASE } from "./sync-base.js";
import { schedule } from "./sync-schedule.js";

// Numbers asked for at a time; a new block is asked for once fewer than half are left.
export var RECEIPT_BLOCK = 20;

// The blocks this device holds, as [next, end) pairs in cfg.receipts; none until the server first
// gives one (an older server never does, and the device's own counter goes on as before).
function receiptBlocks() {
  return cfg && Array.isArray(cfg.receipts) ? cfg.receipts : null;
}

// A block whose numbers all stay exact, so that += 1 always moves on; an older server could hand
// out blocks past 2^53, where it stops.
function usableBlock(block) {
  return (
    Array.isArray(block) &&
    Number.isSafeInteger(block[0]) &&
    Number.isSafeInteger(block[1]) &&
    block[0] > 0 &&
    block[0] < block[1]
  );
}

function receiptsLeft() {
  var blocks = receiptBlocks() || [];
  var left = 0;
  for (var i = 0; i < blocks.length; i++)
    if (usableBlock(blocks[i])) left += blocks[i][1] - blocks[i][0];
  return left;
}

export function receiptsRunningLow() {
  return receiptsLeft() < RECEIPT_BLOCK / 2;
}

// Above every number this device gave or saw, so the first block starts above them.
export function localReceiptNext() {
  bumpReceipt();
  return num(state.seq && state.seq.receipt) || 1;
}

export function takeReceiptBlock(block) {
  var from = Number(block && block.from);
  var count = Number(block && block.count);
  if (!Number.isSafeInteger(count) || !usableBlock([from, from + count])) return;
  if (!receiptBlocks()) cfg.receipts = [];
  cfg.receipts.push([from, from + count]);
  numberOwedDonations();
  saveCfg();
}

// The next number of the blocks, taken from them; 0 once they ran out. Used up and unusable
// blocks go.
function nextBlockNumber() {
  var blocks = receiptBlocks();
  while (blocks.length && !usableBlock(blocks[0])) blocks.shift();
  if (!blocks.length) return 0;
  blocks[0][0] += 1;
  return blocks[0][0] - 1;
}

// The next number of the blocks, or "" when they ran out; the donation is then numbered as soon
// as a block arrives, so no number is ever shown twice or changed once shown.
function blockReceiptNo(donation) {
  var number = nextBlockNumber();
  var no = number ? receiptNo(number) : "";
  if (!number) {
    if (!Array.isArray(cfg.receiptsOwed)) cfg.receiptsOwed = [];
    cfg.receiptsOwed.push(donation.id);
  }
  saveCfg();
  if (receiptsRunningLow()) schedule(0);
  return no;
}

function numberOwedDonations() {
  var owed = Array.isArray(cfg.receiptsOwed) ? cfg.receiptsOwed : [];
  if (!owed.length) return;
  var changed = false;
  var waiting = [];
  owed.forEach(function (id) {
    var donation = (state.donations || []).find(function (d) {
      return d && d.id === id;
    });
    if (!donation || donation.no) return;
    var number = nextBlockNumber();
    if (!number) {
      waiting.push(id);
      return;
    }
    donation.no = receiptNo(number);
    changed = true;
  });
  cfg.receiptsOwed = waiting;
  if (changed) save();
}

export function attachReceiptBlocks() {
  provide("takeReceiptNo", function (donation, ownReceiptNo) {
    return receiptBlocks() && session ? blockReceiptNo(donation) : ownReceiptNo(donation);
  });
}

// The service's details and settings travel together; the leader sends them when they changed
// since they were last exchanged, marked first when this device never exchanged them, so that a
// copy the server already holds wins over it.
export function serviceDetails() {
  return { church: state.church, settings: state.settings };
}

function serviceBase() {
  if (!base || typeof base !== "object") setBase({});
  return typeof base[SERVICE_BASE] === "string" ? base[SERVICE_BASE] : "";
}

// Another role's changed copy goes too: the server refuses it and answers with the service's,
// which replaces it.
export function serviceToSend() {
  var data = serviceDetails();
  var hash = hashOf(data);
  var known = serviceBase();
  if (known === hash || (!known && !may("service", "edit"))) return null;
  var sent = { data: data };
  if (!known) sent.first = true;
  Object.defineProperty(sent, "hash", { value: hash, enumerable: false });
  return sent;
}

export function markServiceSent(sent) {
  base[SERVICE_BASE] = sent.hash;
  saveBase();
}

// The server's copy replaces the local one unless the leader changed his since the exchange.
export function applyService(service) {
  var data = service && service.data;
  if (!isPlainObject(data)) return 0;
  var local = hashOf(serviceDetails());
  if (may("service", "edit") && serviceBase() && local !== serviceBase()) return 0;
  var next = completeState({ church: data.church, settings: data.settings });
  var changed = hashOf({ church: next.church, settings: next.settings }) !== local;
  state.church = next.church;
  state.settings = next.settings;
  base[SERVICE_BASE] = hashOf(serviceDetails());
  saveBase();
  return changed ? 1 : 0;
}
