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

void saveState(const ShellPaths& paths, const ShellState& state) {
    if (!platform::createFolderTree(paths.dataDir)) return;
    platform::writeWholeFile(paths.statePath, stateText(state), platform::FileMode::StateFile);
}

} // namespace torvane
