#pragma once
// Where the shell keeps its files. Fixed at start-up and read-only afterwards.
#include <filesystem>
#include <optional>

namespace torvane {

struct ShellPaths {
    std::filesystem::path dataDir;
    std::filesystem::path statePath;
    std::filesystem::path portPath;
    std::filesystem::path copyKeyPath;
    std::filesystem::path tempDir;
};

// The per-user configuration folder (or, when there is none, the temporary folder) joined with
// "velto-apps" and the slug. Nothing is created here.
ShellPaths resolveShellPaths(const std::optional<std::filesystem::path>& userConfigFolder,
                             const std::filesystem::path& temporaryFolder, const std::string& slug);

} // namespace torvane
