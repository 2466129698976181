#include "site_answer.hpp"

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

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// If-None-Match compares weakly: a tag given as W/"…" matches the same strong tag.
bool tag_matches(std::string_view if_none_match, std::string_view etag) {
    while (!if_none_match.empty()) {
        std::size_t comma = if_none_match.find(',');
        std::string_view tag = trimmed(if_none_match.substr(0, comma));
        if_none_match.remove_prefix(comma == std::string_view::npos ? if_none_match.size() : comma + 1);
        if (tag == "*") return true;
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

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

SiteAnswer site_answer(const SiteFiles& site, std::string_view target, std::string_view if_none_match) {
    std::size_t question = target.find('?');
    std::string_view raw_path = target.substr(0, question);
    std::string_view raw_query = question == std::string_view::npos ? "" : target.substr(question + 1);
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
    if (tag_matches(if_none_match, file->etag))
        return {304, {{"Cache-Control", std::string(revalidate)}, {"ETag", file->etag}}, {}};
    SiteAnswer answer{200,
                      {{"Content-Type", file->content_type},
                       {"Cache-Control", std::string(revalidate)},
                       {"ETag", file->etag},
                       {"X-Content-Type-Options", "nosniff"},
                       // Addresses the app opens (WhatsApp, a join address) learn nothing of it.
                       {"Referrer-Policy", "no-referrer"}},
                      std::move(file->bytes)};
    if (!file->content_security_policy.empty())
        answer.headers.emplace_back("Content-Security-Policy", std::move(file->content_security_policy));
    return answer;
}

} // namespace torvane
