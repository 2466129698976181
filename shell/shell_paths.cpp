/*
 * Computes the shell's file locations from its three arguments alone, so equal arguments give
 * equal paths.
 */
#include "shell_paths.hpp"

namespace torvane {

ShellPaths resolveShellPaths(const std::optional<std::filesystem::path>& userConfigFolder,
                             const std::filesystem::path& temporaryFolder, const std::string& slug) {
    // An empty path counts as absent, since joining onto it would give a folder relative to the
    // current one.
    std::filesystem::path base =
        userConfigFolder && !userConfigFolder->empty() ? *userConfigFolder : temporaryFolder;
    ShellPaths paths;
    paths.dataDir = base / "velto-apps" / slug;
    paths.statePath = paths.dataDir / "state.json";
    paths.portPath = paths.dataDir / "port";
    paths.copyKeyPath = paths.dataDir / "copy-key";
    paths.tempDir = temporaryFolder;
    return paths;
}

} // namespace torvane
