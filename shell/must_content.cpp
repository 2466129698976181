#include "must_content.hpp"

#include <system_error>

#include "state_file.hpp"

namespace torvane {

std::unique_ptr<ContentSource> mustContent(const ShellPaths& paths, std::span<const EmbeddedFile> builtIn) {
    ShellState state = loadState(paths);
    if (!state.Dir.empty()) {
        std::error_code error;
        std::filesystem::path folder = state.Dir;
        auto status = std::filesystem::status(folder / "index.html", error);
        if (!error && std::filesystem::exists(status)) return folderContent(folder);
    }
    return embeddedContent(builtIn);
}

} // namespace torvane
