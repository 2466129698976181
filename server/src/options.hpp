#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvane {

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 8787;
    std::string database = "sqlite:torvane-data/torvane.sqlite";
    std::int64_t page_size = 500;
    std::string tls_cert;
    std::string tls_key;
    std::size_t max_body = 16 * 1024 * 1024;
    bool trust_proxy = false;
    int threads = 0;
    std::int64_t rate_window_seconds = 3600;
    std::int64_t token_idle_seconds = std::int64_t(90) * 24 * 3600;
    bool after_restore = false;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string problem;
    bool help = false;
};

ParsedOptions parse_options(const std::vector<std::string>& arguments);
const char* usage_text();

} // namespace torvane
