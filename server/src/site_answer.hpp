#pragma once
// Answers GET and HEAD for the web app's paths, cleaned as the shell cleans them: the root and the
// app's screen paths give the page, every other name its file; knows nothing of sockets.
#include "site_files.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

struct SiteAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The paths that stay the API's and the probes' whatever the method: "/api" and below, "/health",
// "/metrics".
bool is_site_path(std::string_view path);

struct SiteRequest {
    // As it came: percent-encoded, with its query.
    std::string_view target;
    // The headers' values, empty when absent.
    std::string_view if_none_match;
    std::string_view accept_encoding;
};

// The body is the whole file even for HEAD: the caller sends its length only.
SiteAnswer site_answer(const SiteFiles& site, const SiteRequest& request);

} // namespace torvane
