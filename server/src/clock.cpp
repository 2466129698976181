/*
 * Builds a clock that adds an offset, read again from a text file at each call, to the system
 * time; text that is not one whole number counts as zero.
 */
#include "clock.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace torvane {
namespace {

std::int64_t offset_seconds(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return 0;
    std::int64_t seconds = 0;
    auto [stop, problem] = std::from_chars(text.data(), text.data() + end + 1, seconds);
    // The number must fill the trimmed text: "86400\n" gives 86400, while "12h", "+5" or a leading
    // blank gives 0.
    if (problem != std::errc() || stop != text.data() + end + 1) return 0;
    return seconds;
}

} // namespace

Clock shifted_test_clock(std::filesystem::path offset_file) {
    return [offset_file = std::move(offset_file)] {
        return system_now_ms() + offset_seconds(offset_file) * 1000;
    };
}

} // namespace torvane
