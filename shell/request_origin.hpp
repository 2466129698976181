#pragma once
// Where a request comes from, judged by the headers that browsers send. The shell serves only requests
// addressed to itself by name (a page whose name a rebinding DNS server points at 127.0.0.1 names its
// own host), and opens addresses outside the window only for its own pages.
#include <cstdint>
#include <optional>
#include <string_view>

namespace torvane {

// True when a Host value names the listener: "127.0.0.1:<port>" or "localhost:<port>" (any letter case),
// without the port only when it is 80, the default.
bool isOwnHost(std::string_view host, std::uint16_t port);

// The two headers that tell which page made a request; empty when not sent. A header sent twice counts
// as a value that never matches.
struct RequestSender {
    std::optional<std::string_view> fetchSite; // Sec-Fetch-Site
    std::optional<std::string_view> origin;    // Origin
};

// True for a request from one of the shell's own pages, reached at `host` (already found to be its own):
// each header that was sent says so ("same-origin", or the origin "http://" + host). A request with
// neither counts as its own: current browsers send Sec-Fetch-Site with every request to the loopback
// address, and a program that sends neither could reach the system's URL handler by itself anyway.
bool isFromOwnPage(const RequestSender& sender, std::string_view host);

} // namespace torvane
