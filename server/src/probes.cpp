/*
 * Answers the two monitoring paths and tells whether an address is the machine's own; the health
 * answer rests on one real query through the connection pool, so an unreachable database shows up
 * as 503.
 */
#include "probes.hpp"

#include "address_places.hpp"

#include <boost/asio/ip/address.hpp>

namespace torvane {

bool is_loopback(const std::string& address) {
    boost::system::error_code error;
    auto parsed = boost::asio::ip::make_address(normal_address(address), error);
    return !error && parsed.is_loopback();
}

namespace {

bool database_answers(Context& context) {
    // A failure to get a connection and a failed query both end here as false, so the probe still
    // gets its answer.
    try {
        auto lease = context.pool.acquire();
        return !lease->query("SELECT 1", {}).empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::optional<ProbeAnswer> probe_answer(Context& context, std::string_view path, bool metrics_allowed) {
    if (path == "/health") {
        bool up = database_answers(context);
        return ProbeAnswer{up ? 200 : 503, "application/json; charset=utf-8",
                           up ? R"({"ok":true})" : R"({"ok":false,"error":"database"})"};
    }
    if (path == "/metrics") {
        // A server that keeps no counters gives the same 403 as a caller who may not see them.
        if (!metrics_allowed || !context.metrics)
            return ProbeAnswer{403, "text/plain; charset=utf-8",
                               "metrics are answered to this machine only\n"};
        return ProbeAnswer{200, "text/plain; version=0.0.4; charset=utf-8",
                           context.metrics->text(context.live ? context.live->waiting() : 0)};
    }
    return std::nullopt;
}

} // namespace torvane
