/*
 * Compresses a byte string into gzip form in memory with a single deflate call, and returns
 * nothing if zlib fails.
 */
#include "gzip_bytes.hpp"

#include <zlib.h>

#include <limits>

namespace torvane {

std::optional<std::string> gzip_bytes(std::string_view bytes) {
    // zlib counts input in uInt, so a longer size would be cut short by the cast below.
    if (bytes.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    // 15 window bits, and 16 more for gzip's wrapper instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives the largest possible output for these settings, so one Z_FINISH call has
    // room to end the stream.
    std::string packed(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    int status = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return packed;
}

} // namespace torvane
