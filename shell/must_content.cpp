/*
 * Picks the source of the web files from the saved state, falling back to the built-in tree
 * whenever a check on the update folder fails.
 */
#include "must_content.hpp"

#include <system_error>

#include "platform/utf8_path.hpp"
#include "state_file.hpp"

namespace torvane {

std::unique_ptr<ContentSource> mustContent(const ShellPaths& paths, std::span<const PackedFile> builtIn,
                                           std::int64_t builtInVersion) {
    ShellState state = loadState(paths);
    // Equal versions use the built-in files: with 10 built in, only a state of 11 or more can
    // select the folder.
    if (state.Version > builtInVersion && !state.Dir.empty()) {
        std::error_code error;
        auto folder = platform::pathFromUtf8(state.Dir);
        auto status =
            folder ? std::filesystem::status(*folder / "index.html", error) : std::filesystem::file_status();
        if (folder && !error && std::filesystem::exists(status)) return folderContent(*folder);
    }
    return embeddedContent(builtIn);
}

} // namespace torvane
