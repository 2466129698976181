#pragma once
// Decodes a call, runs its operation and encodes the answer; knows nothing of sockets.
#include "operations.hpp"

#include <string>
#include <string_view>

namespace torvane {

inline constexpr std::string_view api_base = "/api/v2";

struct ApiAnswer {
    int status = 200;
    std::string body;
    // The answer may wait for news: `body` is what to send when none comes.
    std::shared_ptr<const LiveWait> wait;
};

ApiAnswer call_operation(Context& context, const Caller& caller, std::string_view path,
                         std::string_view body);
ApiAnswer refusal_answer(ErrorCode code, const std::string& message = {});
// The operation a path names, or "other": what metrics may be labelled with.
std::string_view operation_label(std::string_view path);

} // namespace torvane
