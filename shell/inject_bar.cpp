#include "inject_bar.hpp"

#include "ascii_case.hpp"

namespace torvane {

std::string injectBar(std::string_view page) {
    constexpr std::string_view bodyEnd = "</body>";
    std::size_t insertAt = page.size();
    for (std::size_t at = page.size() < bodyEnd.size() ? 0 : page.size() - bodyEnd.size() + 1; at-- > 0;) {
        if (startsWithNoCase(page.substr(at), bodyEnd)) {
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
