/*
 * Keeps one version and url pair as a small JSON file. Saving writes a temporary sibling and then
 * swaps it in, so loading does not meet a half-written text under the final name.
 */
#include "newest_shell.hpp"

#include "../json_read.hpp"
#include "../json_write.hpp"
#include "../platform/platform.hpp"

#include <nlohmann/json.hpp>

namespace torvane {

std::filesystem::path newestShellFile(const std::filesystem::path& dataDir) {
    return dataDir / "newest-shell.json";
}

std::optional<NewestShell> loadNewestShell(const std::filesystem::path& dataDir) {
    auto text = platform::readWholeFile(newestShellFile(dataDir));
    if (!text) return std::nullopt;
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    NewestShell shell;
    if (readIntegerField(document, "version", shell.version) != FieldRead::Ok ||
        readTextField(document, "url", shell.url) != FieldRead::Ok || shell.url.empty())
        return std::nullopt;
    return shell;
}

void saveNewestShell(const std::filesystem::path& dataDir, const NewestShell& shell) {
    if (!platform::createFolderTree(dataDir)) return;
    const std::filesystem::path file = newestShellFile(dataDir);
    std::filesystem::path written = file;
    // Appends to the name itself, giving newest-shell.json.tmp in the same folder, which keeps the
    // swap within one folder.
    written += ".tmp";
    const std::string text =
        "{\"version\":" + std::to_string(shell.version) + ",\"url\":" + jsonString(shell.url) + "}";
    if (platform::writeWholeFile(written, text, platform::FileMode::StateFile) &&
        platform::replaceFile(written, file))
        return;
    // Reached when either the write or the swap failed.
    platform::removeFile(written);
}

} // namespace torvane
