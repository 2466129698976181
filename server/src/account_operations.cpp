// The leader's account administration, one's own PIN, and the list of connected devices.
#include "crypto.hpp"
#include "operations.hpp"
#include "service_store.hpp"

#include <map>

namespace torvane {
using namespace support;

namespace {

Json listed_account_json(const Account& account) {
    Json out = account_json(account);
    out["servantId"] = account.servant_id;
    out["active"] = account.active;
    return out;
}

// The class list arrives as one class id in a text, or as a list of ids.
std::vector<std::string> classes_field(Input& input, const Json& body) {
    std::vector<std::string> classes;
    auto found = body.find("classes");
    if (found == body.end() || found->is_null()) return classes;
    if (found->is_string()) {
        if (has_nul(found->get_ref<const std::string&>())) {
            input.fail("field classes must hold class ids");
            return classes;
        }
        // A single id is trimmed, and blank text gives an empty list; ids from an array are kept
        // as sent, except that empty ones are dropped.
        std::string id = trimmed(found->get<std::string>());
        if (!id.empty()) classes.push_back(id);
        return classes;
    }
    if (!found->is_array()) {
        input.fail("field classes must be a class id or a list of them");
        return classes;
    }
    for (const auto& item : *found) {
        if (!item.is_string() || has_nul(item.get_ref<const std::string&>())) {
            input.fail("field classes must hold class ids");
            return classes;
        }
        if (!item.get<std::string>().empty()) classes.push_back(item.get<std::string>());
    }
    return classes;
}

enum class Afterwards { leader, not_leader };

// Tells whether the pending change would take away the service's last active leader. The count is
// read before the change and still includes this account, so 1 means it is the only one. An
// account that is already stopped, or is no leader, cannot lower the count.
bool would_leave_no_leader(Store& store, const Account& before, Afterwards afterwards) {
    if (afterwards == Afterwards::leader || !before.active || before.role != "admin") return false;
    return store.active_admins(before.church) <= 1;
}

// Gives the digest under which the request's own token is stored, so that op_account_save can
// spare that session; empty when the body has no token as text.
std::string token_digest(const Json& body) {
    auto token = body.find("token");
    return token != body.end() && token->is_string() ? sha256_hex(token->get<std::string>()) : std::string();
}

// Tokens one request may end; a device holds one per account that logged in on it.
constexpr std::size_t most_tokens_left = 64;

// A changed or stopped account's waiting syncs look again at once: they answer with its new scope,
// or refuse its ended token.
void tell_waiters(const Context& context, const std::string& church, const Reply& reply) {
    if (context.live && reply.error == ErrorCode::none) context.live->announce(ChangeNote::anything(church));
}

} // namespace

// Ends the tokens given in "token" and "tokens" together, in one write transaction. The answer is
// the same empty object whether or not a token was stored.
Reply op_leave(Context& context, const Caller&, const Json& body) {
    Input input(body);
    std::set<std::string> tokens;
    if (std::string token = input.optional_text("token"); !token.empty()) tokens.insert(token);
    if (const Json* list = input.optional_array("tokens")) {
        if (list->size() > most_tokens_left) input.fail("at most 64 tokens at once");
        for (const auto& item : *list) {
            if (!item.is_string()) {
                input.fail("field tokens must hold tokens as text");
                break;
            }
            if (!item.get<std::string>().empty()) tokens.insert(item.get<std::string>());
        }
    }
    // Failures above are only collected; this check must come before the transaction, or a partly
    // read list would be acted on.
    if (!input.ok()) return input.refusal();
    // Holding a token is all it takes to end it; nothing tells whether it was known.
    auto lease = context.pool.acquire();
    Store store(*lease);
    in_transaction(*lease, TransactionKind::write, [&] {
        for (const auto& token : tokens)
            store.delete_token(sha256_hex(token));
    });
    return Reply::success(Json::object());
}

// Lists the devices of the caller's service for any role, joining each to its account's name
// through a map, so the accounts are read once and not per device.
Reply op_peers(Context& context, const Caller&, const Json& body) {
    return with_caller(context, body, Needs::any_role, [&](Store& store, const Account& account) {
        // Stopped accounts are included, or a device still listed under one would appear with an
        // empty name, which operator[] yields for an unknown id.
        std::map<std::string, std::string> names;
        for (const auto& each : store.accounts_of(account.church, Liveness::any))
            names[each.id] = each.name;
        Json devices = Json::array();
        for (const auto& device : store.devices_of(account.church))
            devices.push_back(Json{{"deviceId", device.device_id},
                                   {"label", device.label},
                                   {"last_seen", device.last_seen},
                                   {"accountName", names[device.account]}});
        return Reply::success(Json{{"devices", devices}});
    });
}

// Lists the service's accounts, stopped ones included, for its leader. Devices are grouped by
// account id first, so that each account picks up its own with one lookup.
Reply op_account_list(Context& context, const Caller&, const Json& body) {
    return with_caller(context, body, Needs::leader, [&](Store& store, const Account& leader) {
        // Each account's devices with their last sync, so the leader sees who still syncs where.
        std::map<std::string, Json> devices;
        for (const auto& device : store.devices_of(leader.church))
            devices[device.account].push_back(Json{
                {"deviceId", device.device_id}, {"label", device.label}, {"lastSeen", device.last_seen}});
        Json accounts = Json::array();
        for (const auto& each : store.accounts_of(leader.church, Liveness::any)) {
            Json listed = listed_account_json(each);
            auto found = devices.find(each.id);
            listed["devices"] = found != devices.end() ? found->second : Json::array();
            accounts.push_back(std::move(listed));
        }
        return Reply::success(Json{{"accounts", accounts}});
    });
}

// The leader signs one device of an account out (a lost or stolen phone).
Reply op_device_revoke(Context& context, const Caller&, const Json& body) {
    Input input(body);
    std::string account_id = input.key("accountId");
    std::string device_id = input.key("deviceId");
    auto lease = context.pool.acquire();
    Store store(*lease);
    // Set by the callback and read after it returns, so that the announcement follows the change.
    std::string church;
    Reply reply = as_leader_in_service(context, store, body, [&](const Account& leader) {
        if (!input.ok()) return input.refusal();
        church = leader.church;
        auto account = store.account_by_id(account_id);
        // An account of another service gets the same answer as an unknown id, so the reply does
        // not reveal that it exists.
        if (!account || account->church != leader.church) return Reply::refuse(ErrorCode::no_account);
        revoke_device(store, leader.church, account->id, device_id);
        return Reply::success(Json::object());
    });
    // The device's waiting sync is refused at once.
    tell_waiters(context, church, reply);
    return reply;
}

namespace {

// Stopped accounts count too: their rows stay.
bool service_full(const Context& context, Store& store, const std::string& church) {
    // Asked before an account is added, hence >=: with a bound of 50, the 50th is let in at 49 and
    // the next is refused at 50.
    return std::int64_t(store.accounts_of(church, Liveness::any).size()) >=
           context.settings.accounts_per_service;
}

Reply refuse_full_service(const Context& context) {
    return Reply::refuse(ErrorCode::too_many_accounts,
                         "a service holds at most " + std::to_string(context.settings.accounts_per_service) +
                             " accounts, stopped ones included");
}

} // namespace

// Creates an account when "id" is empty and edits that account otherwise. It runs in two passes:
// the first checks the leader, the fields and the bound and hashes the PIN; the second, inside
// as_leader_in_service, checks again what may have changed and writes. Hashing thus happens
// outside the service's lock.
Reply op_account_save(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string id = input.optional_text("id");
    std::string name = trimmed(input.text("name"));
    std::string role_text = input.text("role");
    std::string stage = trimmed(input.optional_text("stage"));
    std::vector<std::string> classes = classes_field(input, body);
    std::string servant_id = input.optional_text("servantId");
    std::string pin = input.optional_text("pin");
    auto role = parse_role(role_text);

    auto lease = context.pool.acquire();
    Store store(*lease);
    Authorized first = authorize(context, store, body, Needs::leader);
    if (!first.account) return Reply::refuse(first.error);
    if (!input.ok()) return input.refusal();
    if (name.empty()) return Reply::refuse(ErrorCode::bad_request, "name must not be empty");
    if (!role) return Reply::refuse(ErrorCode::bad_request, "role must be admin, stage or servant");
    // A new account needs a PIN; for an existing one an empty PIN means that it stays unchanged.
    if (id.empty() && !is_valid_pin(pin))
        return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");
    if (!pin.empty() && !is_valid_pin(pin))
        return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");
    // An early look that spares the hashing when the service is full already; the binding check is
    // the one in the callback.
    if (id.empty() && service_full(context, store, first.account->church))
        return refuse_full_service(context);
    std::string pin_hash;
    if (!pin.empty()) {
        // The turn is destroyed at the end of this block, before the write begins; without one the
        // request is refused as busy.
        auto turn = context.hashing.enter(hash_callers(caller, first.account->id));
        if (!turn) return Reply::refuse(ErrorCode::busy);
        pin_hash = turn->run([&] { return hash_pin(pin); });
    }

    std::string church;
    Reply reply = as_leader_in_service(context, store, body, [&](const Account& leader) {
        // Hides the outer `caller`: inside this callback the name means the leader's account, not
        // the Caller parameter.
        const Account* caller = &leader;
        church = caller->church;
        // Only the stage role keeps a stage, so one sent along with another role is dropped, on
        // creation and on edit alike.
        if (*role != Role::stage) stage.clear();
        if (id.empty()) {
            // Again under the service's lock, so that parallel saves cannot pass the bound together.
            if (service_full(context, store, church)) return refuse_full_service(context);
            Account account;
            account.id = new_id("a");
            account.church = caller->church;
            account.name = name;
            account.role = std::string(role_name(*role));
            account.stage = stage;
            account.classes = classes;
            account.servant_id = servant_id;
            account.pin_hash = pin_hash;
            store.insert_account(account, context.clock());
            return Reply::success(Json{{"account", listed_account_json(account)}});
        }
        auto account = store.account_by_id(id);
        if (!account || account->church != caller->church) return Reply::refuse(ErrorCode::no_account);
        // Refuses to demote the last active leader; a save that keeps the admin role passes
        // without a count.
        if (would_leave_no_leader(store, *account,
                                  *role == Role::admin ? Afterwards::leader : Afterwards::not_leader))
            return Reply::refuse(ErrorCode::last_admin);
        // The edit replaces these fields whole: a request without "classes" empties the list.
        // `active` is not touched, so saving a stopped account does not start it again.
        account->name = name;
        account->role = std::string(role_name(*role));
        account->stage = stage;
        account->classes = classes;
        account->servant_id = servant_id;
        if (!pin_hash.empty()) account->pin_hash = pin_hash;
        store.update_account(*account);
        // A PIN set by a leader ends the account's sessions as the owner's own change does;
        // the leader's own session goes on when he sets his own.
        if (!pin_hash.empty()) store.end_tokens_of(account->id, ended_by_pin_change, token_digest(body));
        return Reply::success(Json{{"account", listed_account_json(*account)}});
    });
    tell_waiters(context, church, reply);
    return reply;
}

// Stops an account rather than removing its row: `active` is cleared and its tokens end in the
// same callback, then the waiting syncs are told. The row goes on counting towards the service's
// bound.
Reply op_account_delete(Context& context, const Caller&, const Json& body) {
    auto lease = context.pool.acquire();
    Store store(*lease);
    std::string church;
    Reply reply = as_leader_in_service(context, store, body, [&](const Account& leader) {
        const Account* caller = &leader;
        church = caller->church;
        Input input(body);
        std::string account_id = input.text("accountId");
        if (!input.ok()) return input.refusal();
        auto account = store.account_by_id(account_id);
        if (!account || account->church != caller->church) return Reply::refuse(ErrorCode::no_account);
        if (would_leave_no_leader(store, *account, Afterwards::not_leader))
            return Reply::refuse(ErrorCode::last_admin);
        account->active = false;
        store.update_account(*account);
        // A stopped account's devices lose their tokens at once, and are told why.
        store.end_tokens_of(account->id, ended_by_stop, "");
        return Reply::success(Json::object());
    });
    tell_waiters(context, church, reply);
    return reply;
}

// Changes the caller's own PIN after checking the old one. The order matters: a hashing turn
// first, then a try booked in its own transaction, then the comparison, then the write that
// withdraws the booked failure. A wrong old PIN returns before that write, so its try stays
// counted.
Reply op_account_pin(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string account_id = input.optional_text("accountId");
    std::string old_pin = input.text("oldPin");
    std::string pin = input.text("pin");

    auto lease = context.pool.acquire();
    Store store(*lease);
    auto caller_token = authenticate(context, store, body);
    auto& account = caller_token.account;
    if (!account) return Reply::refuse(caller_token.error);
    if (!input.ok()) return input.refusal();
    // accountId may be left out, but when given it must be the caller's own; a leader sets
    // another's PIN through op_account_save.
    if (!account_id.empty() && account_id != account->id) return Reply::refuse(ErrorCode::forbidden);
    if (!is_valid_pin(pin)) return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");

    // Taken before the try is booked, so that a busy answer costs the caller none.
    auto turn = context.hashing.enter(hash_callers(caller, account->id));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    // Booked before the PIN is compared: if failures were counted only afterwards, parallel
    // guesses could all pass the limit before the first one was recorded.
    auto reservation = in_transaction(*lease, TransactionKind::write, [&] {
        return reserve_try(store, pin_limits(context, caller, account->id), window_of(context, caller));
    });
    if (!reservation) return Reply::refuse(ErrorCode::too_many_tries);
    if (!turn->run([&] { return pin_matches(account->pin_hash, old_pin); }))
        return Reply::refuse(ErrorCode::bad_old_pin);
    std::string pin_hash = turn->run([&] { return hash_pin(pin); });
    return in_transaction(*lease, TransactionKind::write, [&] {
        withdraw_failure(store, *reservation);
        // Read afresh, because the account may have been changed or stopped while the hashing ran;
        // writing back the earlier copy would undo that.
        auto current = store.account_by_id(account->id);
        if (!current || !current->active) return Reply::refuse(ErrorCode::bad_token);
        current->pin_hash = pin_hash;
        store.update_account(*current);
        // The account's sessions on its other devices end; this one goes on.
        store.end_tokens_of(current->id, ended_by_pin_change, caller_token.digest);
        return Reply::success(Json::object());
    });
}

} // namespace torvane
