/*
 * Turns a refusal code into its name and HTTP status by searching one constant table. Both public
 * functions go through the same lookup, so a code's name and status come from the same row.
 */
#include "errors.hpp"

#include <array>

namespace torvane {
namespace {

struct ErrorEntry {
    ErrorCode code;
    std::string_view name;
    int status;
};

// Rows are found by their code, not their position, so their order is free except that the last
// one doubles as the fallback. Codes may share a status: bad_pin and token_expired both give 401,
// and only the name tells them apart.
constexpr std::array error_table{
    ErrorEntry{ErrorCode::none, "", 200},
    ErrorEntry{ErrorCode::bad_request, "bad_request", 400},
    ErrorEntry{ErrorCode::body_too_large, "body_too_large", 413},
    ErrorEntry{ErrorCode::unknown_operation, "unknown_operation", 404},
    ErrorEntry{ErrorCode::method_not_allowed, "method_not_allowed", 405},
    ErrorEntry{ErrorCode::bad_token, "bad_token", 401},
    ErrorEntry{ErrorCode::forbidden, "forbidden", 403},
    ErrorEntry{ErrorCode::code_not_found, "code_not_found", 404},
    ErrorEntry{ErrorCode::no_account, "no_account", 404},
    ErrorEntry{ErrorCode::bad_pin, "bad_pin", 401},
    ErrorEntry{ErrorCode::bad_admin_pin, "bad_admin_pin", 401},
    ErrorEntry{ErrorCode::bad_old_pin, "bad_old_pin", 401},
    ErrorEntry{ErrorCode::legacy_no_pin, "legacy_no_pin", 409},
    ErrorEntry{ErrorCode::already_claimed, "already_claimed", 409},
    ErrorEntry{ErrorCode::too_many_tries, "too_many_tries", 429},
    ErrorEntry{ErrorCode::already_pending, "already_pending", 409},
    ErrorEntry{ErrorCode::bad_class, "bad_class", 422},
    ErrorEntry{ErrorCode::request_not_found, "request_not_found", 404},
    ErrorEntry{ErrorCode::already_decided, "already_decided", 409},
    ErrorEntry{ErrorCode::confirm_mismatch, "confirm_mismatch", 422},
    ErrorEntry{ErrorCode::last_admin, "last_admin", 409},
    ErrorEntry{ErrorCode::too_many_accounts, "too_many_accounts", 409},
    ErrorEntry{ErrorCode::busy, "busy", 503},
    ErrorEntry{ErrorCode::pin_changed, "pin_changed", 401},
    ErrorEntry{ErrorCode::token_expired, "token_expired", 401},
    ErrorEntry{ErrorCode::storage_full, "storage_full", 507},
    ErrorEntry{ErrorCode::internal, "internal", 500},
};

// The reference points into the constant table and the names are literals, so what callers receive
// stays valid for the whole run.
const ErrorEntry& entry(ErrorCode code) {
    for (const auto& item : error_table)
        if (item.code == code) return item;
    // A code without a row is reported as internal with status 500; a new enumerator therefore
    // needs its own row, placed before this last one.
    return error_table.back();
}

} // namespace

std::string_view error_name(ErrorCode code) {
    return entry(code).name;
}
int http_status(ErrorCode code) {
    return entry(code).status;
}

} // namespace torvane
