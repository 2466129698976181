#include "http_server.hpp"

#include "address_places.hpp"
#include "arriving_body.hpp"
#include "body_memory.hpp"
#include "live_changes.hpp"
#include "probes.hpp"
#include "site_answer.hpp"
#include "wake_line.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <deque>
#include <iostream>

namespace torvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Shared {
    Shared(asio::io_context& io, Context& context, HttpSettings settings, asio::ssl::context* tls)
        : io(io), context(context), settings(std::move(settings)), tls(tls),
          places(this->settings.connections_per_address),
          body_memory(this->settings.body_memory, this->settings.body_memory_per_address),
          answer_memory(this->settings.answer_memory, this->settings.answer_memory_per_address),
          wakes(this->settings.wakes_at_once), return_timer(asio::make_strand(io)) {}
    asio::io_context& io;
    Context& context;
    HttpSettings settings;
    asio::ssl::context* tls;
    AddressPlaces places;
    MemoryShares body_memory;
    // Large answers not yet taken by their callers.
    MemoryShares answer_memory;
    WakeLine wakes;
    std::atomic<int> under_way{0};
    std::atomic<bool> stopping{false};
    // A return of free memory to the system is due; whoever sets it arms the timer.
    std::atomic<bool> return_due{false};
    asio::steady_timer return_timer;

    bool trusts(const std::string& peer) const {
        if (settings.trust_proxy) return true;
        return std::find(settings.trusted_proxies.begin(), settings.trusted_proxies.end(), peer) !=
               settings.trusted_proxies.end();
    }
};

namespace {

// How long after a large body or answer is let go the free memory goes back to the system, once
// no body or large answer holds any: a burst pays for one return, not one per request.
constexpr auto return_after = std::chrono::milliseconds(500);

// The allocator keeps what large bodies and answers freed for its own later use; given back,
// the process returns near its resting size after a burst.
void arm_memory_return(const std::shared_ptr<HttpServer::Shared>& shared) {
    shared->return_timer.expires_after(return_after);
    shared->return_timer.async_wait([shared](beast::error_code error) {
        if (error) return;
        if (shared->answer_memory.held() != 0 || shared->body_memory.held() != 0)
            return arm_memory_return(shared);
        malloc_trim(0);
        shared->return_due = false;
    });
}

void return_memory_soon(const std::shared_ptr<HttpServer::Shared>& shared) {
    if (!shared->return_due.exchange(true)) arm_memory_return(shared);
}

using Request = http::request<ArrivingBody>;
using Response = http::response<http::string_body>;

// The whole of a request after its head, and the whole of an answer, must pass within these.
constexpr auto body_limit_time = std::chrono::seconds(60);
constexpr auto answer_limit_time = std::chrono::seconds(30);
constexpr auto handshake_limit_time = std::chrono::seconds(30);
// Answers from this size on count against the answer memory while they are written, and go out
// in pieces of the second size, each let go once the caller has taken it: a caller that reads
// slowly holds only what it has not read yet, and one that stops reading is dropped.
constexpr std::size_t large_answer = 64 * 1024;
constexpr std::size_t answer_piece = 256 * 1024;
// Reads of a body go in pieces of this size once it has sent as much, and of the smaller size
// before, so that a connection that announces a body and sends little holds little; an idle
// connection keeps only a small buffer.
constexpr std::size_t body_read_buffer = 64 * 1024;
constexpr std::size_t body_first_reads = 4 * 1024;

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

template <class Head> std::string_view target_of(const Head& head) {
    std::string_view target(head.target().data(), head.target().size());
    return target.substr(0, target.find('?'));
}

// Refusals made before any operation runs (connections, bodies) are told like the operations' own.
void tell_refusal(HttpServer::Shared& shared, std::string_view target, const std::string& address,
                  const char* limit) {
    if (shared.context.log) shared.context.log->refusal(std::string(operation_label(target)), address, limit);
    if (shared.context.metrics) shared.context.metrics->refusal(limit);
}

Response refusal_response(ErrorCode code, const std::string& message, unsigned version) {
    ApiAnswer refusal = refusal_answer(code, message);
    Response response = json_response(refusal.status, std::move(refusal.body), version);
    if (code == ErrorCode::busy) response.set(http::field::retry_after, "5");
    return response;
}

std::string trimmed_blanks(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// The last entry over every X-Forwarded-For line is the one our own proxy added; earlier ones are
// the client's word. Anything but an IP address there names no one.
template <class Fields> std::string forwarded_address(const Fields& fields) {
    std::string last;
    for (auto [line, end] = fields.equal_range("X-Forwarded-For"); line != end; ++line) {
        std::string_view value(line->value().data(), line->value().size());
        auto comma = value.rfind(',');
        last = trimmed_blanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
    }
    return normal_address(last);
}

bool is_site_request(const Request& request, std::string_view path) {
    return (request.method() == http::verb::get || request.method() == http::verb::head) &&
           is_site_path(path);
}

// A HEAD answer states the length of the body it leaves out.
Response site_response(const SiteFiles& site, const Request& request) {
    auto value = [&request](http::field field) {
        auto found = request.find(field);
        return found == request.end() ? std::string_view{}
                                      : std::string_view(found->value().data(), found->value().size());
    };
    SiteAnswer answer =
        site_answer(site, {std::string_view(request.target().data(), request.target().size()),
                           value(http::field::if_none_match), value(http::field::accept_encoding)});
    Response response{http::status(answer.status), request.version()};
    response.set(http::field::server, "torvane-server");
    for (auto& [name, value] : answer.headers)
        response.set(name, value);
    if (answer.status == 304) return response;
    if (request.method() == http::verb::head) {
        response.content_length(answer.body.size());
        return response;
    }
    response.body() = std::move(answer.body);
    response.prepare_payload();
    return response;
}

template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
  public:
    Session(Stream stream, std::shared_ptr<HttpServer::Shared> shared, std::string peer,
            std::optional<AddressPlaces::Place> place)
        : stream_(std::move(stream)), shared_(std::move(shared)), peer_(std::move(peer)),
          proxied_(shared_->trusts(peer_)), place_(std::move(place)), wait_timer_(stream_.get_executor()) {}

    ~Session() {
        give_back_body();
        give_back_answer(answer_reserved_);
    }

    void run() {
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            beast::get_lowest_layer(stream_).expires_after(handshake_limit_time);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error) return;
                                        self->read_head();
                                    });
        } else {
            read_head();
        }
    }

  private:
    struct Answered {
        Response response;
        std::shared_ptr<const LiveWait> wait;
    };

    void read_head() {
        request_.reset();
        parser_.emplace();
        parser_->body_limit(shared_->settings.max_body);
        parser_->header_limit(64 * 1024);
        beast::get_lowest_layer(stream_).expires_after(shared_->settings.idle_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    self->on_head(error);
                                });
    }

    void on_head(beast::error_code error) {
        if (error) return on_read_error(error);
        const auto& head = parser_->get();
        if (proxied_) {
            std::string forwarded = forwarded_address(head);
            address_ = forwarded.empty() ? peer_ : forwarded;
            if (!place_ || place_->address() != address_) {
                place_.reset();
                place_ = shared_->places.take(address_);
                if (!place_) {
                    tell_refusal(*shared_, target_of(head), address_, "connections-per-address");
                    return send(refusal_response(ErrorCode::busy, "too many connections from one address",
                                                 head.version()),
                                nullptr, Keep::close);
                }
            }
        } else {
            address_ = peer_;
        }
        // A body of unknown length may grow to the limit; a request with neither has none.
        std::size_t expected = parser_->content_length() ? std::size_t(*parser_->content_length())
                               : parser_->chunked()      ? shared_->settings.max_body
                                                         : 0;
        if (expected > shared_->settings.max_body) {
            tell_refusal(*shared_, target_of(head), address_, "max-body");
            return send(refusal_response(ErrorCode::body_too_large, "the body is too large", head.version()),
                        nullptr, Keep::close);
        }
        body_expected_ = expected;
        body_address_ = address_;
        body_deadline_ = std::chrono::steady_clock::now() + body_limit_time;
        read_body();
    }

    // The body comes in steps, each given a little more memory than its bytes need, and each
    // within the stall limit of the last: a body that stops coming is dropped long before the
    // limit of the whole body. What is counted is the body's room and the buffer it is read into.
    void read_body() {
        if (parser_->is_done()) return on_read({});
        const std::string& body = parser_->get().body();
        std::size_t piece = body.size() >= body_read_buffer ? body_read_buffer : body_first_reads;
        std::size_t room =
            std::min(body_expected_,
                     grown_capacity(body.capacity(), body.size() + buffer_.size() + piece, body_expected_));
        if (!reserve_body(std::max(buffer_.capacity(), buffer_.size() + piece) + room)) return;
        buffer_.reserve(buffer_.size() + piece);
        auto stalled = std::chrono::steady_clock::now() + shared_->settings.body_stall;
        beast::get_lowest_layer(stream_).expires_at(std::min(stalled, body_deadline_));
        http::async_read_some(stream_, buffer_, *parser_,
                              [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                  self->on_body_part(error);
                              });
    }

    void on_body_part(beast::error_code error) {
        if (error == beast::error::timeout)
            tell_refusal(*shared_, target_of(parser_->get()), address_, "body-stall");
        if (error) return on_read_error(error);
        if (!reserve_body(buffer_.capacity() + parser_->get().body().capacity())) return;
        read_body();
    }

    void on_read_error(beast::error_code error) {
        if (error == http::error::body_limit) tell_refusal(*shared_, "", address_, "max-body");
        if (error == http::error::body_limit)
            return send(refusal_response(ErrorCode::body_too_large, "the body is too large", 11), nullptr,
                        Keep::close);
        if (error.category() == http::make_error_code(http::error::bad_version).category())
            return send(refusal_response(ErrorCode::bad_request, "malformed HTTP request", 11), nullptr,
                        Keep::close);
        close();
    }

    void on_read(beast::error_code error) {
        if (error) return on_read_error(error);
        ++shared_->under_way;
        counted_ = true;
        request_.emplace(parser_->release());
        answer_time_ = std::chrono::steady_clock::duration::zero();
        // An idle connection keeps no room for a large body.
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
        Answered answered = answer(*request_);
        if (answered.wait && !shared_->stopping) {
            wait_deadline_ = std::chrono::steady_clock::now() + answered.wait->longest;
            return park(std::move(answered));
        }
        respond(std::move(answered.response));
    }

    // The request is counted with the status it is answered with, busy when the answer memory
    // has no room for its answer.
    void respond(Response response) {
        Keep keep = request_->keep_alive() && !shared_->stopping ? Keep::open : Keep::close;
        send(std::move(response), &*request_, keep);
    }

    void count_request(const Request& request, const Response& response) {
        if (!shared_->context.metrics) return;
        shared_->context.metrics->request(operation_label(target_of(request)), response.result_int(),
                                          std::chrono::duration<double>(answer_time_).count());
    }

    // A request with nothing to answer waits for news, holding no thread and no database
    // connection, with no idle limit, but keeping its place among its address's connections (and
    // taking one of its service's waits); `answered` is what goes out when its time is up, or at
    // once when the service has no wait left.
    void park(Answered answered) {
        parked_ = std::move(answered.response);
        give_back_body();
        beast::get_lowest_layer(stream_).expires_never();
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto executor = stream_.get_executor();
        auto waiter = shared_->context.live->wait(*answered.wait, [weak, executor, shared = shared_] {
            shared->wakes.enter([weak, executor, shared] {
                asio::post(executor, [weak, shared] {
                    if (auto self = weak.lock()) self->on_news();
                    shared->wakes.done();
                });
            });
        });
        if (!waiter) {
            tell_refusal(*shared_, target_of(*request_), address_, "waits-per-service");
            return end_wait();
        }
        waiter_.emplace(std::move(*waiter));
        wait_timer_.expires_at(wait_deadline_);
        wait_timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (error || !self->parked_) return;
            self->end_wait();
        });
    }

    void on_news() {
        if (!parked_) return;
        waiter_.reset();
        if (shared_->stopping || shared_->context.live->ended()) return end_wait();
        Answered answered = answer(*request_);
        if (answered.wait && std::chrono::steady_clock::now() < wait_deadline_)
            return park(std::move(answered));
        wait_timer_.cancel();
        parked_.reset();
        respond(std::move(answered.response));
    }

    void end_wait() {
        waiter_.reset();
        wait_timer_.cancel();
        Response response = std::move(*parked_);
        parked_.reset();
        respond(std::move(response));
    }

    // Times the answer's own work; a long poll's wait between two answers is left out.
    Answered answer(const Request& request) {
        auto started = std::chrono::steady_clock::now();
        Answered answered = answer_now(request);
        answer_time_ += std::chrono::steady_clock::now() - started;
        return answered;
    }

    Answered answer_now(const Request& request) {
        unsigned version = request.version();
        if (request.method() == http::verb::options) {
            Response response{http::status::no_content, version};
            response.set(http::field::server, "torvane-server");
            response.prepare_payload();
            return {std::move(response), nullptr};
        }
        std::string_view target = target_of(request);
        if (request.method() == http::verb::get) {
            bool local = is_loopback(peer_) && is_loopback(address_);
            if (auto probe = probe_answer(shared_->context, target, shared_->settings.probes_only || local)) {
                Response response{http::status(probe->status), version};
                response.set(http::field::server, "torvane-server");
                response.set(http::field::content_type, probe->content_type);
                response.set(http::field::cache_control, "no-store");
                response.body() = std::move(probe->body);
                response.prepare_payload();
                return {std::move(response), nullptr};
            }
        }
        if (shared_->settings.site && is_site_request(request, target))
            return {site_response(*shared_->settings.site, request), nullptr};
        if (shared_->settings.probes_only)
            return {refusal_response(ErrorCode::unknown_operation,
                                     "this address serves /health and /metrics only", version),
                    nullptr};
        if (request.method() != http::verb::post) {
            auto response =
                refusal_response(ErrorCode::method_not_allowed, "operations are POST requests", version);
            response.set(http::field::allow, "POST, OPTIONS");
            return {std::move(response), nullptr};
        }
        ApiAnswer result = call_operation(shared_->context, Caller{address_}, target, request.body());
        Response response = json_response(result.status, std::move(result.body), version);
        if (result.status == http_status(ErrorCode::busy)) response.set(http::field::retry_after, "5");
        if (!shared_->context.live) result.wait.reset();
        return {std::move(response), std::move(result.wait)};
    }

    enum class Keep { open, close };

    void send(Response response, const Request* request, Keep keep) {
        add_cors(response, request);
        response.keep_alive(keep == Keep::open);
        // Tells clients how long an idle connection stays open, so they do not reuse a closed one.
        if (keep == Keep::open)
            response.set(http::field::keep_alive,
                         "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                         shared_->settings.idle_timeout)
                                                         .count()));
        bool large =
            response.body().size() >= large_answer || (request_ && request_->body().size() >= large_answer);
        if (response.body().size() >= large_answer) {
            // Answers held for callers that read slowly (or never) take at most the answer memory,
            // and those to one address at most its share; beyond them the caller hears busy
            // instead, and the answer is let go at once.
            if (const char* limit = reserve_answer(response.body().size())) {
                tell_refusal(*shared_, request ? target_of(*request) : "", address_, limit);
                unsigned version = response.version();
                bool own = std::string_view(limit) == "answer-memory-address";
                response = refusal_response(ErrorCode::busy,
                                            own ? "this address is being sent too much at once"
                                                : "the server is sending too much at once",
                                            version);
                add_cors(response, request);
                keep = Keep::close;
                response.keep_alive(false);
            } else {
                if (request) count_request(*request, response);
                return send_in_pieces(std::move(response), keep);
            }
        }
        if (request) count_request(*request, response);
        auto message = std::make_shared<Response>(std::move(response));
        beast::get_lowest_layer(stream_).expires_after(answer_limit_time);
        http::async_write(
            stream_, *message,
            [self = this->shared_from_this(), message, keep, large](beast::error_code error, std::size_t) {
                message->body().clear();
                message->body().shrink_to_fit();
                self->written(error, keep, large);
            });
    }

    // A large answer: its head goes first, then its body piece by piece, each within the stall
    // limit and all within the answer's time.
    struct Outgoing {
        Response head;
        std::optional<http::response_serializer<http::string_body>> serializer;
        std::deque<std::string> pieces;
    };

    void send_in_pieces(Response response, Keep keep) {
        auto outgoing = std::make_shared<Outgoing>();
        const std::string& body = response.body();
        for (std::size_t at = 0; at < body.size(); at += answer_piece)
            outgoing->pieces.emplace_back(body, at, answer_piece);
        // The head keeps the Content-Length of the whole body; the serializer writes only the head.
        // Swapped, not assigned: assigning an empty text keeps the old one's memory.
        std::string().swap(response.body());
        outgoing->head = std::move(response);
        outgoing->serializer.emplace(outgoing->head);
        answer_deadline_ = std::chrono::steady_clock::now() + answer_limit_time;
        expire_within_stall();
        http::async_write_header(
            stream_, *outgoing->serializer,
            [self = this->shared_from_this(), outgoing, keep](beast::error_code error, std::size_t) {
                if (error) return self->answer_failed(error, keep);
                self->send_piece(outgoing, keep);
            });
    }

    void send_piece(std::shared_ptr<Outgoing> outgoing, Keep keep) {
        if (outgoing->pieces.empty()) return written({}, keep, true);
        expire_within_stall();
        asio::async_write(
            stream_, asio::buffer(outgoing->pieces.front()),
            [self = this->shared_from_this(), outgoing, keep](beast::error_code error, std::size_t) {
                if (error) return self->answer_failed(error, keep);
                std::size_t sent = outgoing->pieces.front().size();
                outgoing->pieces.pop_front();
                self->give_back_answer(sent);
                self->send_piece(outgoing, keep);
            });
    }

    void expire_within_stall() {
        auto stalled = std::chrono::steady_clock::now() + shared_->settings.answer_stall;
        beast::get_lowest_layer(stream_).expires_at(std::min(stalled, answer_deadline_));
    }

    void answer_failed(beast::error_code error, Keep keep) {
        if (error == beast::error::timeout)
            tell_refusal(*shared_, request_ ? target_of(*request_) : "", address_, "answer-stall");
        written(error, keep, true);
    }

    void written(beast::error_code error, Keep keep, bool large) {
        request_.reset();
        give_back_answer(answer_reserved_);
        finished();
        if (large) return_memory_soon(shared_);
        if (error) return close();
        if (keep == Keep::close) return drain_and_close();
        read_head();
    }

    // Holds room for `bytes` of body in all; when there is none, answers busy and returns false.
    bool reserve_body(std::size_t bytes) {
        if (bytes <= body_reserved_) return true;
        MemoryRoom room = shared_->body_memory.take(body_address_, bytes - body_reserved_);
        if (room == MemoryRoom::taken) {
            body_reserved_ = bytes;
            return true;
        }
        unsigned version = parser_->get().version();
        if (room == MemoryRoom::address_full) {
            tell_refusal(*shared_, target_of(parser_->get()), address_, "body-memory-address");
            send(refusal_response(ErrorCode::busy, "this address is sending too much at once", version),
                 nullptr, Keep::close);
            return false;
        }
        tell_refusal(*shared_, target_of(parser_->get()), address_, "body-memory");
        send(refusal_response(ErrorCode::busy, "the server is receiving too much at once", version), nullptr,
             Keep::close);
        return false;
    }

    // Holds room for a large answer and yields null; when there is none, names the limit that
    // refused it.
    const char* reserve_answer(std::size_t bytes) {
        MemoryRoom room = shared_->answer_memory.take(address_, bytes);
        if (room == MemoryRoom::address_full) return "answer-memory-address";
        if (room == MemoryRoom::server_full) return "answer-memory";
        answer_address_ = address_;
        answer_reserved_ = bytes;
        return nullptr;
    }

    void give_back_answer(std::size_t bytes) {
        bytes = std::min(bytes, answer_reserved_);
        shared_->answer_memory.give_back(answer_address_, bytes);
        answer_reserved_ -= bytes;
    }

    void give_back_body() {
        shared_->body_memory.give_back(body_address_, body_reserved_);
        // A large body refused or dropped part way is freed here and nowhere else.
        if (body_reserved_ >= large_answer) return_memory_soon(shared_);
        body_reserved_ = 0;
    }

    void finished() {
        give_back_body();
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
    std::optional<http::request_parser<ArrivingBody>> parser_;
    std::string peer_;
    // The peer is a trusted proxy: the caller is the one it names, counted per request.
    bool proxied_;
    std::string address_;
    std::optional<AddressPlaces::Place> place_;
    // The body being read: its length as announced (or the largest allowed), the address its
    // memory is counted for, what it holds and when the whole of it must be in.
    std::size_t body_expected_ = 0;
    std::string body_address_;
    std::size_t body_reserved_ = 0;
    std::chrono::steady_clock::time_point body_deadline_;
    // The large answer being written: the address its memory is counted for, what it still
    // holds and when the whole of it must be out.
    std::string answer_address_;
    std::size_t answer_reserved_ = 0;
    std::chrono::steady_clock::time_point answer_deadline_;
    bool counted_ = false;
    std::shared_ptr<std::array<char, 16384>> drain_buffer_;
    // The request being answered, and while it waits for news, what to answer if none comes.
    std::optional<Request> request_;
    std::optional<Response> parked_;
    std::optional<LiveChanges::Waiter> waiter_;
    asio::steady_timer wait_timer_;
    std::chrono::steady_clock::time_point wait_deadline_;
    std::chrono::steady_clock::duration answer_time_{};
};

// Errors that say the process is out of descriptors or memory; accepting again at once would spin.
bool is_resource_shortage(const beast::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error.value() == ENFILE;
}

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
            if (!acceptor_.is_open() || shared_->stopping) return;
            if (error) {
                if (is_resource_shortage(error)) return accept_later();
                return accept();
            }
            beast::error_code ignored;
            std::string peer = normal_address(socket.remote_endpoint(ignored).address().to_string());
            std::optional<AddressPlaces::Place> place;
            // Behind a proxy every peer is the proxy: the forwarded address is counted per request.
            if (!shared_->trusts(peer)) {
                place = shared_->places.take(peer);
                if (!place) {
                    tell_refusal(*shared_, "", peer, "connections-per-address");
                    socket.close(ignored);
                    return accept();
                }
            }
            socket.set_option(tcp::no_delay(true), ignored);
            if (shared_->tls) {
                std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                    beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *shared_->tls),
                    shared_, std::move(peer), std::move(place))
                    ->run();
            } else {
                std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), shared_,
                                                             std::move(peer), std::move(place))
                    ->run();
            }
            accept();
        });
}

// Waits a little before accepting again, so that connections already open can finish and free
// their descriptors.
void HttpServer::accept_later() {
    auto timer =
        std::make_shared<asio::steady_timer>(acceptor_.get_executor(), std::chrono::milliseconds(100));
    timer->async_wait([this, timer](beast::error_code) {
        if (!acceptor_.is_open() || shared_->stopping) return;
        accept();
    });
}

void HttpServer::stop_accepting() {
    shared_->stopping = true;
    // Requests waiting for news are answered now.
    if (shared_->context.live) shared_->context.live->end_waits();
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
    });
}

int HttpServer::requests_under_way() const {
    return shared_->under_way.load();
}

} // namespace torvane
