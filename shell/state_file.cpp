#include "state_file.hpp"

#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "json_write.hpp"
#include "platform/platform.hpp"

namespace torvane {

std::string stateText(const ShellState& state) {
    return "{\"version\":" + std::to_string(state.Version) + ",\"dir\":" + jsonString(state.Dir) + "}";
}

ShellState parseStateText(std::string_view text) {
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {};
    ShellState state;
    if (readIntegerField(document, "version", state.Version) != FieldRead::Ok ||
        readTextField(document, "dir", state.Dir) != FieldRead::Ok)
        return {};
    return state;
}

ShellState loadState(const ShellPaths& paths) {
    auto text = platform::readWholeFile(paths.statePath);
    if (!text) return {};
    return parseStateText(*text);
}

// The new text goes to a file beside it first, so a write that fails part-way (a full disk) leaves the
// previous state file in force instead of an empty one.
void saveState(const ShellPaths& paths, const ShellState& state) {
    if (!platform::createFolderTree(paths.dataDir)) return;
    std::filesystem::path written = paths.statePath;
    written += ".tmp";
    if (platform::writeWholeFile(written, stateText(state), platform::FileMode::StateFile) &&
        platform::replaceFile(written, paths.statePath))
        return;
    platform::removeFile(written);
}

} // namespace torvane
