#pragma once
// A request body held as text that takes memory as its bytes arrive. Beast's own string body
// reserves the whole announced Content-Length before a byte of it has come, so that a caller who
// announces a large body and sends nothing would hold that much; this one grows by half again
// each time it fills, never past the announced length.
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace torvane {

// The room a body of `capacity` takes to hold `needed` bytes when it may hold `limit` at most.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::size_t limit) {
    if (needed <= capacity) return capacity;
    constexpr std::size_t first_room = 4 * 1024;
    return std::max(needed, std::min(limit, std::max(first_room, capacity + capacity / 2)));
}

struct ArrivingBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& error) {
            if (length && *length > body_.max_size()) {
                error = boost::beast::http::error::buffer_overflow;
                return;
            }
            limit_ = length ? std::size_t(*length) : body_.max_size();
            error = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
            std::size_t extra = boost::beast::buffer_bytes(buffers);
            std::size_t size = body_.size();
            if (extra > body_.max_size() - size) {
                error = boost::beast::http::error::buffer_overflow;
                return 0;
            }
            body_.reserve(grown_capacity(body_.capacity(), size + extra, std::max(limit_, size + extra)));
            for (auto piece : boost::beast::buffers_range_ref(buffers))
                body_.append(static_cast<const char*>(piece.data()), piece.size());
            error = {};
            return extra;
        }

        void finish(boost::beast::error_code& error) { error = {}; }

      private:
        value_type& body_;
        std::size_t limit_ = 0;
    };
};

} // namespace torvane
