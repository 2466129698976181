#pragma once
// The operations. Each takes the decoded JSON body and answers a Reply; none knows about
// HTTP. Refusals are decided before anything is written, so a refused call changes nothing but
// the failure counters.
#include "clock.hpp"
#include "errors.hpp"
#include "event_log.hpp"
#include "hash_gate.hpp"
#include "json_reading.hpp"
#include "live_changes.hpp"
#include "metrics.hpp"
#include "rate_limit.hpp"
#include "scope.hpp"
#include "sql.hpp"
#include "store.hpp"

#include <memory>
#include <string>

namespace torvane {

struct ServiceSettings {
    std::int64_t page_size = 500;
    std::int64_t rate_window_ms = 3600 * 1000;
    std::int64_t pin_failures_per_account = 10;
    std::int64_t pin_failures_per_address = 50;
    std::int64_t lookup_failures_per_address = 30;
    JsonLimits json;
    std::size_t record_bytes = 256 * 1024;
    std::size_t answer_bytes = 4 * 1024 * 1024;
    std::int64_t new_per_address = 10;
    std::int64_t register_per_address = 60;
    std::int64_t pending_per_service = 100;
    // Accounts one service holds, stopped ones included.
    std::int64_t accounts_per_service = 500;
    // A token unused for this long expires.
    std::int64_t token_idle_ms = std::int64_t(90) * 24 * 3600 * 1000;
    // How long a sync request with nothing to answer may wait for news; 0: answered at once.
    std::int64_t wait_most_ms = 25 * 1000;
};

struct Context {
    ConnectionPool& pool;
    Clock clock;
    ServiceSettings settings;
    HashGate& hashing;
    // Failed attempts counted by the process while the database cannot write.
    std::shared_ptr<UnrecordedAttempts> unrecorded = std::make_shared<UnrecordedAttempts>();
    // Where committed changes are announced and sync requests wait for them; none in unit tests.
    LiveChanges* live = nullptr;
    // What the operator is told and counts; none in unit tests.
    EventLog* log = nullptr;
    Metrics* metrics = nullptr;
};

struct Caller {
    std::string address;
    // What the limits that refused this call count ("pin-address", "hashing"), for the operator.
    std::shared_ptr<std::vector<std::string>> refused_by = std::make_shared<std::vector<std::string>>();
};

using Operation = Reply (*)(Context&, const Caller&, const Json&);

Reply op_new(Context&, const Caller&, const Json&);
Reply op_claim(Context&, const Caller&, const Json&);
Reply op_recover(Context&, const Caller&, const Json&);
Reply op_device_revoke(Context&, const Caller&, const Json&);
Reply op_accounts(Context&, const Caller&, const Json&);
Reply op_login(Context&, const Caller&, const Json&);
Reply op_classes(Context&, const Caller&, const Json&);
Reply op_register(Context&, const Caller&, const Json&);
Reply op_register_status(Context&, const Caller&, const Json&);
Reply op_sync(Context&, const Caller&, const Json&);
Reply op_peers(Context&, const Caller&, const Json&);
Reply op_account_list(Context&, const Caller&, const Json&);
Reply op_account_save(Context&, const Caller&, const Json&);
Reply op_account_delete(Context&, const Caller&, const Json&);
Reply op_account_pin(Context&, const Caller&, const Json&);
Reply op_requests_list(Context&, const Caller&, const Json&);
Reply op_requests_decide(Context&, const Caller&, const Json&);
Reply op_held_drop(Context&, const Caller&, const Json&);
// A stopped account's unsent work, brought by the next account that logs in on its device.
Reply op_stranded(Context&, const Caller&, const Json&);
Reply op_church_delete(Context&, const Caller&, const Json&);
// The leader sets the service's recovery PIN anew, giving the current one.
Reply op_church_recovery_pin(Context&, const Caller&, const Json&);
// Ends the tokens a device held when it leaves the shared data.
Reply op_leave(Context&, const Caller&, const Json&);

// Shared by the operations.
namespace support {

// Reads typed fields; the first problem is kept and reported as bad_request.
class Input {
  public:
    explicit Input(const Json& body) : body_(body) {}
    std::string text(const char* key);
    std::string optional_text(const char* key);
    // Text that names something: an id or a key.
    std::string key(const char* key);
    std::string optional_key(const char* key);
    bool boolean(const char* key);
    std::int64_t optional_count(const char* key);
    const Json* optional_array(const char* key);
    bool ok() const { return problem_.empty(); }
    Reply refusal() const { return Reply::refuse(ErrorCode::bad_request, problem_); }
    void fail(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
    }

  private:
    const Json* find(const char* key) const;
    std::string checked_text(const char* key, const Json& value);
    const Json& body_;
    std::string problem_;
};

bool has_nul(std::string_view text);
// Ids are short, and the databases index them: text with a NUL or longer than this is none.
inline constexpr std::size_t most_key_bytes = 200;
bool unusable_key(std::string_view text);
std::string trimmed(const std::string& text);
// Upper case, letters and digits only.
std::string normal_code(const std::string& text);
bool is_valid_pin(const std::string& pin);

Json account_json(const Account& account);
Json church_json(const Church& church);

// The account a token names, or why it names none: bad_token (unknown, left, or the account
// stopped), pin_changed (the account's PIN changed since it was issued) or token_expired.
struct Authenticated {
    std::optional<Account> account;
    ErrorCode error = ErrorCode::none;
    std::string digest;
    // Its last use lies far enough back to be written again.
    bool stale = false;
    // The device the token is bound to; empty while it was never used on one.
    std::string device;
    // Why a bad_token ended: "stopped" (the account) or "revoked" (the device signed out); empty
    // when unknown. Answered as `reason`, which older clients ignore.
    std::string reason;
};
// The refusal of a caller whose token serves no more, with its reason when known.
Reply refuse_caller(ErrorCode error, const std::string& reason);
Authenticated authenticate(const Context& context, Store& store, const Json& body);

enum class Needs { any_role, leader };
// The caller's account, or why it may not call: bad_token, or forbidden when a leader is needed.
struct Authorized {
    std::optional<Account> account;
    ErrorCode error = ErrorCode::none;
    std::string reason;
};
Authorized authorize(const Context& context, Store& store, const Json& body, Needs needs);

// A look-up of a service by its code, counted against the caller's address when it misses.
struct Lookup {
    std::optional<Church> church;
    ErrorCode error = ErrorCode::none;
};
Lookup look_up_code(Context& context, const Caller& caller, Store& store, const std::string& code);
// The same look-up for a login, which a right code passes even once the address missed too often:
// `hide_failures` then says that every later failure answers as the limit does, so that only a
// right code with its account and PIN tells anything.
struct LoginLookup {
    std::optional<Church> church;
    ErrorCode error = ErrorCode::none;
    bool hide_failures = false;
};
LoginLookup look_up_login_code(Context& context, const Caller& caller, Store& store, const std::string& code);

// Runs work(store, church) on the service a code names, inside one write transaction; a code that
// names none is counted against the caller's address.
template <class Work>
Reply with_coded_service(Context& context, const Caller& caller, const std::string& code, Work&& work) {
    auto lease = context.pool.acquire();
    Store store(*lease);
    return in_transaction(*lease, TransactionKind::write, [&] {
        Lookup lookup = look_up_code(context, caller, store, code);
        if (!lookup.church) return Reply::refuse(lookup.error);
        return work(store, *lookup.church);
    });
}

// Runs gate(store) in a write transaction; when the database has no room to record the
// failures it counts (a full disk), runs it again as a read with those failures counted by the
// process, so that look-ups go on. The gate writes nothing but failed attempts.
template <class Gate> auto counting_gate(Context& context, Store& store, Gate&& gate) {
    store.count_attempts_in(context.unrecorded.get(), Store::Records::in_database);
    try {
        return in_transaction(store.connection(), TransactionKind::write, [&] { return gate(store); });
    } catch (const DatabaseError& error) {
        if (!error.storage_full) throw;
    }
    store.count_attempts_in(context.unrecorded.get(), Store::Records::in_process);
    return in_transaction(store.connection(), TransactionKind::read, [&] { return gate(store); });
}

// with_coded_service for work that only reads.
template <class Work>
Reply with_coded_read(Context& context, const Caller& caller, const std::string& code, Work&& work) {
    auto lease = context.pool.acquire();
    Store store(*lease);
    return counting_gate(context, store, [&](Store& store) {
        Lookup lookup = look_up_code(context, caller, store, code);
        if (!lookup.church) return Reply::refuse(lookup.error);
        return work(store, *lookup.church);
    });
}

// Runs work(store, account) for the caller a token names, outside any transaction (plain reads).
template <class Work> Reply with_caller(Context& context, const Json& body, Needs needs, Work&& work) {
    auto lease = context.pool.acquire();
    Store store(*lease);
    Authorized caller = authorize(context, store, body, needs);
    if (!caller.account) return refuse_caller(caller.error, caller.reason);
    return work(store, *caller.account);
}

// Runs work(leader) in one write transaction for a leader's token, holding the service's lock so
// that changes through other processes cannot interleave (two decisions of one request, the last
// two leaders stopped at once).
template <class Work>
Reply as_leader_in_service(const Context& context, Store& store, const Json& body, Work&& work) {
    return in_transaction(store.connection(), TransactionKind::write, [&] {
        Authorized caller = authorize(context, store, body, Needs::leader);
        if (!caller.account) return refuse_caller(caller.error, caller.reason);
        store.lock_service(caller.account->church);
        return work(*caller.account);
    });
}

// Counts a failure before a slow secret check; none when a limit is already used up.
std::optional<std::vector<std::string>> reserve_try(Store& store, const std::vector<Limit>& limits,
                                                    const Window& window);

Window window_of(Context& context, const Caller& caller);
std::vector<Limit> pin_limits(Context& context, const Caller& caller, const std::string& account_id);
std::vector<Limit> lookup_limits(Context& context, const Caller& caller);

// Who a PIN hash is counted against in the hashing gate: the caller's address and, when known, the
// account that calls.
std::vector<std::string> hash_callers(const Caller& caller, const std::string& account = {});

// Issues a fresh token for the account and stores only its digest.
std::string issue_token(const Context& context, Store& store, const std::string& account_id);

} // namespace support
} // namespace torvane
