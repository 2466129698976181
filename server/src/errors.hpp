#pragma once
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

enum class ErrorCode {
    none,
    bad_request,
    body_too_large,
    unknown_operation,
    method_not_allowed,
    bad_token,
    forbidden,
    code_not_found,
    no_account,
    bad_pin,
    bad_admin_pin,
    bad_old_pin,
    legacy_no_pin,
    already_claimed,
    too_many_tries,
    already_pending,
    bad_class,
    request_not_found,
    already_decided,
    confirm_mismatch,
    last_admin,
    // The service holds as many accounts as it may.
    too_many_accounts,
    // The server has no room for the work now; the client goes on offline and tries later.
    busy,
    pin_changed,
    token_expired,
    storage_full,
    internal,
};

std::string_view error_name(ErrorCode code);
// The one table from refusal to HTTP status.
int http_status(ErrorCode code);

using Json = nlohmann::ordered_json;

struct LiveWait;

// What an operation answers: a body, or a refusal with an optional explanation for bad input.
struct Reply {
    ErrorCode error = ErrorCode::none;
    Json body = Json::object();
    std::string message;
    // Members of the body given as JSON text already (rows of stored records), added after it.
    std::vector<std::pair<std::string, std::string>> raw_members;
    // Set when the answer holds no news and the caller may wait for some (live_changes.hpp).
    std::shared_ptr<const LiveWait> wait;

    static Reply success(Json body) { return Reply{ErrorCode::none, std::move(body), {}, {}, nullptr}; }
    static Reply refuse(ErrorCode code, std::string message = {}) {
        return Reply{code, Json::object(), std::move(message), {}, nullptr};
    }
};

} // namespace torvane
