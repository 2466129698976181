#pragma once
// Read-only file trees the web files are served from: the built-in site tree or an installed folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "embedded_files.hpp"
#include "path_clean.hpp"

namespace torvane {

// A file's bytes: read into memory, or borrowed from a block that lives as long as the content source
// (the built-in files, unpacked once on first use, which need no copy per request).
using FileBytes = std::variant<std::string, std::string_view>;

inline std::string_view bytesOf(const FileBytes& bytes) {
    if (const auto* owned = std::get_if<std::string>(&bytes)) return *owned;
    return std::get<std::string_view>(bytes);
}

class ContentSource {
  public:
    virtual ~ContentSource() = default;
    // The whole file of a cleaned relative name ("index.html", "img/a.png"); empty optional for a missing
    // file, a folder or a name the tree refuses.
    virtual std::optional<FileBytes> read(std::string_view name) const = 0;
};

// The built-in tree: each file is unpacked on its first read and kept; one that does not unpack to its
// stated size counts as missing.
std::unique_ptr<ContentSource> embeddedContent(std::span<const PackedFile> files);
std::unique_ptr<ContentSource> folderContent(std::filesystem::path root);

} // namespace torvane
