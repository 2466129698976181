#include "inject_bar.hpp"

namespace torvane {
namespace {

bool matchesNoCase(std::string_view text, std::string_view lowerPattern) {
    for (std::size_t index = 0; index < lowerPattern.size(); ++index) {
        char c = text[index];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPattern[index]) return false;
    }
    return true;
}

} // namespace

std::string injectBar(std::string_view page) {
    constexpr std::string_view bodyEnd = "</body>";
    std::size_t insertAt = page.size();
    for (std::size_t at = page.size() < bodyEnd.size() ? 0 : page.size() - bodyEnd.size() + 1; at-- > 0;) {
        if (matchesNoCase(page.substr(at), bodyEnd)) {
            insertAt = at;
            break;
        }
    }
    std::string out;
    out.reserve(page.size() + overlayTag.size());
    out.append(page.substr(0, insertAt));
    out.append(overlayTag);
    out.append(page.substr(insertAt));
    return out;
}

} // namespace torvane
