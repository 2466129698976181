/*
 * Compares text byte by byte after folding A-Z to a-z, with no locale involved, so the bytes of
 * letters outside ASCII must match exactly.
 */
#include "ascii_case.hpp"

namespace torvane {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t index = 0; index < prefix.size(); ++index)
        if (lowerAscii(text[index]) != lowerAscii(prefix[index])) return false;
    return true;
}

// The size check turns the prefix test into equality.
bool equalsNoCase(std::string_view text, std::string_view other) {
    return text.size() == other.size() && startsWithNoCase(text, other);
}

} // namespace torvane
