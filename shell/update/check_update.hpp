#pragma once

#include "../platform/http_client.hpp"
#include "../state_file.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace torvane {

// What one update attempt needs from the shell around it.
struct UpdateSettings {
    std::string updateUrl;
    std::string slug;
    std::int64_t builtInVersion = 0;
    std::filesystem::path dataDir;
    std::filesystem::path tempDir;
    // The publisher's public keys: a manifest signed by none of them is not used.
    std::vector<std::string> updateKeys;
};

// The shell's parts the attempt uses. `saveState` receives the install folder's full path as UTF-8.
struct UpdateServices {
    HttpClient& client;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<ShellState()> loadState;
    std::function<void(const ShellState&)> saveState;
};

constexpr std::chrono::milliseconds updateDelay{4000};
constexpr std::chrono::milliseconds updateRequestLimit{20000};

// One silent attempt: wait, read the manifest, and when it offers a newer version
// and its signature (the manifest's address with ".sig") verifies under a carried
// key, download, verify and unpack it beside the files in use, recording it in
// the state file only once the folder is complete.
void checkUpdate(const UpdateSettings& settings, const UpdateServices& services);

// Where a version is installed: the data folder joined with "site-<version>".
std::filesystem::path installFolder(const std::filesystem::path& dataDir, std::int64_t version);

// The temporary archive: "<slug>-update-<unique>.zip" in the temporary folder.
std::filesystem::path temporaryArchive(const std::filesystem::path& tempDir, const std::string& slug,
                                       const std::string& unique);

} // namespace torvane
