/*
 * Judges a request by comparing its header values as text, with no name lookup.
 */
#include "request_origin.hpp"

#include <string>

#include "ascii_case.hpp"

namespace torvane {

bool isOwnHost(std::string_view host, std::uint16_t port) {
    const std::string portText = std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost"}) {
        if (!startsWithNoCase(host, name)) continue;
        // What follows the name must match in full: for port 8080 "localhost:8080" passes, while
        // "localhost:08080" and "localhost.example:8080" fail.
        std::string_view rest = host.substr(name.size());
        if (rest.empty()) return port == 80;
        if (rest.front() == ':' && rest.substr(1) == portText) return true;
    }
    return false;
}

bool isFromOwnPage(const RequestSender& sender, std::string_view host) {
    if (sender.fetchSite && *sender.fetchSite != "same-origin") return false;
    if (sender.origin && !equalsNoCase(*sender.origin, "http://" + std::string(host))) return false;
    return true;
}

} // namespace torvane
