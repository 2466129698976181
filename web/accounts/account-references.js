// Accounts count among what refers to a class or a servant: an account's scope on the server names
// its classes, and its servant record names the person, so a class or servant that an account
// still names is archived rather than deleted. Before a deletion on a shared service the leader's
// device asks for the account list (without a network it counts the list it last had).

import { REFERRERS } from "../screens/clean-up.js";
import { loadAccList } from "./account-admin.js";
import { accCache, admToken } from "./shared-data.js";

var ACCOUNT_NOUN = ["حساب", "حسابات", "حسابين"];

function liveAccounts(test) {
  return accCache.filter(function (a) {
    return a && a.active !== false && test(a);
  }).length;
}

// On a shared service the leader's device asks for the account list before it judges a deletion.
function refreshAccounts(done) {
  if (admToken()) loadAccList(done);
  else done();
}

REFERRERS.classes.push({
  noun: ACCOUNT_NOUN,
  count: function (id) {
    return liveAccounts(function (a) {
      return (Array.isArray(a.classes) ? a.classes : [a.classes]).indexOf(id) >= 0;
    });
  },
  refresh: refreshAccounts,
});
REFERRERS.servants.push({
  noun: ACCOUNT_NOUN,
  count: function (id) {
    return liveAccounts(function (a) {
      return a.servantId === id;
    });
  },
  refresh: refreshAccounts,
});
