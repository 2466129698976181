/*
 * Turns the command line into a filled Options, or into the reason there is none. parse_options
 * walks the arguments once from left to right and writes into a local Options that starts with the
 * struct's defaults, so an absent option keeps its default. The helpers check a value completely
 * before they store it. Plain numeric limits are looked up in a table, while the other options
 * have branches of their own. The first bad argument ends the walk, and the caller then gets a
 * message instead of half-read options.
 */
#include "options.hpp"

#include "address_places.hpp"

#include <algorithm>

#include <charconv>
#include <optional>
#include <string>

namespace torvane {
namespace {

// Reads the whole text as a decimal number of at least `minimum`. `out` is written only on
// success, so the caller's earlier value survives a refusal.
bool read_number(const std::string& text, std::int64_t minimum, std::int64_t& out) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end is compared too: "10k"
    // yields 10 but leaves the k, and is refused. Empty text, a leading plus or blank, and a
    // number too large for 64 bits come back as errors.
    if (error != std::errc() || end != text.data() + text.size() || value < minimum) return false;
    out = value;
    return true;
}

// The member pointer names a field without needing an object, so one constant table serves
// whichever Options is being filled. It fits std::int64_t fields only.
struct LimitOption {
    const char* name;
    std::int64_t Options::*field;
    std::int64_t minimum;
};

// A new limit needs a row here, a field in Options and its lines in the usage text. Where a
// default of 0 means unset, the minimum is above 0, so a given value cannot be taken for unset;
// --hash-queue is unset at -1 and can therefore accept 0.
constexpr LimitOption limit_options[] = {
    {"--json-depth", &Options::json_depth, 2},
    {"--json-members", &Options::json_members, 16},
    {"--json-elements", &Options::json_elements, 16},
    {"--json-text", &Options::json_text, 256},
    {"--record-bytes", &Options::record_bytes, 256},
    {"--answer-bytes", &Options::answer_bytes, 1024},
    {"--body-memory", &Options::body_memory, 1024},
    {"--body-memory-per-address", &Options::body_memory_per_address, 1024},
    {"--body-stall-seconds", &Options::body_stall_seconds, 1},
    {"--answer-memory", &Options::answer_memory, 1024},
    {"--answer-memory-per-address", &Options::answer_memory_per_address, 1024},
    {"--connections-per-address", &Options::connections_per_address, 1},
    {"--idle-timeout", &Options::idle_timeout_seconds, 1},
    {"--hash-threads", &Options::hash_threads, 1},
    {"--write-sessions", &Options::write_sessions, 1},
    {"--hash-queue", &Options::hash_queue, 0},
    {"--new-per-address", &Options::new_per_address, 1},
    {"--register-per-address", &Options::register_per_address, 1},
    {"--pending-per-service", &Options::pending_per_service, 1},
    {"--accounts-per-service", &Options::accounts_per_service, 1},
    {"--hash-share", &Options::hash_share, 1},
    {"--wait-seconds", &Options::wait_seconds, 0},
    {"--waits-per-service", &Options::waits_per_service, 1},
};

// `field` points into the Options that was passed to limit_option, so it may be used only while
// that object lives.
struct FoundLimit {
    std::int64_t* field;
    std::int64_t minimum;
};

// Binds the matching row's member pointer to `options`, so the caller can store the number without
// knowing which limit it is. Names must match exactly, case included.
std::optional<FoundLimit> limit_option(Options& options, const std::string& name) {
    for (const auto& each : limit_options)
        if (name == each.name) return FoundLimit{&(options.*each.field), each.minimum};
    return std::nullopt;
}

// HOST:PORT, with an IPv6 host in brackets.
bool read_listen(const std::string& value, std::string& host, unsigned short& port) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:8787" splits into "[::1]" and "8787".
    auto colon = value.rfind(':');
    std::int64_t number = 0;
    // The npos test has to come first: colon + 1 would wrap to 0, and a bare "8787" would pass as
    // both host and port. Neither output has been touched when this fails. Port 0 is accepted.
    if (colon == std::string::npos || !read_number(value.substr(colon + 1), 0, number) || number > 65535)
        return false;
    host = value.substr(0, colon);
    // The brackets belong to the notation, not to the address: "[::1]" becomes "::1". The size
    // test leaves an empty pair "[]" as it stands.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The range check above, 0 to 65535, makes this cast exact.
    port = static_cast<unsigned short>(number);
    return true;
}

} // namespace

// The text is a string literal, so the pointer stays valid for the whole run. Defaults are written
// out by hand and must change together with those in Options: the 7776000 of --token-idle is 90 *
// 24 * 3600 there.
const char* usage_text() {
    return "usage: torvane-server [--listen HOST:PORT] [--db sqlite:PATH | --db postgresql://...]\n"
           "                      [--page-size N] [--max-body BYTES] [--tls-cert FILE --tls-key FILE]\n"
           "                      [--trusted-proxy ADDR,...] [--trust-proxy] [--threads N] [--rate-window "
           "SECONDS] [limits]\n"
           "                      [--token-idle SECONDS] [--after-restore] [--log-format text|json]\n"
           "                      [--metrics-listen HOST:PORT] [--site-folder DIR] [--version]\n"
           "  --listen       address to listen on (default 127.0.0.1:8787; port 0 picks a free one)\n"
           "  --db           database (default sqlite:torvane-data/torvane.sqlite)\n"
           "  --page-size    rows per sync answer (default 500)\n"
           "  --max-body     largest request body in bytes (default 16 MiB)\n"
           "  --tls-cert/--tls-key  serve HTTPS with this certificate chain and key\n"
           "  --trusted-proxy ADDR,...  take the caller's address from X-Forwarded-For when the request\n"
           "                 comes from one of these proxies (as nginx's set_real_ip_from)\n"
           "  --trust-proxy  take it from X-Forwarded-For of every caller (only when no caller can reach\n"
           "                 the server but through the proxy)\n"
           "  --threads      request threads (default: twice the cores, 4 to 16)\n"
           "  --rate-window  length of the failed-PIN, look-up and creation windows in seconds (default "
           "3600)\n"
           "  --token-idle   a token unused this many seconds expires (default 7776000, 90 days)\n"
           "  --after-restore  the database was just restored from a backup: start a new epoch\n"
           "  --log-format   text (default) or json: one object per line, for log collectors\n"
           "  --metrics-listen  also serve /health and /metrics on this address (to anyone who reaches\n"
           "                 it; on the main address /metrics answers only callers on this machine)\n"
           "  --site-folder  serve the web app from this folder instead of the copy built in\n"
           "  --version      print the version and exit\n"
           "limits:\n"
           "  --json-depth N, --json-members N, --json-elements N, --json-text BYTES\n"
           "                 nesting, members per object, elements per list and text length in a body\n"
           "                 (defaults 32, 20000, 250000, 256 KiB)\n"
           "  --record-bytes BYTES   largest record a push may store (default 256 KiB)\n"
           "  --answer-bytes BYTES   records' bytes in one sync answer before it says more (default 4 MiB)\n"
           "  --body-memory BYTES    bodies received or handled at once (default 64 MiB)\n"
           "  --answer-memory BYTES  large answers being written at once (default 128 MiB)\n"
           "  --answer-memory-per-address BYTES   of them, to one address (default: half, at\n"
           "                 least three times --answer-bytes)\n"
           "  --body-memory-per-address BYTES   of them, from one address (default: a quarter, at\n"
           "                 least --max-body)\n"
           "  --body-stall-seconds SECONDS      drops a body of which nothing comes, and an answer\n"
           "                 of which the caller takes nothing, for this long (default 10)\n"
           "  --connections-per-address N   open connections per caller's address, waiting\n"
           "                 syncs among them (default 256)\n"
           "  --idle-timeout SECONDS        closes a connection that sends no request (default 10)\n"
           "  --hash-threads N, --hash-queue N   PIN hashes at once and waiting (defaults: a quarter of\n"
           "                 the cores, at least 1; both together half the request threads)\n"
           "  --write-sessions N   PostgreSQL sessions that write at once, each for the services that\n"
           "                 fall to it (default: a quarter of the request threads)\n"
           "  --hash-share N   of those, the most one address or account holds (default: a quarter,\n"
           "                 at least 1)\n"
           "  --new-per-address N        services created per address in the window (default 10)\n"
           "  --register-per-address N   join requests per address in the window (default 60)\n"
           "  --pending-per-service N    join requests waiting in one service (default 100)\n"
           "  --accounts-per-service N   accounts one service holds, stopped ones included (default 500)\n"
           "  --wait-seconds N    how long a device's sync may wait for news (default 25; 0: never)\n"
           "  --waits-per-service N   syncs waiting for news at once in one service (default 500)\n";
}

// Each pass takes either a lone flag or a name with its value. A repeated option overwrites what
// it set before, except --trusted-proxy, whose addresses add up.
ParsedOptions parse_options(const std::vector<std::string>& arguments) {
    Options options;
    auto fail = [](std::string problem) { return ParsedOptions{std::nullopt, std::move(problem), false}; };
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& name = arguments[index];
        // Returns on the spot, so later arguments are not read, though a bad one before it still
        // fails first. `problem` stays empty, which tells this result from a failure.
        if (name == "--help" || name == "-h") return ParsedOptions{std::nullopt, {}, true};
        if (name == "--version") return ParsedOptions{std::nullopt, {}, false, true};
        if (name == "--trust-proxy") {
            options.trust_proxy = true;
            continue;
        }
        if (name == "--after-restore") {
            options.after_restore = true;
            continue;
        }
        // Options from here on take a value, so flags without one must be handled above. The name
        // is not yet known to be valid: a final "--bogus" is told it needs a value, while "--bogus
        // 5" gets as far as the unknown-option answer.
        if (index + 1 >= arguments.size())
            return fail(name.starts_with("--") ? name + " needs a value" : "unknown argument " + name);
        // Also moves the index past the value, which is taken as it stands even when it begins
        // with dashes.
        const std::string& value = arguments[++index];
        std::int64_t number = 0;
        if (name == "--listen") {
            if (!read_listen(value, options.host, options.port)) return fail("--listen wants HOST:PORT");
        } else if (name == "--metrics-listen") {
            // The port is read into a local because the field is optional. Assigning it below
            // makes the field present, even when the port is 0.
            unsigned short port = 0;
            if (!read_listen(value, options.metrics_host, port))
                return fail("--metrics-listen wants HOST:PORT");
            options.metrics_port = port;
        } else if (name == "--trusted-proxy") {
            std::size_t start = 0;
            // The loop also runs when start equals the size, so the empty piece after a trailing
            // comma is examined instead of dropped.
            while (start <= value.size()) {
                // With no further comma, find gives npos, which min turns into the end of the
                // value. For "a,b" the pieces are 0 to 1 and 2 to 3; start then becomes 4, past
                // the size of 3, and the loop ends.
                std::size_t comma = std::min(value.find(',', start), value.size());
                std::string address = normal_address(value.substr(start, comma - start));
                // One piece that normal_address answers with an empty string refuses the whole
                // option; the others are stored in the form it returns.
                if (address.empty()) return fail("--trusted-proxy wants addresses separated by commas");
                options.trusted_proxies.push_back(address);
                start = comma + 1;
            }
        } else if (name == "--log-format") {
            if (value != "text" && value != "json") return fail("--log-format wants text or json");
            options.log_json = value == "json";
        } else if (name == "--db") {
            // Only the prefix is checked here, and the value is stored with it.
            if (!value.starts_with("sqlite:") && !value.starts_with("postgresql://") &&
                !value.starts_with("postgres://"))
                return fail("--db wants sqlite:PATH or postgresql://...");
            options.database = value;
        } else if (name == "--page-size") {
            if (!read_number(value, 1, number)) return fail("--page-size wants a number of at least 1");
            options.page_size = number;
        } else if (name == "--max-body") {
            // The minimum also rules out negative numbers, which the cast to an unsigned size
            // would turn into huge ones.
            if (!read_number(value, 1024, number))
                return fail("--max-body wants a number of bytes, at least 1024");
            options.max_body = static_cast<std::size_t>(number);
        } else if (name == "--site-folder") {
            if (value.empty()) return fail("--site-folder wants a folder");
            options.site_folder = value;
        } else if (name == "--tls-cert") {
            options.tls_cert = value;
        } else if (name == "--tls-key") {
            options.tls_key = value;
        } else if (name == "--threads") {
            // The upper bound keeps the cast to int exact. As 0 is refused, the default 0 remains
            // the mark of an absent option.
            if (!read_number(value, 1, number) || number > 256) return fail("--threads wants 1 to 256");
            options.threads = static_cast<int>(number);
        } else if (name == "--token-idle") {
            if (!read_number(value, 1, number)) return fail("--token-idle wants a number of seconds");
            options.token_idle_seconds = number;
        } else if (name == "--rate-window") {
            if (!read_number(value, 1, number)) return fail("--rate-window wants a number of seconds");
            options.rate_window_seconds = number;
        } else if (auto limit = limit_option(options, name)) {
            // The limit's own minimum applies: "--json-depth 1" is refused because its row asks
            // for 2. The store below goes through the pointer into the local `options`.
            if (!read_number(value, limit->minimum, number))
                return fail(name + " wants a number of at least " + std::to_string(limit->minimum));
            *limit->field = number;
        } else {
            return fail("unknown option " + name);
        }
    }
    // Asked after the walk because the two may come in either order. An empty value counts as not
    // given.
    if (options.tls_cert.empty() != options.tls_key.empty())
        return fail("--tls-cert and --tls-key go together");
    return ParsedOptions{options, {}, false};
}

} // namespace torvane
