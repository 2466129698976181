#pragma once
// Unpacking a block kept in zlib's format.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The bytes of one whole zlib stream, which must unpack to exactly `size` bytes with its checksum
// right; none otherwise.
std::optional<std::string> unpackBytes(std::string_view packed, std::size_t size);

} // namespace torvane
