/*
 * Works on path text alone, element by element. cleanSlashPath does the reduction;
 * canonicalRequestPath and staticFileName adjust its result for redirects and for file names,
 * while isTreeName checks a name without changing it.
 */
#include "path_clean.hpp"

namespace torvane {

std::string cleanSlashPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::string out;
    if (rooted) out = "/";
    // Where ".." may no longer remove anything: after the root, or after leading ".." of a relative path.
    std::size_t floor = out.size();
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] == '/') {
            ++at;
            continue;
        }
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(at, end - at);
        at = end;
        if (element == ".") continue;
        if (element == "..") {
            // Relative "../a/../..": the first ".." sets floor to 2, "a" gives "../a", the next
            // ".." cuts back to 2, and the last, with nothing left above floor, is appended to
            // give "../..".
            if (out.size() > floor) {
                std::size_t cut = out.rfind('/');
                // For "/a" the last slash is at 0, below floor 1; cutting there would lose the
                // root slash.
                if (cut == std::string::npos || cut < floor) cut = floor;
                out.resize(cut);
                continue;
            }
            if (!rooted) {
                if (!out.empty()) out += '/';
                out += "..";
                floor = out.size();
            }
            continue;
        }
        // Text of size 1 is either the root slash, which needs no second one, or a one-letter
        // element such as "a", which does.
        if (out.size() > 1 || (out.size() == 1 && !rooted)) out += '/';
        out += element;
    }
    if (out.empty()) return ".";
    return out;
}

std::string canonicalRequestPath(std::string_view path) {
    if (path.empty()) return "/";
    std::string rooted;
    if (path.front() != '/') rooted = '/';
    rooted.append(path);
    std::string cleaned = cleanSlashPath(rooted);
    if (rooted.back() == '/' && cleaned != "/") cleaned += '/';
    return cleaned;
}

std::string staticFileName(std::string_view path) {
    std::string name = cleanSlashPath(path);
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty() || name == ".") return "index.html";
    return name;
}

bool isTreeName(std::string_view name) {
#ifdef _WIN32
    // Drive letters, alternate streams and the other separator would reach outside the folder.
    constexpr std::string_view refused("\\\0:", 3);
#else
    // The length is passed because the NUL would otherwise end the literal.
    constexpr std::string_view refused("\0", 1);
#endif
    if (name.empty() || name.find_first_of(refused) != std::string_view::npos) return false;
    while (true) {
        std::size_t slash = name.find('/');
        std::string_view element = name.substr(0, slash);
        if (element.empty() || element == "." || element == "..") return false;
        if (slash == std::string_view::npos) return true;
        name.remove_prefix(slash + 1);
    }
}

} // namespace torvane
