#pragma once
// Read-only byte blocks compiled into the executable.
#include <cstddef>
#include <span>
#include <string_view>

namespace torvane {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// A file kept compressed in zlib's format; `size` is its size once unpacked.
struct PackedFile {
    std::string_view name;
    std::string_view packed;
    std::size_t size = 0;
};

// Every file of the web app, named by its path relative to the site folder ("index.html", "icons/a.png").
std::span<const PackedFile> embeddedSiteTree();
// Single blocks, as they are: "config.json", "bar.js", "qr.png".
std::span<const EmbeddedFile> embeddedBlobs();

inline std::string_view embeddedBlob(std::string_view name) {
    for (const EmbeddedFile& file : embeddedBlobs())
        if (file.name == name) return file.bytes;
    return {};
}

} // namespace torvane
