// Creating, claiming, finding and deleting a service, and logging in to it.
#include "crypto.hpp"
#include "operations.hpp"
#include "service_store.hpp"

#include <functional>

namespace torvane {
using namespace support;

namespace {

Account new_account(const std::string& church, const std::string& name, Role role,
                    const std::string& pin_hash) {
    Account account;
    account.id = new_id("a");
    account.church = church;
    account.name = name;
    account.role = std::string(role_name(role));
    account.pin_hash = pin_hash;
    return account;
}

// A session started on a device: its token names the device (so the leader can sign that one out),
// and the device gets a key of its own, so wrong PINs typed elsewhere never lock it out.
struct DeviceSession {
    std::string token;
    std::string device_key;
};

DeviceSession start_device_session(Context& context, Store& store, const std::string& account,
                                   const std::string& device_id) {
    std::string token = issue_token(context, store, account);
    bind_token_device(store, token, device_id);
    return {token, issue_device_key(store, account, device_id, context.clock())};
}

Json creation_answer(const Church& church, const Account& account, const DeviceSession& started) {
    return Json{{"code", church.code},
                {"name", church.name},
                {"church", church_json(church)},
                {"token", started.token},
                {"account", account_json(account)},
                {"deviceKey", started.device_key}};
}

// The answer to a creation made before with the same request: the same service and account,
// with a token of its own.
Reply repeated_creation(Context& context, Store& store, const Creation& earlier,
                        const std::string& device_id) {
    auto church = store.church_by_id(earlier.church);
    auto account = store.account_by_id(earlier.account);
    if (!church || !account || !account->active) return Reply::refuse(ErrorCode::bad_request, "service gone");
    return Reply::success(
        creation_answer(*church, *account, start_device_session(context, store, account->id, device_id)));
}

// A request that the service's recovery PIN decides (a claim, a forgotten leader PIN): the code
// looked up, `allowed` asked, and a failure reserved against the service's recovery budget and
// the caller's address before the slow hash. A device that logged in to the recovering account
// before (its key proves it) spends a budget of its own instead, as at a login, so that wrong PINs
// typed elsewhere never lock the leader's own device out.
struct RecoveryGate {
    ErrorCode error = ErrorCode::none;
    Church church;
    std::vector<std::string> reservation;
};

struct RecoveringDevice {
    std::string account;
    std::string key;
};

RecoveryGate recovery_budget(Context& context, const Caller& caller, Store& store, const Church& church,
                             const RecoveringDevice& device);

RecoveryGate recovery_gate(Context& context, const Caller& caller, Store& store, const std::string& code,
                           const std::function<ErrorCode(const Church&)>& allowed,
                           const RecoveringDevice& device = {}) {
    Lookup lookup = look_up_code(context, caller, store, code);
    if (!lookup.church) return {lookup.error, {}, {}};
    const Church& church = *lookup.church;
    if (ErrorCode refusal = allowed(church); refusal != ErrorCode::none) return {refusal, {}, {}};
    return recovery_budget(context, caller, store, church, device);
}

// Counts a wrong recovery PIN against the service and the caller's address, or against the
// proven device alone.
RecoveryGate recovery_budget(Context& context, const Caller& caller, Store& store, const Church& church,
                             const RecoveringDevice& device) {
    if (!church.recovery_hash) return {ErrorCode::legacy_no_pin, {}, {}};
    std::vector<Limit> limits{
        Limit{"claim-service:" + church.id, context.settings.pin_failures_per_account},
        Limit{"pin-address:" + caller.address, context.settings.pin_failures_per_address}};
    if (std::string proven = proven_device(store, device.account, device.key); !proven.empty())
        limits = {Limit{"recover-device:" + proven, context.settings.pin_failures_per_account}};
    auto reservation = reserve_try(store, limits, window_of(context, caller));
    if (!reservation) return {ErrorCode::too_many_tries, {}, {}};
    return {ErrorCode::none, church, *reservation};
}

} // namespace

Reply op_new(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string name = trimmed(input.optional_text("name"));
    std::string admin_name = trimmed(input.text("adminName"));
    std::string pin = input.text("pin");
    // Chosen by the device for one press of its button; older clients send none.
    std::string key = input.optional_text("requestKey");
    // The device that makes the service, so its session is that device's; older clients send none.
    std::string device_id = input.optional_key("deviceId");
    if (!input.ok()) return input.refusal();
    if (admin_name.empty()) return Reply::refuse(ErrorCode::bad_request, "adminName must not be empty");
    if (!is_valid_pin(pin)) return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");
    if (name.empty()) name = "نوريفا";

    auto turn = context.hashing.enter(hash_callers(caller));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    auto lease = context.pool.acquire();
    Store store(*lease);
    // Every creation counts against the caller's address, before the slow hash.
    std::vector<Limit> limits{Limit{"new-address:" + caller.address, context.settings.new_per_address}};
    bool allowed = in_transaction(*lease, TransactionKind::write, [&] {
        return reserve_try(store, limits, window_of(context, caller)).has_value();
    });
    if (!allowed) return Reply::refuse(ErrorCode::too_many_tries);
    // The creating PIN is also the service's recovery PIN.
    std::string pin_hash = turn->run([&] { return hash_pin(pin); });
    // The same request sent again (a double press, a retry after a lost answer) gets the service
    // it made; the key is kept with everything it came with, so the key alone gives nothing.
    std::string digest =
        key.empty() ? std::string() : sha256_hex(key + '\n' + name + '\n' + admin_name + '\n' + pin);
    return in_transaction(*lease, TransactionKind::write, [&] {
        std::int64_t now = context.clock();
        if (!digest.empty()) {
            if (auto earlier = claim_creation_key(store, digest, now))
                return repeated_creation(context, store, *earlier, device_id);
        }
        Church church{new_id("c"), "", name, pin_hash, 0, new_id("e")};
        for (int attempt = 0; attempt < 20 && church.code.empty(); ++attempt) {
            church.code = new_service_code();
            if (!store.insert_church(church, now)) church.code.clear();
        }
        if (church.code.empty()) throw std::runtime_error("no free service code");
        Account account = new_account(church.id, admin_name, Role::admin, pin_hash);
        store.insert_account(account, now);
        if (!digest.empty()) record_creation(store, digest, Creation{church.id, account.id});
        return Reply::success(
            creation_answer(church, account, start_device_session(context, store, account.id, device_id)));
    });
}

Reply op_claim(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string code = input.text("code");
    std::string name = trimmed(input.text("name"));
    std::string pin = input.text("pin");
    std::string admin_pin = input.text("adminPin");
    // The claiming device, as with a login; older clients send none.
    std::string device_id = input.optional_key("deviceId");
    if (!input.ok()) return input.refusal();
    if (name.empty()) return Reply::refuse(ErrorCode::bad_request, "name must not be empty");
    if (!is_valid_pin(pin)) return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");

    auto turn = context.hashing.enter(hash_callers(caller));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    auto lease = context.pool.acquire();
    Store store(*lease);
    RecoveryGate gate = in_transaction(*lease, TransactionKind::write, [&] {
        return recovery_gate(context, caller, store, code, [&](const Church& church) {
            return store.accounts_of(church.id, Liveness::live_only).empty() ? ErrorCode::none
                                                                             : ErrorCode::already_claimed;
        });
    });
    if (gate.error != ErrorCode::none) return Reply::refuse(gate.error);
    if (!turn->run([&] { return pin_matches(*gate.church.recovery_hash, admin_pin); }))
        return Reply::refuse(ErrorCode::bad_admin_pin);

    std::string pin_hash = turn->run([&] { return hash_pin(pin); });
    return in_transaction(*lease, TransactionKind::write, [&] {
        withdraw_failure(store, gate.reservation);
        // Someone may have claimed it while the PIN was being checked; the lock keeps two claims
        // through other processes from both seeing no account.
        store.lock_service(gate.church.id);
        if (!store.accounts_of(gate.church.id, Liveness::live_only).empty())
            return Reply::refuse(ErrorCode::already_claimed);
        std::int64_t now = context.clock();
        Account account = new_account(gate.church.id, name, Role::admin, pin_hash);
        store.insert_account(account, now);
        DeviceSession started = start_device_session(context, store, account.id, device_id);
        return Reply::success(Json{{"church", church_json(gate.church)},
                                   {"account", account_json(account)},
                                   {"token", started.token},
                                   {"deviceKey", started.device_key}});
    });
}

// A leader who forgot his PIN sets a new one with the service's recovery PIN (the one given at
// creation). Limited like a claim; his other sessions end as with any changed PIN.
Reply op_recover(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string code = input.text("code");
    std::string account_id = input.text("accountId");
    std::string pin = input.text("pin");
    std::string admin_pin = input.text("adminPin");
    std::string device_id = input.optional_key("deviceId");
    // Issued to this device at an earlier login of the account; older clients send none.
    std::string device_key = input.optional_text("deviceKey");
    if (!input.ok()) return input.refusal();
    if (!is_valid_pin(pin)) return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");

    auto turn = context.hashing.enter(hash_callers(caller));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    auto lease = context.pool.acquire();
    Store store(*lease);
    RecoveryGate gate = in_transaction(*lease, TransactionKind::write, [&] {
        return recovery_gate(
            context, caller, store, code,
            [&](const Church& church) {
                auto account = store.account_by_id(account_id);
                bool leader = account && account->church == church.id && account->active &&
                              account->role == role_name(Role::admin);
                return leader ? ErrorCode::none : ErrorCode::no_account;
            },
            RecoveringDevice{account_id, device_key});
    });
    if (gate.error != ErrorCode::none) return Reply::refuse(gate.error);
    if (!turn->run([&] { return pin_matches(*gate.church.recovery_hash, admin_pin); }))
        return Reply::refuse(ErrorCode::bad_admin_pin);
    std::string pin_hash = turn->run([&] { return hash_pin(pin); });
    return in_transaction(*lease, TransactionKind::write, [&] {
        withdraw_failure(store, gate.reservation);
        auto account = store.account_by_id(account_id);
        if (!account || !account->active) return Reply::refuse(ErrorCode::no_account);
        account->pin_hash = pin_hash;
        store.update_account(*account);
        store.end_tokens_of(account->id, ended_by_pin_change, "");
        DeviceSession started = start_device_session(context, store, account->id, device_id);
        return Reply::success(Json{{"account", account_json(*account)},
                                   {"token", started.token},
                                   {"deviceKey", started.device_key}});
    });
}

// A leader sets a new recovery PIN for the service, giving the current one. A wrong current PIN
// spends the same budget as a wrong one at a recovery, or this call would let a leader's token
// guess it beyond that budget.
Reply op_church_recovery_pin(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string admin_pin = input.text("adminPin");
    std::string pin = input.text("pin");
    std::string device_key = input.optional_text("deviceKey");
    auto lease = context.pool.acquire();
    Store store(*lease);
    Authorized leader = authorize(context, store, body, Needs::leader);
    if (!leader.account) return refuse_caller(leader.error, leader.reason);
    if (!input.ok()) return input.refusal();
    if (!is_valid_pin(pin)) return Reply::refuse(ErrorCode::bad_request, "pin must be 4 to 8 digits");

    auto turn = context.hashing.enter(hash_callers(caller, leader.account->id));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    RecoveryGate gate = in_transaction(*lease, TransactionKind::write, [&] {
        auto church = store.church_by_id(leader.account->church);
        if (!church) return RecoveryGate{ErrorCode::bad_token, {}, {}};
        return recovery_budget(context, caller, store, *church,
                               RecoveringDevice{leader.account->id, device_key});
    });
    if (gate.error != ErrorCode::none) return Reply::refuse(gate.error);
    if (!turn->run([&] { return pin_matches(*gate.church.recovery_hash, admin_pin); }))
        return Reply::refuse(ErrorCode::bad_admin_pin);
    std::string pin_hash = turn->run([&] { return hash_pin(pin); });
    return in_transaction(*lease, TransactionKind::write, [&] {
        withdraw_failure(store, gate.reservation);
        // The caller may have been stopped, or made a servant, while the PINs were hashed.
        Authorized still = authorize(context, store, body, Needs::leader);
        if (!still.account) return refuse_caller(still.error, still.reason);
        store.lock_service(gate.church.id);
        set_recovery_hash(store, gate.church.id, pin_hash);
        return Reply::success(Json::object());
    });
}

Reply op_accounts(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string code = input.text("code");
    if (!input.ok()) return input.refusal();
    return with_coded_read(context, caller, code, [&](Store& store, const Church& church) {
        Json accounts = Json::array();
        for (const auto& account : store.accounts_of(church.id, Liveness::live_only))
            accounts.push_back(account_json(account));
        return Reply::success(Json{{"church", church_json(church)}, {"accounts", accounts}});
    });
}

Reply op_login(Context& context, const Caller& caller, const Json& body) {
    Input input(body);
    std::string code = input.text("code");
    std::string account_id = input.text("accountId");
    std::string pin = input.text("pin");
    // Issued to this device at an earlier login of the account; older clients send none.
    std::string device_key = input.optional_text("deviceKey");
    // The device the token is for, so the leader can sign it out alone; older clients send none.
    std::string device_id = input.optional_key("deviceId");
    if (!input.ok()) return input.refusal();

    auto turn = context.hashing.enter(hash_callers(caller));
    if (!turn) return Reply::refuse(ErrorCode::busy);
    auto lease = context.pool.acquire();
    Store store(*lease);
    struct Gate {
        ErrorCode error = ErrorCode::none;
        Account account;
        std::vector<std::string> reservation;
        // Failures answer as the limit does (see look_up_login_code).
        bool hide_failures = false;
        bool proven = false;
    };
    Gate gate = in_transaction(*lease, TransactionKind::write, [&] {
        // A code that misses counts as a look-up, or logins would tell which codes exist unlimited.
        LoginLookup lookup = look_up_login_code(context, caller, store, code);
        if (!lookup.church) return Gate{lookup.error, {}, {}, false, false};
        bool hide = lookup.hide_failures;
        auto account = store.account_by_id(account_id);
        if (!account || account->church != lookup.church->id || !account->active)
            return Gate{hide ? ErrorCode::too_many_tries : ErrorCode::no_account, {}, {}, false, false};
        // A device that logged in to the account before spends a budget of its own, so failures
        // made elsewhere (on the account or from its address) never lock it out.
        std::string device = proven_device(store, account->id, device_key);
        std::vector<Limit> limits = pin_limits(context, caller, account->id);
        if (!device.empty())
            limits = {Limit{"pin-device:" + device, context.settings.pin_failures_per_account}};
        auto reservation = reserve_try(store, limits, window_of(context, caller));
        if (!reservation) return Gate{ErrorCode::too_many_tries, {}, {}, false, false};
        return Gate{ErrorCode::none, *account, *reservation, hide, !device.empty()};
    });
    if (gate.error != ErrorCode::none) return Reply::refuse(gate.error);
    // The slow hash runs outside any transaction, so it never holds up other writers.
    if (!turn->run([&] { return pin_matches(gate.account.pin_hash, pin); }))
        return Reply::refuse(gate.hide_failures ? ErrorCode::too_many_tries : ErrorCode::bad_pin);

    return in_transaction(*lease, TransactionKind::write, [&] {
        withdraw_failure(store, gate.reservation);
        auto account = store.account_by_id(gate.account.id);
        if (!account || !account->active) return Reply::refuse(ErrorCode::no_account);
        std::string token = issue_token(context, store, account->id);
        bind_token_device(store, token, device_id);
        std::string key =
            gate.proven ? device_key : issue_device_key(store, account->id, device_id, context.clock());
        return Reply::success(
            Json{{"account", account_json(*account)}, {"token", token}, {"deviceKey", key}});
    });
}

Reply op_church_delete(Context& context, const Caller&, const Json& body) {
    auto lease = context.pool.acquire();
    Store store(*lease);
    // The service's lock is taken as a sync round takes it, so the two cannot deadlock.
    return as_leader_in_service(context, store, body, [&](const Account& leader) {
        Input input(body);
        std::string confirm = input.text("confirm");
        if (!input.ok()) return input.refusal();
        auto church = store.church_by_id(leader.church);
        if (!church) return Reply::refuse(ErrorCode::bad_token);
        if (normal_code(confirm) != church->code) return Reply::refuse(ErrorCode::confirm_mismatch);
        store.delete_church(church->id);
        return Reply::success(Json::object());
    });
}

} // namespace torvane
