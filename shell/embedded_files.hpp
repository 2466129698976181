#pragma once
// Read-only byte blocks compiled into the executable.
#include <span>
#include <string_view>

namespace torvane {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// Every file of the web app, named by its path relative to the site folder ("index.html", "icons/a.png").
std::span<const EmbeddedFile> embeddedSiteTree();
// Single blocks: "config.json", "bar.js", "qr.png".
std::span<const EmbeddedFile> embeddedBlobs();

inline std::string_view embeddedBlob(std::string_view name) {
    for (const EmbeddedFile& file : embeddedBlobs())
        if (file.name == name) return file.bytes;
    return {};
}

} // namespace torvane
