#pragma once
// What an operator's monitoring asks: whether the server can reach its database, and its counters.
#include "operations.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace torvane {

struct ProbeAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
};

// GET /health (200 when the database answers, 503 otherwise; changes nothing and counts against no
// limit) and GET /metrics (only when `metrics_allowed`); nothing for any other path.
std::optional<ProbeAnswer> probe_answer(Context& context, std::string_view path, bool metrics_allowed);

bool is_loopback(const std::string& address);

} // namespace torvane
