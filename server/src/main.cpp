#include <utility>

#include "crypto.hpp"
#include "event_log.hpp"
#include "group_commit.hpp"
#include "http_server.hpp"
#include "metrics.hpp"
#include "migrations.hpp"
#include "options.hpp"
#include "postgres_changes.hpp"
#include "postgres_connection.hpp"
#include "role_table.hpp"
#include "site_files.hpp"
#include "sqlite_connection.hpp"
#include "store.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <malloc.h>
#include <openssl/err.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

using namespace torvane;

namespace {

// Write sessions on PostgreSQL: services that fall to different ones write at once. A quarter of
// the request threads by default, so that four processes of 16 threads stay within PostgreSQL's
// default of 100 connections.
std::size_t write_sessions(const Options& options, int threads) {
    if (options.write_sessions > 0) return std::size_t(options.write_sessions);
    return std::size_t(std::max(1, threads / 4));
}

ConnectionFactory connection_factory(const std::string& database, std::size_t sessions, Metrics& metrics) {
    auto count_batches = [&metrics](int writers) { metrics.commit_batch(writers); };
    if (database.starts_with("sqlite:")) {
        std::filesystem::path path = database.substr(std::string("sqlite:").size());
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        auto writer = open_sqlite_writer(path);
        observe_batches(*writer, count_batches);
        return [path, writer] { return open_sqlite(path, writer); };
    }
    auto claim = [](SqlConnection& connection, const std::string& service) {
        Store(connection).claim_service(service);
    };
    auto writer = open_postgres_writer(database, sessions, claim);
    observe_batches(*writer, count_batches);
    return [database, writer] { return open_postgres(database, writer); };
}

// The database as the operator may read it: no password, no query string (which may hold one).
LogFields database_fields(const std::string& database) {
    if (database.starts_with("sqlite:")) return {{"kind", "sqlite"}, {"path", database.substr(7)}};
    std::string rest = database.substr(database.find("://") + 3);
    rest = rest.substr(0, rest.find('?'));
    auto at = rest.rfind('@');
    std::string user = at == std::string::npos ? std::string() : rest.substr(0, at);
    user = user.substr(0, user.find(':'));
    std::string place = at == std::string::npos ? rest : rest.substr(at + 1);
    LogFields fields{{"kind", "postgresql"}, {"database", place}};
    if (!user.empty()) fields.emplace_back("user", user);
    return fields;
}

std::string join_addresses(const std::vector<std::string>& addresses) {
    std::string joined;
    for (const auto& address : addresses)
        joined += (joined.empty() ? "" : ",") + address;
    return joined;
}

// What one address's bodies may hold: as given, or a quarter of them all, and room for one body of
// the largest size and the 64 KiB it is read in when the whole has it.
std::int64_t body_share(const Options& options) {
    if (options.body_memory_per_address > 0) return options.body_memory_per_address;
    std::int64_t largest = std::min(std::int64_t(options.max_body) + 64 * 1024, options.body_memory);
    return std::max(options.body_memory / 4, largest);
}

// What the answers to one address may hold: as given, or half of them all (many devices behind
// one address pull their first pages at once), and room for a few whole sync answers when the
// whole has it.
std::int64_t answer_share(const Options& options) {
    if (options.answer_memory_per_address > 0) return options.answer_memory_per_address;
    std::int64_t few = std::min(3 * options.answer_bytes, options.answer_memory);
    return std::max(options.answer_memory / 2, few);
}

LogFields limit_fields(const Options& options, int threads) {
    return {{"threads", std::to_string(threads)},
            {"page-size", std::to_string(options.page_size)},
            {"max-body", std::to_string(options.max_body)},
            {"body-memory", std::to_string(options.body_memory)},
            {"body-memory-per-address", std::to_string(body_share(options))},
            {"body-stall-seconds", std::to_string(options.body_stall_seconds)},
            {"answer-memory", std::to_string(options.answer_memory)},
            {"answer-memory-per-address", std::to_string(answer_share(options))},
            {"answer-bytes", std::to_string(options.answer_bytes)},
            {"record-bytes", std::to_string(options.record_bytes)},
            {"connections-per-address", std::to_string(options.connections_per_address)},
            {"idle-timeout", std::to_string(options.idle_timeout_seconds)},
            {"rate-window", std::to_string(options.rate_window_seconds)},
            {"new-per-address", std::to_string(options.new_per_address)},
            {"register-per-address", std::to_string(options.register_per_address)},
            {"pending-per-service", std::to_string(options.pending_per_service)},
            {"accounts-per-service", std::to_string(options.accounts_per_service)},
            {"token-idle", std::to_string(options.token_idle_seconds)},
            {"wait-seconds", std::to_string(options.wait_seconds)},
            {"waits-per-service", std::to_string(options.waits_per_service)},
            {"forwarded-from", options.trust_proxy               ? std::string("anyone")
                               : options.trusted_proxies.empty() ? std::string("nobody")
                                                                 : join_addresses(options.trusted_proxies)}};
}

std::string address_text(const std::string& scheme, const std::string& host, unsigned short port) {
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + shown + ":" + std::to_string(port);
}

ServiceSettings service_settings(const Options& options) {
    ServiceSettings settings;
    settings.page_size = options.page_size;
    settings.rate_window_ms = options.rate_window_seconds * 1000;
    settings.token_idle_ms = options.token_idle_seconds * 1000;
    settings.json = JsonLimits{std::size_t(options.json_depth), std::size_t(options.json_members),
                               std::size_t(options.json_elements), std::size_t(options.json_text)};
    settings.record_bytes = std::size_t(options.record_bytes);
    settings.answer_bytes = std::size_t(options.answer_bytes);
    settings.new_per_address = options.new_per_address;
    settings.register_per_address = options.register_per_address;
    settings.pending_per_service = options.pending_per_service;
    settings.accounts_per_service = options.accounts_per_service;
    settings.wait_most_ms = options.wait_seconds * 1000;
    return settings;
}

// Tests of the real binary set the server's clock through this file instead of waiting for time to pass.
Clock choose_clock() {
    const char* offset_file = std::getenv("TORVANE_TEST_CLOCK_FILE");
    if (offset_file && *offset_file) return shifted_test_clock(offset_file);
    return system_now_ms;
}

// By default hashing may hold at most half the request threads, so syncs always find one free.
HashGate hash_gate(const Options& options, int threads) {
    std::size_t half = std::max(1, threads / 2);
    std::size_t running = options.hash_threads
                              ? std::size_t(options.hash_threads)
                              : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 4, 1, half);
    std::size_t waiting =
        options.hash_queue >= 0 ? std::size_t(options.hash_queue) : (half > running ? half - running : 0);
    return HashGate(running, waiting, std::size_t(options.hash_share));
}

// Every connection is a descriptor: take all the process may have.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Names the file and the reason, which OpenSSL's own message ("use_certificate_chain_file") lacks.
template <class Load> void load_tls_file(const char* what, const std::string& file, Load load) {
    std::error_code missing;
    if (!std::filesystem::is_regular_file(file, missing))
        throw std::runtime_error(std::string("cannot read the TLS ") + what + " " + file + ": no such file");
    std::ifstream in(file, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    if (head.find("-----BEGIN ") == std::string::npos)
        throw std::runtime_error(std::string("cannot use the TLS ") + what + " " + file +
                                 ": not a PEM file (no -----BEGIN line)");
    boost::system::error_code error;
    load(error);
    if (!error) return;
    // OpenSSL's queue holds the cause first ("no start line": not PEM at all), then its callers.
    std::string reason;
    while (unsigned long code = ERR_get_error()) {
        const char* text = ERR_reason_error_string(code);
        if (!text) continue;
        if (!reason.empty()) reason += ", ";
        reason += text;
    }
    if (reason.empty()) reason = error.message();
    throw std::runtime_error(std::string("cannot use the TLS ") + what + " " + file + ": " + reason);
}

// Waits for requests under way, then stops; a bound keeps a stuck request from holding the exit.
void finish_and_stop(boost::asio::io_context& io, HttpServer& server,
                     std::shared_ptr<boost::asio::steady_timer> timer, int rounds_left) {
    if (server.requests_under_way() == 0 || rounds_left == 0) {
        io.stop();
        return;
    }
    timer->expires_after(std::chrono::milliseconds(20));
    timer->async_wait(
        [&io, &server, timer, rounds_left](auto) { finish_and_stop(io, server, timer, rounds_left - 1); });
}

// The web app the server hands out: the shipped copy built in, or the operator's folder, which
// must hold the page.
std::unique_ptr<SiteFiles> site_files(const Options& options) {
    if (options.site_folder.empty()) {
        auto built_in = built_in_site(embeddedSiteTree());
        if (!built_in) throw std::runtime_error("the built-in web app does not unpack");
        return built_in;
    }
    std::error_code missing;
    if (!std::filesystem::is_directory(options.site_folder, missing))
        throw std::runtime_error("--site-folder " + options.site_folder + ": no such folder");
    auto folder = folder_site(options.site_folder);
    if (!folder->read("index.html"))
        throw std::runtime_error("--site-folder " + options.site_folder + " holds no index.html");
    return folder;
}

// Bodies, answers and the pieces answers are written in are large and short-lived: mapped on
// their own, each goes back to the system when freed. Left to itself the allocator raises this
// bound to the largest block freed so far, and keeps every later one in its heaps.
void map_large_blocks_apart() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

int run(const Options& options) {
    init_crypto();
    raise_descriptor_limit();
    map_large_blocks_apart();
    int threads = options.threads;
    if (threads == 0) threads = int(std::clamp(std::thread::hardware_concurrency() * 2, 4u, 16u));

    const Clock clock = choose_clock();
    EventLog log(std::cout, options.log_json ? LogFormat::json : LogFormat::text, clock);
    Metrics metrics;
    log.event("start", {{"version", TORVANE_SERVER_VERSION}});
    log.event("database", database_fields(options.database));
    ConnectionFactory factory =
        connection_factory(options.database, write_sessions(options, threads), metrics);
    {
        auto connection = factory();
        SchemaState schema = migrate(*connection, clock());
        log.event("schema", {{"migrations-applied-now", std::to_string(schema.applied_now)},
                             {"migrations", std::to_string(schema.in_all)}});
        if (options.after_restore) {
            renew_epochs(*connection, clock());
            log.event("after-restore", {{"epochs", "renewed"}});
        }
    }
    log.event("limits", limit_fields(options, threads));
    if (options.trust_proxy)
        log.event("warning",
                  {{"message", "--trust-proxy takes X-Forwarded-For from every caller, so anyone who "
                               "reaches this server directly chooses the address its limits count; name "
                               "the proxy with --trusted-proxy ADDR instead"}});
    ConnectionPool pool(factory, std::size_t(threads));
    ServiceSettings settings = service_settings(options);
    HashGate hashing = hash_gate(options, threads);
    Context context{pool, clock, settings, hashing};
    context.log = &log;
    context.metrics = &metrics;
    // Several processes may share a PostgreSQL database: changes reach them all through it.
    LiveChanges live(std::size_t(options.waits_per_service));
    std::optional<PostgresChanges> relay;
    if (!options.database.starts_with("sqlite:")) {
        relay.emplace(options.database, live);
        live.relay_through([&relay](const ChangeNote& note) { relay->announce(note); });
    }
    context.live = &live;

    boost::asio::io_context io(threads);
    std::optional<boost::asio::ssl::context> tls;
    if (!options.tls_cert.empty()) {
        tls.emplace(boost::asio::ssl::context::tls_server);
        tls->set_options(boost::asio::ssl::context::default_workarounds |
                         boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                         boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
        load_tls_file("certificate chain", options.tls_cert, [&](boost::system::error_code& error) {
            tls->use_certificate_chain_file(options.tls_cert, error);
        });
        load_tls_file("private key", options.tls_key, [&](boost::system::error_code& error) {
            tls->use_private_key_file(options.tls_key, boost::asio::ssl::context::pem, error);
        });
    }

    std::unique_ptr<SiteFiles> site = site_files(options);
    // A server built on its own, without the shell's shipped site, has none built in.
    std::string serves = !options.site_folder.empty() ? options.site_folder
                         : embeddedSiteTree().empty() ? std::string("nothing")
                                                      : std::string("built-in");
    log.event("site", {{"serves", serves}});

    HttpSettings http;
    http.site = site.get();
    http.host = options.host;
    http.port = options.port;
    http.max_body = options.max_body;
    http.trust_proxy = options.trust_proxy;
    http.trusted_proxies = options.trusted_proxies;
    http.body_memory = std::size_t(options.body_memory);
    http.body_memory_per_address = std::size_t(body_share(options));
    http.body_stall = std::chrono::seconds(options.body_stall_seconds);
    http.connections_per_address = std::size_t(options.connections_per_address);
    http.idle_timeout = std::chrono::seconds(options.idle_timeout_seconds);
    // Half the request threads at most answer woken waits; the rest stay free for other requests.
    http.wakes_at_once = std::size_t(std::max(1, threads / 2));
    http.answer_memory = std::size_t(options.answer_memory);
    http.answer_memory_per_address = std::size_t(answer_share(options));
    http.answer_stall = std::chrono::seconds(options.body_stall_seconds);
    HttpServer server(io, context, http, tls ? &*tls : nullptr);
    server.start();
    std::optional<HttpServer> probes;
    if (options.metrics_port) {
        HttpSettings probe_settings = http;
        probe_settings.host = options.metrics_host;
        probe_settings.port = *options.metrics_port;
        probe_settings.trust_proxy = false;
        probe_settings.trusted_proxies.clear();
        probe_settings.probes_only = true;
        probe_settings.site = nullptr;
        probes.emplace(io, context, probe_settings, nullptr);
        probes->start();
    }

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        server.stop_accepting();
        if (probes) probes->stop_accepting();
        finish_and_stop(io, server, std::make_shared<boost::asio::steady_timer>(io), 1500);
    });

    std::string address = address_text(tls ? "https" : "http", options.host, server.port());
    if (probes)
        log.event("probes", {{"address", address_text("http", options.metrics_host, probes->port())},
                             {"serves", "/health /metrics"}});
    // Scripts and tests read the port from this line.
    if (options.log_json)
        log.event("listening", {{"address", address}, {"message", "torvane-server listening on " + address}});
    else
        std::cout << "torvane-server listening on " << address << std::endl;

    std::vector<std::thread> pool_threads;
    for (int index = 1; index < threads; ++index)
        pool_threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& thread : pool_threads)
        thread.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedOptions parsed = parse_options(arguments);
    if (parsed.help) {
        std::cout << usage_text();
        return 0;
    }
    if (parsed.version) {
        std::cout << "torvane-server " << TORVANE_SERVER_VERSION << "\n";
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "torvane-server: " << parsed.problem << "\n" << usage_text();
        return 2;
    }
    if (!role_table_reads()) {
        std::cerr << "torvane-server: the built-in role table does not read\n";
        return 1;
    }
    try {
        return run(*parsed.options);
    } catch (const std::exception& error) {
        std::cerr << "torvane-server: " << error.what() << std::endl;
        return 1;
    }
}
