#pragma once
// Bytes as lower-case hexadecimal digits, two per byte (digests, keys, challenges).
#include <string>
#include <string_view>

namespace torvane {

std::string hexText(std::string_view bytes);

inline std::string hexText(const unsigned char* bytes, std::size_t count) {
    return hexText(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

} // namespace torvane
