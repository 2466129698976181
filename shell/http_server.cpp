#include <utility> // before any Asio header: GCC 12 in C++20 mode needs it there

#include "http_server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>

#include "ascii_case.hpp"
#include "path_clean.hpp"
#include "url_text.hpp"

namespace torvane {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The Date header changes once a second; each thread keeps its own copy of the text.
const std::string& dateText() {
    thread_local std::time_t formattedFor = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != formattedFor) {
        std::tm parts{};
#ifdef _WIN32
        gmtime_s(&parts, &now);
#else
        gmtime_r(&now, &parts);
#endif
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        text = buffer;
        formattedFor = now;
    }
    return text;
}

// Absolute-form targets ("http://host/path") name the same resource as their path.
std::string_view originFormTarget(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!startsWithNoCase(target, scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        std::size_t pathStart = rest.find_first_of("/?");
        return pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
    }
    return target;
}

std::string escapeHtmlAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, const RouterContext& context) : socket(std::move(socket)), context(context) {}

    void start() { readNext(); }

  private:
    void readNext() {
        parser.emplace();
        parser->header_limit(1 << 20);
        parser->body_limit(1 << 20);
        http::async_read(socket, buffer, *parser,
                         [self = shared_from_this()](error_code error, std::size_t) { self->onRead(error); });
    }

    void onRead(error_code error) {
        if (error) {
            close();
            return;
        }
        const auto& request = parser->get();
        response = {};
        answerBytes = std::string_view{};
        response.version(request.version());
        bool keepAlive = request.keep_alive();
        answer(request);
        bool headOnly = request.method() == http::verb::head;
        response.set(http::field::date, dateText());
        if (response.result() == http::status::bad_request) keepAlive = false;
        response.keep_alive(keepAlive);
        const unsigned status = response.result_int();
        const std::string_view bytes = bytesOf(answerBytes);
        if (status == 204 || status == 304 || status < 200) {
            // These answers carry neither a body nor a length.
        } else if (headOnly) {
            response.content_length(bytes.size());
        } else {
            response.body() = {bytes.data(), bytes.size()};
            response.prepare_payload();
        }
        http::async_write(socket, response,
                          [self = shared_from_this(), keepAlive](error_code error, std::size_t) {
                              if (error || !keepAlive) {
                                  self->close();
                                  return;
                              }
                              self->readNext();
                          });
    }

    void answer(const http::request<http::string_body>& request) {
        std::string_view target(request.target().data(), request.target().size());
        if (target == "*") {
            noteActivity(context);
            badRequest();
            return;
        }
        target = originFormTarget(target);
        std::size_t question = target.find('?');
        std::string_view rawPath = target.substr(0, question);
        std::string_view rawQuery =
            question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
        if (auto redirect = canonicalRedirect(rawPath, rawQuery)) {
            noteActivity(context);
            response.result(http::status::moved_permanently);
            response.set(http::field::location, redirect->location);
            if (request.method() == http::verb::get || request.method() == http::verb::head) {
                response.set(http::field::content_type, "text/html; charset=utf-8");
                answerBytes =
                    "<a href=\"" + escapeHtmlAttribute(redirect->location) + "\">Moved Permanently</a>.\n\n";
            }
            return;
        }
        auto path = percentDecode(rawPath, PlusSign::Literal);
        if (!path) {
            noteActivity(context);
            badRequest();
            return;
        }
        HttpAnswer result = handle(context, *path, rawQuery);
        response.result(result.status);
        if (!result.contentType.empty()) response.set(http::field::content_type, result.contentType);
        answerBytes = std::move(result.body);
    }

    void badRequest() {
        response.result(http::status::bad_request);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        answerBytes = std::string_view("400 Bad Request");
    }

    void close() {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }

    tcp::socket socket;
    const RouterContext& context;
    boost::beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    // The body points into `answerBytes` or into a block that lives as long as the process.
    FileBytes answerBytes;
    http::response<http::span_body<const char>> response;
};

// One io_context per thread, with accepted connections handed out in turn: no lock is shared between
// connections on different threads.
class AsioServer final : public LocalServer {
  public:
    explicit AsioServer(unsigned threadCount)
        : contexts(threadCount), acceptor(contexts.front()), retryTimer(contexts.front()) {}

    bool bind(std::uint16_t requestedPort) {
        error_code error;
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), requestedPort);
        acceptor.open(endpoint.protocol(), error);
        if (error) return false;
#ifndef _WIN32
        // Lets a restarted shell take back its port while old connections linger in TIME_WAIT. On Windows
        // the same option would let a second listener share a port that is in use, so it stays off there.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
        acceptor.bind(endpoint, error);
        if (error) return false;
        acceptor.listen(asio::socket_base::max_listen_connections, error);
        return !error;
    }

    std::uint16_t port() const override {
        error_code error;
        return acceptor.local_endpoint(error).port();
    }

    void serveInBackground(const RouterContext& context) override {
        this->context = &context;
        acceptNext();
        for (asio::io_context& ioContext : contexts) {
            std::thread([&ioContext] {
                auto guard = asio::make_work_guard(ioContext);
                while (true) {
                    try {
                        ioContext.run();
                        return;
                    } catch (...) {
                        // A failure in one connection must not end serving for all the others.
                    }
                }
            }).detach();
        }
    }

  private:
    void acceptNext() {
        asio::io_context& target = contexts[nextContext];
        nextContext = (nextContext + 1) % contexts.size();
        acceptor.async_accept(target, [this](error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted) return;
            if (error) {
                // Out of descriptors or memory: give the open connections a moment to finish first.
                retryTimer.expires_after(std::chrono::milliseconds(50));
                retryTimer.async_wait([this](error_code) { acceptNext(); });
                return;
            }
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), *context)->start();
            acceptNext();
        });
    }

    std::vector<asio::io_context> contexts;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    std::size_t nextContext = 0;
    const RouterContext* context = nullptr;
};

unsigned serverThreadCount() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 8u);
}

} // namespace

std::optional<RedirectAnswer> canonicalRedirect(std::string_view rawPath, std::string_view rawQuery) {
    std::string canonical = canonicalRequestPath(rawPath);
    if (canonical == rawPath) return std::nullopt;
    if (!rawQuery.empty()) {
        canonical += '?';
        canonical.append(rawQuery);
    }
    return RedirectAnswer{std::move(canonical)};
}

std::unique_ptr<LocalServer> LocalServer::open(std::uint16_t port) {
    auto server = std::make_unique<AsioServer>(serverThreadCount());
    if (!server->bind(port)) return nullptr;
    return server;
}

} // namespace torvane
