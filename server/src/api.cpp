/*
 * Answers one call: the path is matched against a fixed table, the body is parsed within limits
 * that grow with its size, and the operation's reply is wrapped in an object carrying "ok".
 * Refusals found before the operation runs and those made from exceptions go through
 * refusal_answer, while one the operation returns is built in place so that its own members
 * survive. Log and metrics are both optional, and no state is kept here between calls.
 */
#include "api.hpp"

#include "json_reading.hpp"

#include <algorithm>
#include <array>
#include <iostream>

namespace torvane {
namespace {

struct Route {
    std::string_view path;
    Operation operation;
};

// Paths are held without api_base and matched whole, so "/register/status" never falls to
// "/register" and the order of rows does not matter.
constexpr std::array routes{
    Route{"/new", op_new},
    Route{"/claim", op_claim},
    Route{"/recover", op_recover},
    Route{"/device/revoke", op_device_revoke},
    Route{"/accounts", op_accounts},
    Route{"/login", op_login},
    Route{"/classes", op_classes},
    Route{"/register", op_register},
    Route{"/register/status", op_register_status},
    Route{"/sync", op_sync},
    Route{"/peers", op_peers},
    Route{"/account/list", op_account_list},
    Route{"/account/save", op_account_save},
    Route{"/account/delete", op_account_delete},
    Route{"/account/pin", op_account_pin},
    Route{"/requests/list", op_requests_list},
    Route{"/requests/decide", op_requests_decide},
    Route{"/held/drop", op_held_drop},
    Route{"/stranded", op_stranded},
    Route{"/church/delete", op_church_delete},
    Route{"/church/recovery-pin", op_church_recovery_pin},
    Route{"/leave", op_leave},
};

Operation find_operation(std::string_view path) {
    // Must come before remove_prefix, which is undefined for a view shorter than the prefix.
    if (!path.starts_with(api_base)) return nullptr;
    path.remove_prefix(api_base.size());
    for (const auto& route : routes)
        if (route.path == path) return route.operation;
    return nullptr;
}

// Invalid UTF-8 is replaced instead of throwing, which matters because refusals are encoded inside
// catch blocks too. The compact form ends an object in a bare brace, on which the splicing of raw
// members relies.
std::string encode(const Json& body) {
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A refusal by a limit or lockout is told to the operator, with what the limit counts.
void tell_refusal(Context& context, const Caller& caller, std::string_view path, ErrorCode error) {
    if (error != ErrorCode::too_many_tries && error != ErrorCode::busy) return;
    // A copy, so the fallback name is not added to the list the caller holds.
    std::vector<std::string> limits = *caller.refused_by;
    // Operations answer busy only when every hashing place is taken.
    if (limits.empty()) limits.push_back(error == ErrorCode::busy ? "hashing" : "lockout");
    for (const auto& limit : limits) {
        if (context.log) context.log->refusal(std::string(path), caller.address, limit);
        if (context.metrics) context.metrics->refusal(limit);
    }
}

void tell_database_error(Context& context, std::string_view path, const std::string& what) {
    if (context.metrics) context.metrics->database_error();
    if (context.log)
        context.log->event("database-error", {{"operation", std::string(path)}, {"error", what}});
    else
        std::cerr << ("database error in " + std::string(path) + ": " + what + "\n") << std::flush;
}

} // namespace

// A match returns a view of the argument's own text, so it must not outlive that text.
std::string_view operation_label(std::string_view path) {
    for (const auto& route : routes)
        if (path.size() == api_base.size() + route.path.size() && path.starts_with(api_base) &&
            path.substr(api_base.size()) == route.path)
            return path;
    return "other";
}

ApiAnswer refusal_answer(ErrorCode code, const std::string& message) {
    Json body{{"ok", false}, {"error", error_name(code)}};
    if (!message.empty()) body["message"] = message;
    return ApiAnswer{http_status(code), encode(body), nullptr};
}

ApiAnswer call_operation(Context& context, const Caller& caller, std::string_view path,
                         std::string_view body) {
    Operation operation = find_operation(path);
    if (!operation) return refusal_answer(ErrorCode::unknown_operation, "no such operation");
    JsonLimits limits = context.settings.json;
    // Longer bodies may hold more values, while short ones get the floor; the limits are a copy,
    // so the shared settings stay as they are.
    limits.values = std::max(body_values_floor, body.size() / body_bytes_per_value);
    JsonReading reading = read_json(body, limits);
    if (!reading.value) return refusal_answer(ErrorCode::bad_request, reading.problem);
    const Json& request = *reading.value;
    if (!request.is_object()) return refusal_answer(ErrorCode::bad_request, "the body must be a JSON object");
    try {
        Reply reply = operation(context, caller, request);
        tell_refusal(context, caller, path, reply.error);
        if (reply.error != ErrorCode::none) {
            // A refusal's own members (why a token ended) go with it.
            Json body{{"ok", false}, {"error", error_name(reply.error)}};
            // Copied after "ok" and "error", so a member of the same name would replace them;
            // retryAfter and message are set later and win.
            for (auto& [key, value] : reply.body.items())
                body[key] = std::move(value);
            // Says when to try again: by then the window holds none of today's failures.
            if (reply.error == ErrorCode::too_many_tries)
                body["retryAfter"] = context.settings.rate_window_ms / 1000;
            if (!reply.message.empty()) body["message"] = reply.message;
            return ApiAnswer{http_status(reply.error), encode(body), nullptr};
        }
        Json answer{{"ok", true}};
        for (auto& [key, value] : reply.body.items())
            answer[key] = std::move(value);
        std::string text = encode(answer);
        // These values are JSON text already and are spliced in unparsed, so each must be valid
        // JSON. With key "a" and value [1], {"ok":true} loses its brace and becomes
        // {"ok":true,"a":[1]}; the comma is right because "ok" is there before it.
        for (const auto& [key, value] : reply.raw_members) {
            text.pop_back();
            text += ',' + encode(Json(key)) + ':' + value + '}';
        }
        return ApiAnswer{200, std::move(text), std::move(reply.wait)};
    } catch (const DatabaseError& error) {
        tell_database_error(context, path, error.what());
        // Tested first, so an error with both flags set answers storage_full.
        if (error.storage_full)
            return refusal_answer(ErrorCode::storage_full, "the server has no room to write");
        // This busy comes from an exception, so it is counted as a database error and not as a
        // refusal.
        if (error.unreachable)
            return refusal_answer(ErrorCode::busy, "the database cannot be reached now; try again shortly");
        return refusal_answer(ErrorCode::internal, "internal error");
    } catch (const std::exception& error) {
        // Database messages never carry bound values, PINs or tokens.
        if (context.log)
            context.log->event("internal-error", {{"operation", std::string(path)}, {"error", error.what()}});
        else
            std::cerr << ("internal error in " + std::string(path) + ": " + error.what() + "\n")
                      << std::flush;
        return refusal_answer(ErrorCode::internal, "internal error");
    }
}

} // namespace torvane
