#include "packed_bytes.hpp"

#include <limits>

#include <zlib.h>

namespace torvane {

std::optional<std::string> unpackBytes(std::string_view packed, std::size_t size) {
    // zlib counts in its own unsigned long, 32 bits on Windows.
    if (packed.size() > std::numeric_limits<uLong>::max() || size > std::numeric_limits<uLong>::max() - 1)
        return std::nullopt;
    // One byte of room beyond the stated size, so that a stream that unpacks to more is caught.
    std::string bytes(size + 1, '\0');
    uLongf written = static_cast<uLongf>(bytes.size());
    uLong read = static_cast<uLong>(packed.size());
    const int status = uncompress2(reinterpret_cast<Bytef*>(bytes.data()), &written,
                                   reinterpret_cast<const Bytef*>(packed.data()), &read);
    if (status != Z_OK || written != size || read != packed.size()) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

} // namespace torvane
