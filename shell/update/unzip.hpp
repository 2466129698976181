#pragma once

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace torvane {

// Far above any real site; stops an archive that inflates without end.
constexpr std::uint64_t unpackLimitBytes = 256ull * 1024 * 1024;

// Where an entry of this name lands below the root, or nothing when the name
// must be skipped: it climbs out, is absolute, carries a drive letter, or lands
// beside the root rather than inside it. Backslashes count as separators, so an
// archive unpacks the same way on every platform.
std::optional<std::filesystem::path> entryDestination(const std::filesystem::path& root,
                                                      std::string_view name);

// Unpacks the archive into the folder, entry after entry. Files are written
// plain, never as links. On failure the entries written so far stay on disk.
Error unzip(const std::filesystem::path& archivePath, const std::filesystem::path& targetFolder,
            std::uint64_t limitBytes = unpackLimitBytes);

} // namespace torvane
