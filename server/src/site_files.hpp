#pragma once
// The web app's files as the server hands them out: the built-in shipped site or a folder, each with
// its content type and a tag of its bytes, so that a phone fetches again only what changed.
#include "embedded_files.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace torvane {

struct SiteFile {
    std::string bytes;
    std::string content_type;
    // A strong entity tag, quotes included.
    std::string etag;
    // Pages only (page_policy.hpp); empty for every other file.
    std::string content_security_policy;
    // The same bytes in gzip's format, with a tag of their own, for text that shrinks; empty else.
    std::string gzipped;
    std::string gzip_etag;
};

class SiteFiles {
  public:
    virtual ~SiteFiles() = default;
    // The file of a cleaned relative name ("index.html"); none for a missing file, a folder or a name
    // that is no tree name.
    virtual std::optional<SiteFile> read(std::string_view name) const = 0;
};

// The built-in tree, unpacked and tagged once at start; none when a block does not unpack.
std::unique_ptr<SiteFiles> built_in_site(std::span<const PackedFile> tree);
// A folder read at every request, so that a changed file is served at once.
std::unique_ptr<SiteFiles> folder_site(std::filesystem::path root);

// Pages (".html") carry this mark in their head: the copy a server hands out knows it is hosted and
// that its sync server is the one it came from, at "api/v2" beside the page.
inline constexpr std::string_view hosted_mark = R"(<meta name="torvane-hosted" content="api/v2">)";
// The page with the mark placed right after its <head> tag (before any script of the head runs),
// or at its very start when it has none.
std::string with_hosted_mark(std::string_view page);

} // namespace torvane
