#pragma once
// Read-only file trees the web files are served from: the built-in site tree or an installed folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "embedded_files.hpp"

namespace torvane {

class ContentSource {
  public:
    virtual ~ContentSource() = default;
    // The whole file of a cleaned relative name ("index.html", "img/a.png"); empty optional for a missing
    // file, a folder or a name the tree refuses.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
};

std::unique_ptr<ContentSource> embeddedContent(std::span<const EmbeddedFile> files);
std::unique_ptr<ContentSource> folderContent(std::filesystem::path root);

// Names a tree accepts: relative, slash-separated, no empty, "." or ".." elements, no NUL (and on
// Windows no backslash or colon).
bool isTreeName(std::string_view name);

} // namespace torvane
