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
    // Peers whose X-Forwarded-For is taken; every other caller counts as itself.
    std::vector<std::string> trusted_proxies;
    int threads = 0;
    std::int64_t rate_window_seconds = 3600;
    std::int64_t token_idle_seconds = std::int64_t(90) * 24 * 3600;
    bool after_restore = false;
    // Parsing limits for request bodies.
    std::int64_t json_depth = 32;
    std::int64_t json_members = 20000;
    std::int64_t json_elements = 250000;
    std::int64_t json_text = 256 * 1024;
    // A pushed record larger than this is refused; an answer holds about this much at most.
    std::int64_t record_bytes = 256 * 1024;
    std::int64_t answer_bytes = 4 * 1024 * 1024;
    std::int64_t body_memory = 64 * 1024 * 1024;
    std::int64_t answer_memory = 128 * 1024 * 1024;
    // Of it, what one caller's address may hold; 0: half, and room for a few whole answers when
    // the whole allows it.
    std::int64_t answer_memory_per_address = 0;
    // Of it, what one caller's address may hold; 0: a quarter, and at least --max-body when the
    // whole allows it.
    std::int64_t body_memory_per_address = 0;
    // A body of which no byte comes for this long is dropped.
    std::int64_t body_stall_seconds = 10;
    std::int64_t connections_per_address = 256;
    std::int64_t idle_timeout_seconds = 10;
    // Unset (0 and -1): a quarter of the cores, at least one, and together at most half the
    // request threads.
    std::int64_t hash_threads = 0;
    // PostgreSQL sessions for writes; 0: a quarter of the request threads, at least one.
    std::int64_t write_sessions = 0;
    std::int64_t hash_queue = -1;
    std::int64_t new_per_address = 10;
    std::int64_t register_per_address = 60;
    std::int64_t pending_per_service = 100;
    std::int64_t accounts_per_service = 500;
    // PIN hashes one caller (an address, an account) may have running or waiting; 0: a quarter of
    // the hashing places, at least one.
    std::int64_t hash_share = 0;
    // How long a sync request with nothing to answer may wait for news; 0 answers at once.
    std::int64_t wait_seconds = 25;
    // Sync requests that may wait for news at once in one service.
    std::int64_t waits_per_service = 500;
    // Log lines as JSON objects instead of text.
    bool log_json = false;
    // A second listener that serves only /health and /metrics; port 0 when there is none.
    std::string metrics_host;
    std::optional<unsigned short> metrics_port;
    // The web app is served from this folder instead of the copy built in; empty: the built-in one.
    std::string site_folder;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string problem;
    bool help = false;
    bool version = false;
};

ParsedOptions parse_options(const std::vector<std::string>& arguments);
const char* usage_text();

} // namespace torvane
