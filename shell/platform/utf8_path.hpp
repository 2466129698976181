#pragma once
// Paths from text the shell holds as UTF-8 (the state file, request names, environment values). The
// path's own narrow conversion would read a local code page on Windows and fail on Arabic letters.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvane::platform {

// Empty optional for text that is not valid UTF-8 where the system's paths need it to be.
inline std::optional<std::filesystem::path> pathFromUtf8(std::string_view text) {
    try {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace torvane::platform
