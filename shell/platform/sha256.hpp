#pragma once

#include <filesystem>
#include <string>

namespace torvane {

// The file's SHA-256 digest as 64 lower-case hexadecimal digits, or the empty
// text when the file cannot be opened or read.
std::string sha256File(const std::filesystem::path& path);

} // namespace torvane
