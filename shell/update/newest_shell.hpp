#pragma once
// The newest executable that a signed manifest named, kept in the data folder so that the next
// start can tell the page (a web update never changes the shell itself).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace torvane {

struct NewestShell {
    // In the sequence of the built-in web files' versions: a shell built later carries a higher one.
    std::int64_t version = 0;
    std::string url;
};

// "newest-shell.json" in the data folder.
std::filesystem::path newestShellFile(const std::filesystem::path& dataDir);
// Nothing when the file is missing or malformed.
std::optional<NewestShell> loadNewestShell(const std::filesystem::path& dataDir);
// Replaces the file in one step; failures are dropped.
void saveNewestShell(const std::filesystem::path& dataDir, const NewestShell& shell);

} // namespace torvane
