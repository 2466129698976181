/*
 * Turns a caller's JSON body and token into checked values for the operations, and counts failed
 * guesses against limits. Input keeps only the first problem and hands back an empty, false, zero
 * or null value where a reader finds none, so an operation can read its fields in a row but must
 * test ok() before acting on them. authorize builds on authenticate, which takes a token's digest
 * to an account or to a refusal. The look-ups and reserve_try ask whether a limit is used up
 * before they record a failure, and rely on the caller's transaction to keep those two steps
 * together.
 */
#include "crypto.hpp"
#include "operations.hpp"

#include <algorithm>
#include <cctype>

namespace torvane::support {

// An absent field, a null one and a body that is no object all give nullptr, so null is refused
// where a field is required and counts as left out where it is optional. The pointer leads into
// the body, which Input only refers to and which must outlive it.
const Json* Input::find(const char* key) const {
    if (!body_.is_object()) return nullptr;
    auto found = body_.find(key);
    if (found == body_.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string Input::text(const char* key) {
    const Json* value = find(key);
    if (!value) {
        fail(std::string("field ") + key + " must be text");
        return {};
    }
    return checked_text(key, *value);
}

std::string Input::optional_text(const char* key) {
    const Json* value = find(key);
    if (!value) return {};
    return checked_text(key, *value);
}

// The limit counts bytes: 200 pass, 201 are refused. An over-long value is still returned, so only
// ok() tells that it was refused.
std::string Input::key(const char* key) {
    std::string value = text(key);
    if (value.size() > most_key_bytes) fail(std::string("field ") + key + " is too long for an id");
    return value;
}

std::string Input::optional_key(const char* key) {
    std::string value = optional_text(key);
    if (value.size() > most_key_bytes) fail(std::string("field ") + key + " is too long for an id");
    return value;
}

// PostgreSQL text cannot hold a NUL character, so none gets that far.
std::string Input::checked_text(const char* key, const Json& value) {
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!value.is_string() || has_nul(value.get_ref<const std::string&>())) {
        fail(std::string("field ") + key + " must be text without NUL characters");
        return {};
    }
    return value.get<std::string>();
}

bool Input::boolean(const char* key) {
    const Json* value = find(key);
    if (!value || !value->is_boolean()) {
        fail(std::string("field ") + key + " must be true or false");
        return false;
    }
    return value->get<bool>();
}

// The range is tested as a double before any conversion, since casting a double beyond the int64
// range is undefined. A number written as 1e3 is parsed as floating point and comes back as 1000.
std::int64_t Input::optional_count(const char* key) {
    const Json* value = find(key);
    if (!value) return 0;
    // Past 2^53 a JSON number no longer names one integer.
    if (!value->is_number() || value->get<double>() < 0 || value->get<double>() > 9007199254740992.0) {
        fail(std::string("field ") + key + " must be a whole number from 0 to 2^53");
        return 0;
    }
    return value->is_number_integer() ? value->get<std::int64_t>() : std::int64_t(value->get<double>());
}

// nullptr stands both for a field left out and for one of the wrong type; ok() tells them apart.
const Json* Input::optional_array(const char* key) {
    const Json* value = find(key);
    if (!value) return nullptr;
    if (!value->is_array()) {
        fail(std::string("field ") + key + " must be a list");
        return nullptr;
    }
    return value;
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool unusable_key(std::string_view text) {
    return has_nul(text) || text.size() > most_key_bytes;
}

std::string trimmed(const std::string& text) {
    auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), is_blank);
    // base() of the reverse iterator points just past the last non-blank character: " ab " gives
    // positions 1 and 3. In text of blanks only, begin reaches the end and end the start, hence
    // the comparison below.
    auto end = std::find_if_not(text.rbegin(), text.rend(), is_blank).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// "ab-12 c" becomes "AB12C", so separators and case don't matter when a code is typed. Text
// without letters or digits becomes empty.
std::string normal_code(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (std::isalnum(c)) out += char(std::toupper(c));
    return out;
}

bool is_valid_pin(const std::string& pin) {
    if (pin.size() < 4 || pin.size() > 8) return false;
    return std::all_of(pin.begin(), pin.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

Json account_json(const Account& account) {
    return Json{{"id", account.id},
                {"name", account.name},
                {"role", account.role},
                {"stage", account.stage},
                {"classes", account.classes}};
}

Json church_json(const Church& church) {
    return Json{{"code", church.code}, {"name", church.name}};
}

namespace {

Authenticated not_authenticated(ErrorCode error, std::string_view reason = {}) {
    Authenticated out;
    out.error = error;
    out.reason = std::string(reason);
    return out;
}

} // namespace

// The order decides the answer: a stopped account is reported as such even if its token also ended
// by a PIN change, and expiry is looked at only for a token that has not ended. Nothing is written
// here; a caller that wants the last use renewed acts on `stale`.
Authenticated authenticate(const Context& context, Store& store, const Json& body) {
    if (!body.is_object()) return not_authenticated(ErrorCode::bad_token);
    auto token = body.find("token");
    if (token == body.end() || !token->is_string() || token->get<std::string>().empty())
        return not_authenticated(ErrorCode::bad_token);
    std::string digest = sha256_hex(token->get<std::string>());
    auto state = store.token(digest);
    if (!state) return not_authenticated(ErrorCode::bad_token);
    // Tokens of accounts stopped before their tokens were kept as ended are gone: no reason then.
    if (!state->account.active) return not_authenticated(ErrorCode::bad_token, ended_by_stop);
    if (state->ended == ended_by_pin_change) return not_authenticated(ErrorCode::pin_changed);
    if (state->ended == ended_by_stop || state->ended == ended_by_revoke)
        return not_authenticated(ErrorCode::bad_token, state->ended);
    if (!state->ended.empty()) return not_authenticated(ErrorCode::bad_token);
    std::int64_t idle = context.clock() - state->last_used;
    if (idle > context.settings.token_idle_ms) return not_authenticated(ErrorCode::token_expired);
    Authenticated out;
    out.account = std::move(state->account);
    out.digest = std::move(digest);
    out.device = std::move(state->device);
    // Written again about a hundred times per idle period, so expiry stays accurate to a percent.
    out.stale = idle > context.settings.token_idle_ms / 100;
    return out;
}

Reply refuse_caller(ErrorCode error, const std::string& reason) {
    Reply reply = Reply::refuse(error);
    if (!reason.empty()) reply.body["reason"] = reason;
    return reply;
}

// The role is looked at only once the token holds, so a bad token never answers forbidden. The
// digest, device and staleness are dropped; code that needs them calls authenticate itself.
Authorized authorize(const Context& context, Store& store, const Json& body, Needs needs) {
    auto caller = authenticate(context, store, body);
    Authorized out;
    if (!caller.account) {
        out.error = caller.error;
        out.reason = std::move(caller.reason);
    } else if (needs == Needs::leader && caller.account->role != "admin") {
        out.error = ErrorCode::forbidden;
    } else {
        out.account = std::move(caller.account);
    }
    return out;
}

// A used-up limit refuses before the code is looked up, so even a right code fails then. Only a
// miss is recorded.
Lookup look_up_code(Context& context, const Caller& caller, Store& store, const std::string& code) {
    auto limits = lookup_limits(context, caller);
    Window window = window_of(context, caller);
    if (any_exhausted(store, limits, window)) return {std::nullopt, ErrorCode::too_many_tries};
    auto church = store.church_by_code(normal_code(code));
    if (church) return {church, ErrorCode::none};
    reserve_failure(store, limits, window);
    return {std::nullopt, ErrorCode::code_not_found};
}

LoginLookup look_up_login_code(Context& context, const Caller& caller, Store& store,
                               const std::string& code) {
    auto limits = lookup_limits(context, caller);
    Window window = window_of(context, caller);
    // Kept rather than answered at once, because a right code must still get through. A miss after
    // the limit is used up is not recorded again.
    bool exhausted = any_exhausted(store, limits, window);
    auto church = store.church_by_code(normal_code(code));
    if (church) return {church, ErrorCode::none, exhausted};
    if (exhausted) return {std::nullopt, ErrorCode::too_many_tries, true};
    reserve_failure(store, limits, window);
    return {std::nullopt, ErrorCode::code_not_found, false};
}

std::optional<std::vector<std::string>> reserve_try(Store& store, const std::vector<Limit>& limits,
                                                    const Window& window) {
    if (any_exhausted(store, limits, window)) return std::nullopt;
    return reserve_failure(store, limits, window);
}

// The window holds a plain pointer into the caller's shared list, so it must not outlive the
// caller.
Window window_of(Context& context, const Caller& caller) {
    return Window{context.clock(), context.settings.rate_window_ms, caller.refused_by.get()};
}

// Two counts, since one account may be tried from many addresses and one address may try many
// accounts. The prefixes keep these apart from the look-up count of the same address.
std::vector<Limit> pin_limits(Context& context, const Caller& caller, const std::string& account_id) {
    return {Limit{"pin-account:" + account_id, context.settings.pin_failures_per_account},
            Limit{"pin-address:" + caller.address, context.settings.pin_failures_per_address}};
}

std::vector<Limit> lookup_limits(Context& context, const Caller& caller) {
    return {Limit{"lookup-address:" + caller.address, context.settings.lookup_failures_per_address}};
}

std::vector<std::string> hash_callers(const Caller& caller, const std::string& account) {
    std::vector<std::string> callers{"address:" + caller.address};
    if (!account.empty()) callers.push_back("account:" + account);
    return callers;
}

std::string issue_token(const Context& context, Store& store, const std::string& account_id) {
    std::int64_t now = context.clock();
    std::string token = new_token();
    // Tokens unused for long are no longer worth an answer of their own.
    std::int64_t kept_ms = std::max(std::int64_t(365) * 24 * 3600 * 1000, 2 * context.settings.token_idle_ms);
    // At least a year, and at least twice the idle time: 90 days give 365, 200 days would give
    // 400. An expired token thus stays known for a while and answers token_expired instead of
    // bad_token.
    store.forget_tokens_unused_since(account_id, now - kept_ms);
    store.insert_token(sha256_hex(token), account_id, now);
    return token;
}

} // namespace torvane::support
