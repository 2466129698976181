#include "check_update.hpp"

#include "../hex_text.hpp"
#include "../platform/platform.hpp"
#include "../platform/secret.hpp"
#include "../platform/sha256.hpp"
#include "download.hpp"
#include "manifest.hpp"
#include "newest_shell.hpp"
#include "signed_manifest.hpp"
#include "unzip.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
    return text;
}

void removeTree(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
}

// Deletes the temporary archive however the attempt ends.
class ArchiveRemoval {
  public:
    explicit ArchiveRemoval(fs::path path) : path_(std::move(path)) {}
    ~ArchiveRemoval() {
        std::error_code error;
        fs::remove(path_, error);
    }
    ArchiveRemoval(const ArchiveRemoval&) = delete;
    ArchiveRemoval& operator=(const ArchiveRemoval&) = delete;

  private:
    fs::path path_;
};

// Installed sites other than the new one and the one served until the next start go: each holds a
// whole copy of the web files.
void removeOlderSites(const fs::path& dataDir, std::int64_t installed, std::int64_t served) {
    std::vector<fs::path> older;
    std::error_code error;
    for (fs::directory_iterator entry(dataDir, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind("site-", 0) != 0 || name.size() == 5 || name.size() > 24) continue;
        if (name.find_first_not_of("0123456789", 5) != std::string::npos) continue;
        const std::int64_t version = std::strtoll(name.c_str() + 5, nullptr, 10);
        std::error_code ignored;
        if (version != installed && version != served && entry->is_directory(ignored) &&
            !entry->is_symlink(ignored))
            older.push_back(entry->path());
    }
    for (const auto& folder : older)
        removeTree(folder);
}

// Archives of attempts cut short (a killed shell), and the fixed name older shells used: regular
// files only, so a planted link or folder is left alone and never followed.
void removeStaleArchives(const fs::path& tempDir, const std::string& slug) {
    const std::string prefix = slug + "-update";
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator entry(tempDir, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + 4 &&
            name.compare(name.size() - 4, 4, ".zip") == 0)
            stale.push_back(entry->path());
    }
    for (const auto& file : stale)
        platform::removeStaleFile(file);
}

void attemptUpdate(const UpdateSettings& settings, const UpdateServices& services) {
    services.sleep(updateDelay);
    if (settings.updateUrl.empty()) return;

    HttpClient& client = services.client;
    const HttpResult answer = client.get(settings.updateUrl);
    // Any answer counts, whatever its status, as long as it holds a manifest.
    if (answer.error) return;
    const auto manifest = decodeManifest(answer.body);
    if (!manifest || manifest->zip.empty()) return;

    const ShellState installed = services.loadState();
    const std::int64_t current = std::max(settings.builtInVersion, installed.Version);
    const auto known = loadNewestShell(settings.dataDir);
    const bool newerShell = manifest->shellVersion > settings.builtInVersion &&
                            (!known || manifest->shellVersion > known->version);
    if (manifest->version <= current && !newerShell) return;
    // Only what the publisher signed: a download host, or a name on the way to it, could offer
    // anything else. Asked only when there is something new, so most starts cost one request.
    const HttpResult signature = client.get(settings.updateUrl + ".sig");
    if (signature.error || signature.status != 200) return;
    if (!manifestSigned(answer.body, signature.body, settings.updateKeys)) return;
    if (newerShell) saveNewestShell(settings.dataDir, {manifest->shellVersion, manifest->shellUrl});
    if (manifest->version <= current) return;

    // A name of its own each time: anything at a fixed name in a shared temporary folder (a link
    // planted by another user, a file another account owns) would block every update for good.
    removeStaleArchives(settings.tempDir, settings.slug);
    const auto unique = platform::randomBytes(8);
    if (!unique) return;
    const fs::path archive = temporaryArchive(settings.tempDir, settings.slug, hexText(*unique));
    if (download(client, manifest->zip, archive)) return;
    const ArchiveRemoval removal(archive);

    if (manifest->sha256.empty()) return;
    if (sha256File(archive) != lowerCase(manifest->sha256)) return;

    std::error_code error;
    const fs::path folder = fs::absolute(installFolder(settings.dataDir, manifest->version), error);
    if (error) return;
    removeTree(folder);
    if (unzip(archive, folder)) {
        removeTree(folder);
        return;
    }
    if (!fs::is_regular_file(folder / "index.html", error)) {
        removeTree(folder);
        return;
    }
    const std::u8string folderText = folder.u8string();
    services.saveState({manifest->version, std::string(folderText.begin(), folderText.end())});
    removeOlderSites(settings.dataDir, manifest->version, installed.Version);
}

} // namespace

fs::path installFolder(const fs::path& dataDir, std::int64_t version) {
    return dataDir / ("site-" + std::to_string(version));
}

fs::path temporaryArchive(const fs::path& tempDir, const std::string& slug, const std::string& unique) {
    return tempDir / (slug + "-update-" + unique + ".zip");
}

void checkUpdate(const UpdateSettings& settings, const UpdateServices& services) {
    // The attempt runs on a thread of its own; nothing it meets may end the shell.
    try {
        attemptUpdate(settings, services);
    } catch (...) {
    }
}

} // namespace torvane
