#include "site_answer.hpp"

#include "header_values.hpp"
#include "path_clean.hpp"
#include "url_text.hpp"

namespace torvane {
namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::string_view not_found_page = "<!doctype html><meta charset=utf-8><h1>Not found</h1>";

// Every file is checked again at each use and answered 304 while its tag holds. The names carry no
// version, so a file kept without asking (an older build's app.js beside a newer page) would mix
// two versions; the page and the offline worker must be seen at once when they change.
constexpr std::string_view revalidate = "no-cache";

SiteAnswer plain_answer(int status, std::string_view type, std::string body) {
    return {status,
            {{"Content-Type", std::string(type)}, {"Cache-Control", std::string(revalidate)}},
            std::move(body)};
}

} // namespace

bool is_site_path(std::string_view path) {
    if (path == "/api" || path.starts_with("/api/")) return false;
    return path != "/health" && path != "/metrics";
}

SiteAnswer site_answer(const SiteFiles& site, const SiteRequest& request) {
    std::size_t question = request.target.find('?');
    std::string_view raw_path = request.target.substr(0, question);
    std::string_view raw_query =
        question == std::string_view::npos ? "" : request.target.substr(question + 1);
    // As in the shell: a path that is not in its cleaned form is sent to that form.
    std::string canonical = canonicalRequestPath(raw_path);
    if (canonical != raw_path) {
        if (!raw_query.empty()) canonical += "?" + std::string(raw_query);
        SiteAnswer moved = plain_answer(301, html_type, "Moved Permanently.\n");
        moved.headers.emplace_back("Location", std::move(canonical));
        return moved;
    }
    auto path = percentDecode(raw_path, PlusSign::Literal);
    if (!path) return plain_answer(400, "text/plain; charset=utf-8", "400 Bad Request\n");
    std::string name = staticFileName(*path);
    std::optional<SiteFile> file = site.read(name);
    // The app's screen paths have no dot anywhere; they all load the page.
    if (!file && name.find('.') == std::string::npos) {
        name = "index.html";
        file = site.read(name);
    }
    if (!file) return plain_answer(404, html_type, std::string(not_found_page));

    const bool compressible = !file->gzipped.empty();
    const bool gzip = compressible && accepts_gzip(request.accept_encoding);
    std::string etag = gzip ? file->gzip_etag : file->etag;
    SiteAnswer answer{200, {{"Cache-Control", std::string(revalidate)}, {"ETag", etag}}, {}};
    // A cache keeps the two forms of a file apart.
    if (compressible) answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (tag_matches(request.if_none_match, etag)) {
        answer.status = 304;
        return answer;
    }
    answer.headers.emplace_back("Content-Type", file->content_type);
    if (gzip) answer.headers.emplace_back("Content-Encoding", "gzip");
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Addresses the app opens (WhatsApp, a join address) learn nothing of it.
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    if (!file->content_security_policy.empty())
        answer.headers.emplace_back("Content-Security-Policy", std::move(file->content_security_policy));
    answer.body = gzip ? std::move(file->gzipped) : std::move(file->bytes);
    return answer;
}

} // namespace torvane
