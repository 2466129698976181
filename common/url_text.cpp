/*
 * Decodes percent escapes, looks up query values with that decoder, and checks web addresses by
 * their text alone, with no lookup of the host.
 */
#include "url_text.hpp"

#include "ascii_case.hpp"

namespace torvane {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text, PlusSign plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c == '+' && plus == PlusSign::Space) {
            out += ' ';
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2 and fails at 0 + 2 >= 2, while
        // "%41" passes.
        if (at + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[at + 1]);
        int low = hexValue(text[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return out;
}

std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
        // A pair holding a raw ";" is skipped whole, not split there.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t equals = pair.find('=');
        auto name = percentDecode(pair.substr(0, equals), PlusSign::Space);
        // A key without "=" yields an empty value, which differs from the empty optional for a
        // missing key.
        auto value = percentDecode(
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), PlusSign::Space);
        if (!name || !value) continue;
        if (*name == key) return value;
    }
    return std::nullopt;
}

bool isWebAddress(std::string_view address) {
    for (char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return false;
    std::string_view rest;
    if (startsWithNoCase(address, "http://"))
        rest = address.substr(7);
    else if (startsWithNoCase(address, "https://"))
        rest = address.substr(8);
    else
        return false;
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User info ends at the last "@" and must not pass for the host: "me@" leaves an empty
    // authority and is refused.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
    // The position must be compared with npos as well, since npos itself is greater than 1; "[]"
    // fails because its closing bracket is at 1.
    if (authority.front() == '[')
        return authority.find(']') > 1 && authority.find(']') != std::string_view::npos;
    // Cuts off the port: ":80" leaves an empty host.
    std::string_view host = authority.substr(0, authority.rfind(':'));
    return !host.empty();
}

} // namespace torvane
