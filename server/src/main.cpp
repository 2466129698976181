#include <utility>

#include "crypto.hpp"
#include "http_server.hpp"
#include "migrations.hpp"
#include "options.hpp"
#include "postgres_changes.hpp"
#include "postgres_connection.hpp"
#include "role_table.hpp"
#include "sqlite_connection.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

using namespace torvane;

namespace {

ConnectionFactory connection_factory(const std::string& database) {
    if (database.starts_with("sqlite:")) {
        std::filesystem::path path = database.substr(std::string("sqlite:").size());
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        auto writer = open_sqlite_writer(path);
        return [path, writer] { return open_sqlite(path, writer); };
    }
    auto writer = open_postgres_writer(database);
    return [database, writer] { return open_postgres(database, writer); };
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
    return HashGate(running, waiting);
}

// Every connection is a descriptor: take all the process may have.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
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

int run(const Options& options) {
    init_crypto();
    raise_descriptor_limit();
    int threads = options.threads;
    if (threads == 0) threads = int(std::clamp(std::thread::hardware_concurrency() * 2, 4u, 16u));

    const Clock clock = choose_clock();
    ConnectionFactory factory = connection_factory(options.database);
    {
        auto connection = factory();
        migrate(*connection, clock());
        if (options.after_restore) renew_epochs(*connection);
    }
    ConnectionPool pool(factory, std::size_t(threads));
    ServiceSettings settings = service_settings(options);
    HashGate hashing = hash_gate(options, threads);
    Context context{pool, clock, settings, hashing};
    // Several processes may share a PostgreSQL database: changes reach them all through it.
    LiveChanges live;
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
        tls->use_certificate_chain_file(options.tls_cert);
        tls->use_private_key_file(options.tls_key, boost::asio::ssl::context::pem);
    }

    HttpSettings http{options.host,
                      options.port,
                      options.max_body,
                      options.trust_proxy,
                      std::size_t(options.body_memory),
                      std::size_t(options.connections_per_address),
                      std::chrono::seconds(options.idle_timeout_seconds)};
    HttpServer server(io, context, http, tls ? &*tls : nullptr);
    server.start();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        server.stop_accepting();
        finish_and_stop(io, server, std::make_shared<boost::asio::steady_timer>(io), 1500);
    });

    std::string scheme = tls ? "https" : "http";
    std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "torvane-server listening on " << scheme << "://" << host << ":" << server.port()
              << std::endl;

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
