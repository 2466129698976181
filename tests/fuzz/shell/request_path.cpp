// Request paths as the shell meets them, against a folder of web files with secrets beside it: the
// server's redirect of non-canonical paths, percent-decoding, then the router. No input may be
// answered with a file outside the folder, and cleaning settles a path in one step.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "../fuzz_support.hpp"
#include "content_source.hpp"
#include "content_types.hpp"
#include "http_server.hpp"
#include "path_clean.hpp"
#include "router.hpp"
#include "url_text.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using fuzzing::require;

constexpr std::string_view secretMark = "SECRET-";

class FixedClock final : public Clock {
  public:
    std::int64_t nowSeconds() const override { return 1000; }
    void sleepFor(std::chrono::seconds) const override {}
};

// The web files in a folder with secrets beside it (fuzz_support.hpp).
struct Served {
    fuzzing::WorkFolder folderOfWork{"path"};
    fs::path root = fuzzing::siteWithSecretsBeside(folderOfWork.path);
    std::unique_ptr<ContentSource> folder = folderContent(root);
    ContentTypes types{{}};
    FixedClock clock;
    std::atomic<std::int64_t> lastActivity{0};
    std::string opened;
    std::unique_ptr<RouterContext> context;

    Served() {
        context = std::make_unique<RouterContext>(
            RouterContext{*folder,
                          types,
                          "bar",
                          "qr",
                          clock,
                          lastActivity,
                          [this](std::string address) { opened = std::move(address); },
                          {}});
    }
};

Served& served() {
    static Served instance;
    return instance;
}

void checkAnswer(const HttpAnswer& answer) {
    require(bytesOf(answer.body).find(secretMark) == std::string_view::npos,
            "no answer carries a file from outside the served folder");
    require(answer.status == 200 || answer.status == 204 || answer.status == 403 || answer.status == 404,
            "the router answers 200, 204, 403 or 404");
}

bool hasDotElement(std::string_view cleaned) {
    std::size_t at = 0;
    while (at <= cleaned.size()) {
        std::size_t end = cleaned.find('/', at);
        if (end == std::string_view::npos) end = cleaned.size();
        std::string_view element = cleaned.substr(at, end - at);
        if (element == "." || element == "..") return true;
        at = end + 1;
    }
    return false;
}

void checkCleaning(std::string_view path) {
    const std::string cleaned = cleanSlashPath(path);
    require(cleanSlashPath(cleaned) == cleaned, "cleaning a cleaned path changes nothing");
    const std::string canonical = canonicalRequestPath(path);
    require(canonicalRequestPath(canonical) == canonical, "a canonical path is its own canonical form");
    require(canonical.front() == '/' && canonical.find("//") == std::string::npos &&
                !hasDotElement(canonical),
            "a canonical path is rooted, without empty, \".\" or \"..\" elements");
    const std::string name = staticFileName(canonical);
    require(name.find('\0') != std::string::npos || isTreeName(name),
            "every canonical request path without a NUL names a file inside the tree");
}

} // namespace
} // namespace torvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    Served& site = served();
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const std::size_t question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string_view rawQuery = question == std::string_view::npos ? "" : target.substr(question + 1);

    checkCleaning(rawPath);
    // What the server does: redirect a path that is not canonical, else decode and route it.
    if (auto redirect = canonicalRedirect(rawPath, rawQuery)) {
        const std::string_view location = redirect->location;
        fuzzing::require(!canonicalRedirect(location.substr(0, location.find('?')), "").has_value(),
                         "one redirect reaches the canonical path");
    } else if (auto path = percentDecode(rawPath, PlusSign::Literal)) {
        site.opened.clear();
        checkAnswer(handle(*site.context, *path, rawQuery, RequestFrom::OwnPage));
        if (!site.opened.empty())
            fuzzing::require(*path == "/__open", "only /__open opens an address outside");
    }
    // Percent-encoding lets any bytes through the server's test, so the router meets them all.
    site.opened.clear();
    checkAnswer(handle(*site.context, rawPath, rawQuery, RequestFrom::Elsewhere));
    fuzzing::require(site.opened.empty(), "a request from elsewhere opens nothing");
    return 0;
}
