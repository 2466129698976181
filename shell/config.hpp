#pragma once
// The built-in configuration record carried in the executable as JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

struct Config {
    std::string Slug;
    std::string Title;
    std::int64_t Version = 0;
    std::string UpdateURL;
    std::string WinURL;
    std::string ApkURL;
    std::string PageURL;
};

// Empty when the text is not a JSON object of the expected shape; unknown keys are ignored.
std::optional<Config> parseConfig(std::string_view text);

} // namespace torvane
