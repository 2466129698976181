/*
 * Turns raw file bytes into ready answers, each with its type, tags, policy and optional gzip
 * form, and serves them by name through two SiteFiles kinds. Both pass their bytes through
 * site_file, so a page reads the same from either. The built-in site does that work once for the
 * whole packed tree and then answers from memory, while the folder site repeats it at each read,
 * so an edited file shows at once.
 */
#include "site_files.hpp"

#include "ascii_case.hpp"
#include "content_types.hpp"
#include "crypto.hpp"
#include "gzip_bytes.hpp"
#include "packed_bytes.hpp"
#include "page_policy.hpp"
#include "path_clean.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace torvane {
namespace {

// The built-in rows, and the manifest's own type, which the shell leaves to the system.
const ContentTypes& site_types() {
    static const ContentTypes types(
        std::map<std::string, std::string>{{".webmanifest", "application/manifest+json"}});
    return types;
}

// The text and JSON types match by prefix because a charset may follow them.
bool compresses(std::string_view type) {
    return type.starts_with("text/") || type.starts_with("application/json") ||
           type == "application/manifest+json" || type == "image/svg+xml";
}

// The coding suffix gives the gzip form a tag of its own, though both hash the same plain bytes.
std::string tag_of(std::string_view bytes, std::string_view coding = "") {
    return "\"" + sha256_hex(bytes).substr(0, 32) + std::string(coding) + "\"";
}

SiteFile site_file(std::string_view name, std::string bytes) {
    SiteFile file;
    if (name.ends_with(".html")) {
        // The mark goes in first: the policy and the tags below must describe the bytes that are
        // really sent.
        bytes = with_hosted_mark(bytes);
        file.content_security_policy = content_security_policy(bytes);
    }
    file.content_type = site_types().forExtension(extensionOf(name));
    file.etag = tag_of(bytes);
    if (compresses(file.content_type)) {
        auto gzipped = gzip_bytes(bytes);
        // A gzip form that is no smaller is dropped. The empty gzipped field then tells
        // site_answer to send the plain bytes.
        if (gzipped && gzipped->size() < bytes.size()) {
            file.gzip_etag = tag_of(bytes, "-gzip");
            file.gzipped = std::move(*gzipped);
        }
    }
    file.bytes = std::move(bytes);
    return file;
}

class BuiltInSite final : public SiteFiles {
  public:
    explicit BuiltInSite(std::map<std::string, SiteFile, std::less<>> files) : files_(std::move(files)) {}

    std::optional<SiteFile> read(std::string_view name) const override {
        auto found = files_.find(name);
        if (found == files_.end()) return std::nullopt;
        // Returns a copy, so the caller may move the body out while the map keeps its own.
        return found->second;
    }

  private:
    std::map<std::string, SiteFile, std::less<>> files_;
};

class FolderSite final : public SiteFiles {
  public:
    explicit FolderSite(std::filesystem::path root) : root_(std::move(root)) {}

    std::optional<SiteFile> read(std::string_view name) const override {
        // Tested before the name is joined to the root, so a refused name does not reach the disk.
        if (!isTreeName(name)) return std::nullopt;
        std::filesystem::path file = root_ / std::filesystem::path(std::string(name));
        std::error_code error;
        // The error_code form reports a missing or unreachable file as false instead of throwing.
        if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Only a read fault counts. An empty file sets the fail bit of the output stream, not this
        // one, and is returned with no bytes.
        if (in.bad()) return std::nullopt;
        return site_file(name, std::move(bytes).str());
    }

  private:
    std::filesystem::path root_;
};

// Where the first <head> tag ends, letters compared without case; npos when there is none.
std::size_t after_head_tag(std::string_view page) {
    constexpr std::string_view tag = "<head";
    for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) {
        if (!startsWithNoCase(page.substr(at), tag) || at + tag.size() >= page.size()) continue;
        // "<header>" is no head tag.
        if (std::string_view("> \t\n\r\f").find(page[at + tag.size()]) == std::string_view::npos) continue;
        // Searches from just past the tag name, so attributes are skipped. A 15-character doctype
        // followed by a bare head tag gives 21.
        std::size_t close = page.find('>', at + tag.size());
        return close == std::string_view::npos ? close : close + 1;
    }
    return std::string_view::npos;
}

} // namespace

std::string with_hosted_mark(std::string_view page) {
    std::size_t at = after_head_tag(page);
    // Without a head tag the mark goes at the very front of the page.
    if (at == std::string_view::npos) at = 0;
    return std::string(page.substr(0, at)).append(hosted_mark).append(page.substr(at));
}

std::unique_ptr<SiteFiles> built_in_site(std::span<const PackedFile> tree) {
    std::map<std::string, SiteFile, std::less<>> files;
    for (const PackedFile& packed : tree) {
        auto bytes = unpackBytes(packed.packed, packed.size);
        // One file that fails to unpack gives up the whole site, so callers get a complete tree or
        // null.
        if (!bytes) return nullptr;
        files.emplace(std::string(packed.name), site_file(packed.name, std::move(*bytes)));
    }
    return std::make_unique<BuiltInSite>(std::move(files));
}

// The root is not checked here; if it does not exist, each read yields nothing.
std::unique_ptr<SiteFiles> folder_site(std::filesystem::path root) {
    return std::make_unique<FolderSite>(std::move(root));
}

} // namespace torvane
