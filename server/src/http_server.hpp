#pragma once
#include <utility>

#include "api.hpp"
#include "site_files.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace torvane {

struct HttpSettings {
    std::string host = "127.0.0.1";
    unsigned short port = 8787;
    std::size_t max_body = 16 * 1024 * 1024;
    // X-Forwarded-For names the caller of a request from every peer (`trust_proxy`), or from these
    // addresses only (as written by `normal_address`).
    bool trust_proxy = false;
    std::vector<std::string> trusted_proxies;
    // Bodies being received or handled at once, in bytes; more is answered busy.
    std::size_t body_memory = 64 * 1024 * 1024;
    // Of them, what one caller's address may hold.
    std::size_t body_memory_per_address = 16 * 1024 * 1024;
    // A body of which no byte comes for this long is dropped.
    std::chrono::milliseconds body_stall{10000};
    std::size_t connections_per_address = 256;
    // Woken waits that work out their answers at once; the others wait their turn.
    std::size_t wakes_at_once = 2;
    // A connection that sends no request for this long is closed.
    std::chrono::milliseconds idle_timeout{10000};
    // A listener of its own for the operator's probes: /health and /metrics to anyone who reaches it.
    bool probes_only = false;
    // Large answers being written at once, in bytes; beyond it a caller hears busy instead.
    std::size_t answer_memory = 128 * 1024 * 1024;
    // The web app, answered to GET and HEAD outside the API; none: not served here.
    const SiteFiles* site = nullptr;
    // Of them, what one caller's address may hold.
    std::size_t answer_memory_per_address = 64 * 1024 * 1024;
    // An answer of which the caller takes nothing for this long is dropped.
    std::chrono::milliseconds answer_stall{10000};
};

class HttpServer {
  public:
    HttpServer(boost::asio::io_context& io, Context& context, HttpSettings settings,
               boost::asio::ssl::context* tls);
    ~HttpServer();
    unsigned short port() const;
    void start();
    // Stops taking connections; requests under way finish, and their connections then close.
    void stop_accepting();
    int requests_under_way() const;

    struct Shared;

  private:
    void accept();
    void accept_later();

    std::shared_ptr<Shared> shared_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

} // namespace torvane
