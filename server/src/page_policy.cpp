#include "page_policy.hpp"

#include "ascii_case.hpp"
#include "crypto.hpp"

namespace torvane {
namespace {

constexpr std::string_view tag_blanks = " \t\n\r\f";

// Where `text` starts (letters compared without case) at or after `from`; npos when nowhere.
std::size_t find_no_case(std::string_view page, std::string_view text, std::size_t from) {
    for (std::size_t at = page.find('<', from); at != std::string_view::npos; at = page.find('<', at + 1))
        if (startsWithNoCase(page.substr(at), text)) return at;
    return std::string_view::npos;
}

// A src attribute among a start tag's attributes: "src" after a blank, then "=" or a blank.
bool has_src(std::string_view attributes) {
    for (std::size_t at = 0; at + 3 <= attributes.size(); ++at) {
        if (tag_blanks.find(attributes[at]) == std::string_view::npos) continue;
        std::string_view rest = attributes.substr(at + 1);
        if (!startsWithNoCase(rest, "src")) continue;
        if (rest.size() == 3 || rest[3] == '=' || tag_blanks.find(rest[3]) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string_view> inline_scripts(std::string_view page) {
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = find_no_case(page, "<script", at)) != std::string_view::npos) {
        std::size_t name_end = at + 7;
        if (name_end < page.size() && page[name_end] != '>' &&
            tag_blanks.find(page[name_end]) == std::string_view::npos) {
            at = name_end;
            continue;
        }
        std::size_t open_end = page.find('>', name_end);
        if (open_end == std::string_view::npos) break;
        std::size_t close = find_no_case(page, "</script", open_end + 1);
        if (close == std::string_view::npos) close = page.size();
        if (!has_src(page.substr(name_end, open_end - name_end)))
            scripts.push_back(page.substr(open_end + 1, close - open_end - 1));
        at = close;
    }
    return scripts;
}

std::string content_security_policy(std::string_view page) {
    std::string scripts = "script-src 'self'";
    for (std::string_view script : inline_scripts(page))
        scripts += " 'sha256-" + sha256_base64(script) + "'";
    // Styles: the screens set style attributes. Images: the style sheet's data: icons and blob:
    // pictures made on the device.
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
           "connect-src 'self'; worker-src 'self'; manifest-src 'self'; object-src 'none'; "
           "base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

} // namespace torvane
