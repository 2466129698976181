#include <utility> // before any Asio header: GCC 12 in C++20 mode needs it there

#include "http_server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <iterator>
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
#include "request_origin.hpp"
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

// A request target, split: absolute-form targets ("http://host/path") name the same resource as their
// path, at the authority they carry.
struct SplitTarget {
    std::optional<std::string_view> authority;
    std::string_view originForm;
};

SplitTarget splitTarget(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!startsWithNoCase(target, scheme)) continue;
        std::string_view rest = target.substr(scheme.size());
        std::size_t pathStart = rest.find_first_of("/?");
        if (pathStart == std::string_view::npos) return {rest, {}};
        return {rest.substr(0, pathStart), rest.substr(pathStart)};
    }
    return {std::nullopt, target};
}

// A header's value; empty when it was not sent, and the empty text, which names nothing, when it was sent
// more than once.
std::optional<std::string_view> headerValue(const http::fields& fields, std::string_view name) {
    auto [first, end] = fields.equal_range(boost::beast::string_view(name.data(), name.size()));
    if (first == end) return std::nullopt;
    if (std::next(first) != end) return std::string_view{};
    return std::string_view(first->value().data(), first->value().size());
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

constexpr std::size_t requestPartLimit = 1 << 20;

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, const RouterContext& context, std::uint16_t port)
        : socket(std::move(socket)), context(context), port(port), lingerTimer(this->socket.get_executor()) {}

    void start() { readNext(); }

  private:
    void readNext() {
        parser.emplace();
        parser->header_limit(requestPartLimit);
        parser->body_limit(requestPartLimit);
        http::async_read(socket, buffer, *parser,
                         [self = shared_from_this()](error_code error, std::size_t) { self->onRead(error); });
    }

    void onRead(error_code error) {
        // A body over the limit still gets an answer: the parser finds it only once every header field is
        // in (a stated length as the header ends, chunks as they come).
        const bool bodyTooLarge = error == http::error::body_limit;
        if (error && !bodyTooLarge) {
            close();
            return;
        }
        const auto& request = parser->get();
        response = {};
        answerBytes = std::string_view{};
        response.version(request.version());
        answer(request, bodyTooLarge);
        bool headOnly = request.method() == http::verb::head;
        response.set(http::field::date, dateText());
        const unsigned status = response.result_int();
        const bool keepAlive = request.keep_alive() && !bodyTooLarge && status != 400 && status != 403;
        response.keep_alive(keepAlive);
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
                              if (error) {
                                  self->close();
                                  return;
                              }
                              if (!keepAlive) {
                                  self->closeAfterAnswer();
                                  return;
                              }
                              self->readNext();
                          });
    }

    void answer(const http::request<http::string_body>& request, bool bodyTooLarge) {
        std::string_view target(request.target().data(), request.target().size());
        const SplitTarget split = splitTarget(target);
        const auto host = headerValue(request, "Host");
        // Addressed to another name (a rebound DNS name, say): refused, and no activity.
        if (!host || !isOwnHost(*host, port) || (split.authority && !isOwnHost(*split.authority, port))) {
            setAnswer(forbiddenAnswer());
            return;
        }
        if (bodyTooLarge) {
            noteActivity(context);
            setAnswer({413, "text/plain; charset=utf-8", std::string_view("413 Payload Too Large")});
            return;
        }
        if (target == "*") {
            noteActivity(context);
            badRequest();
            return;
        }
        target = split.originForm;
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
        const RequestSender sender{headerValue(request, "Sec-Fetch-Site"), headerValue(request, "Origin")};
        const RequestFrom from = isFromOwnPage(sender, *host) ? RequestFrom::OwnPage : RequestFrom::Elsewhere;
        setAnswer(handle(context, *path, rawQuery, from));
    }

    void setAnswer(HttpAnswer result) {
        response.result(result.status);
        if (!result.contentType.empty()) response.set(http::field::content_type, result.contentType);
        answerBytes = std::move(result.body);
    }

    void badRequest() { setAnswer({400, "text/plain; charset=utf-8", std::string_view("400 Bad Request")}); }

    // After the last answer: stop sending, then read and drop whatever the client still sends (the rest
    // of a refused body) until it closes or two seconds pass. Closing with unread bytes would reset the
    // connection, and the client could lose the answer.
    void closeAfterAnswer() {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        lingerTimer.expires_after(std::chrono::seconds(2));
        lingerTimer.async_wait([self = shared_from_this()](error_code error) {
            if (!error) self->close();
        });
        drain();
    }

    void drain() {
        socket.async_read_some(asio::buffer(drainBuffer),
                               [self = shared_from_this()](error_code error, std::size_t) {
                                   if (!error) {
                                       self->drain();
                                       return;
                                   }
                                   self->lingerTimer.cancel();
                                   self->close();
                               });
    }

    void close() {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }

    tcp::socket socket;
    const RouterContext& context;
    const std::uint16_t port;
    asio::steady_timer lingerTimer;
    std::array<char, 4096> drainBuffer;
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
        listeningPort = port();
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
            std::make_shared<Session>(std::move(socket), *context, listeningPort)->start();
            acceptNext();
        });
    }

    std::vector<asio::io_context> contexts;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    std::size_t nextContext = 0;
    const RouterContext* context = nullptr;
    std::uint16_t listeningPort = 0;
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
