/*
 * Answers yes or no from a list header by cutting elements off its front until one decides or the
 * list is empty. The pieces are views into the caller's text, so nothing is copied. An empty
 * header gives false.
 */
#include "header_values.hpp"

#include "ascii_case.hpp"

namespace torvane {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The next comma-separated element of a list header, trimmed; the list loses it.
std::string_view next_element(std::string_view& list, char separator = ',') {
    std::size_t end = list.find(separator);
    std::string_view element = trimmed(list.substr(0, end));
    // Without a separator the element is the whole rest and the list becomes empty, which ends the
    // caller's loop.
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    return element;
}

// "q=0", "q=0.0", "q=0.000": the coding is refused.
bool refuses(std::string_view parameters) {
    while (!parameters.empty()) {
        std::string_view parameter = next_element(parameters, ';');
        if (!startsWithNoCase(parameter, "q=")) continue;
        std::string_view value = trimmed(parameter.substr(2));
        if (value.empty() || value.front() != '0') return false;
        // Only zeros and dots may follow the first 0: "0.000" refuses, while "0.5" stops at the 5
        // and does not.
        return value.find_first_not_of("0.", 1) == std::string_view::npos;
    }
    return false;
}

} // namespace

bool tag_matches(std::string_view if_none_match, std::string_view etag) {
    while (!if_none_match.empty()) {
        std::string_view tag = next_element(if_none_match);
        if (tag == "*") return true;
        // Only the list's tag loses its weak mark; etag is compared as given, quotes included.
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

bool accepts_gzip(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        std::string_view coding = next_element(accept_encoding);
        std::size_t semicolon = coding.find(';');
        std::string_view name = trimmed(coding.substr(0, semicolon));
        if (!equalsNoCase(name, "gzip") && name != "*") continue;
        // For "br, gzip;q=0.5", br is skipped and gzip accepted, since its q is not zero; without
        // parameters nothing can refuse it.
        return semicolon == std::string_view::npos || !refuses(coding.substr(semicolon + 1));
    }
    return false;
}

} // namespace torvane
