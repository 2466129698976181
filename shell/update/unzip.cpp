#include "unzip.hpp"

#include "../platform/platform.hpp"
#include "zip_reader.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

namespace torvane {
namespace {

namespace fs = std::filesystem;

fs::path withoutTrailingSeparator(fs::path path) {
    if (path.has_relative_path() && !path.has_filename()) return path.parent_path();
    return path;
}

bool startsWithDriveLetter(std::string_view name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

} // namespace

std::optional<fs::path> entryDestination(const fs::path& root, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string relative(name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (!relative.empty() && relative.front() == '/') return std::nullopt;
    if (startsWithDriveLetter(relative)) return std::nullopt;

    const fs::path cleanRoot = withoutTrailingSeparator(root.lexically_normal());
    fs::path destination;
    try {
        // Entry names are UTF-8; the path must not read them in a local code page. A name that
        // does not convert is skipped like any other name that cannot be placed.
        const fs::path name8(std::u8string(relative.begin(), relative.end()));
        destination = withoutTrailingSeparator((cleanRoot / name8).lexically_normal());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto& rootText = cleanRoot.native();
    const auto& destinationText = destination.native();
    if (destinationText == rootText) return destination;
    // The separator matters: "site-2" must not admit "site-20" or "site-2-old".
    if (destinationText.size() > rootText.size() &&
        destinationText.compare(0, rootText.size(), rootText) == 0 &&
        destinationText[rootText.size()] == fs::path::preferred_separator)
        return destination;
    return std::nullopt;
}

Error unzip(const fs::path& archivePath, const fs::path& targetFolder, std::uint64_t limitBytes) {
    ZipArchive archive;
    if (auto error = archive.open(archivePath)) return error;
    std::error_code code;
    const fs::path root = fs::absolute(targetFolder, code);
    if (code) return "unzip: " + code.message();

    WriteBudget budget{limitBytes};
    for (const ZipEntry& entry : archive.entries()) {
        const auto destination = entryDestination(root, entry.name);
        if (!destination) continue;
        if (entry.isFolder()) {
            platform::createFolderTree(*destination);
            continue;
        }
        platform::createFolderTree(destination->parent_path());
        const auto start = archive.openEntry(entry);
        if (start.error) return start.error;
        // A link entry lands here too and becomes a plain file holding its target text.
        std::ofstream out(*destination, std::ios::binary | std::ios::trunc);
        if (!out) return "unzip: cannot create an unpacked file";
        auto copyError = archive.copyEntry(entry, start.dataOffset, out, budget);
        out.close();
        if (copyError) return copyError;
        if (!out) return "unzip: cannot write an unpacked file";
    }
    return std::nullopt;
}

} // namespace torvane
