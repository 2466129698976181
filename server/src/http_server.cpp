#include "http_server.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <iostream>

namespace torvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Shared {
    asio::io_context& io;
    Context& context;
    HttpSettings settings;
    asio::ssl::context* tls;
    std::atomic<int> under_way{0};
    std::atomic<bool> stopping{false};
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto idle_limit = std::chrono::seconds(60);

void add_cors(Response& response, const Request* request) {
    response.set(http::field::access_control_allow_origin, "*");
    if (!request || request->method() != http::verb::options) return;
    response.set(http::field::access_control_allow_methods, "POST, OPTIONS");
    auto asked = request->find(http::field::access_control_request_headers);
    response.set(http::field::access_control_allow_headers,
                 asked != request->end() ? std::string(asked->value()) : std::string("content-type"));
    response.set(http::field::access_control_max_age, "86400");
    // Lets a page served from a public origin reach a server on this machine.
    if (request->find("Access-Control-Request-Private-Network") != request->end())
        response.set("Access-Control-Allow-Private-Network", "true");
}

Response json_response(int status, std::string body, unsigned version) {
    Response response{http::status(status), version};
    response.set(http::field::server, "torvane-server");
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

std::string forwarded_address(const Request& request) {
    auto header = request.find("X-Forwarded-For");
    if (header == request.end()) return {};
    std::string value(header->value());
    // The last entry is the one our own proxy added; earlier ones are the client's word.
    auto comma = value.rfind(',');
    std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    auto begin = last.find_first_not_of(" \t");
    auto end = last.find_last_not_of(" \t");
    if (begin == std::string::npos) return {};
    return last.substr(begin, end - begin + 1);
}

template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
  public:
    Session(Stream stream, std::shared_ptr<HttpServer::Shared> shared)
        : stream_(std::move(stream)), shared_(std::move(shared)) {}

    void run() {
        beast::error_code ignored;
        auto endpoint = beast::get_lowest_layer(stream_).socket().remote_endpoint(ignored);
        peer_ = endpoint.address().to_string();
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error) return;
                                        self->read();
                                    });
        } else {
            read();
        }
    }

  private:
    void read() {
        parser_.emplace();
        parser_->body_limit(shared_->settings.max_body);
        parser_->header_limit(64 * 1024);
        beast::get_lowest_layer(stream_).expires_after(idle_limit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             self->on_read(error);
                         });
    }

    void on_read(beast::error_code error) {
        if (error == http::error::end_of_stream) return close();
        if (error == http::error::body_limit)
            return send(json_response(
                            413, refusal_answer(ErrorCode::body_too_large, "the body is too large").body, 11),
                        nullptr, Keep::close);
        if (error && error.category() == http::make_error_code(http::error::bad_version).category())
            return send(
                json_response(400, refusal_answer(ErrorCode::bad_request, "malformed HTTP request").body, 11),
                nullptr, Keep::close);
        if (error) return close();
        ++shared_->under_way;
        counted_ = true;
        Request request = parser_->release();
        Response response = answer(request);
        Keep keep = request.keep_alive() && !shared_->stopping ? Keep::open : Keep::close;
        send(std::move(response), &request, keep);
    }

    Response answer(const Request& request) {
        unsigned version = request.version();
        if (request.method() == http::verb::options) {
            Response response{http::status::no_content, version};
            response.set(http::field::server, "torvane-server");
            response.prepare_payload();
            return response;
        }
        std::string_view target(request.target().data(), request.target().size());
        target = target.substr(0, target.find('?'));
        if (request.method() != http::verb::post) {
            auto refusal = refusal_answer(ErrorCode::method_not_allowed, "operations are POST requests");
            auto response = json_response(refusal.status, refusal.body, version);
            response.set(http::field::allow, "POST, OPTIONS");
            return response;
        }
        Caller caller{peer_};
        if (shared_->settings.trust_proxy) {
            std::string forwarded = forwarded_address(request);
            if (!forwarded.empty()) caller.address = forwarded;
        }
        ApiAnswer result = call_operation(shared_->context, caller, target, request.body());
        return json_response(result.status, std::move(result.body), version);
    }

    enum class Keep { open, close };

    void send(Response response, const Request* request, Keep keep) {
        add_cors(response, request);
        response.keep_alive(keep == Keep::open);
        auto message = std::make_shared<Response>(std::move(response));
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        http::async_write(
            stream_, *message,
            [self = this->shared_from_this(), message, keep](beast::error_code error, std::size_t) {
                self->finished();
                if (error) return self->close();
                if (keep == Keep::close) return self->drain_and_close();
                self->read();
            });
    }

    void finished() {
        if (!counted_) return;
        counted_ = false;
        --shared_->under_way;
    }

    // Closing with unread request bytes would reset the connection before the client reads our
    // refusal, so the rest of its request is read and dropped first, for a bounded time.
    void drain_and_close() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(3));
        drain_buffer_ = std::make_shared<std::array<char, 16384>>();
        drain();
    }

    void drain() {
        beast::get_lowest_layer(stream_).async_read_some(
            asio::buffer(*drain_buffer_),
            [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                if (error) return self->close();
                self->drain();
            });
    }

    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    Stream stream_;
    std::shared_ptr<HttpServer::Shared> shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string peer_;
    bool counted_ = false;
    std::shared_ptr<std::array<char, 16384>> drain_buffer_;
};

} // namespace

HttpServer::HttpServer(asio::io_context& io, Context& context, HttpSettings settings, asio::ssl::context* tls)
    : shared_(std::make_shared<Shared>(io, context, std::move(settings), tls)),
      acceptor_(asio::make_strand(io)) {
    tcp::endpoint endpoint(asio::ip::make_address(shared_->settings.host), shared_->settings.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

unsigned short HttpServer::port() const {
    return acceptor_.local_endpoint().port();
}

void HttpServer::start() {
    accept();
}

void HttpServer::accept() {
    acceptor_.async_accept(
        asio::make_strand(shared_->io), [this](beast::error_code error, tcp::socket socket) {
            if (error) {
                if (!acceptor_.is_open() || shared_->stopping) return;
                return accept();
            }
            socket.set_option(tcp::no_delay(true));
            if (shared_->tls) {
                std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                    beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *shared_->tls),
                    shared_)
                    ->run();
            } else {
                std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), shared_)
                    ->run();
            }
            accept();
        });
}

void HttpServer::stop_accepting() {
    shared_->stopping = true;
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
    });
}

int HttpServer::requests_under_way() const {
    return shared_->under_way.load();
}

} // namespace torvane
