/*
 * Looks up programs by walking PATH itself, without running anything. The browser search and the
 * URL handler search both go through findOnPath, which reads PATH from the lookup passed in. A
 * missing PATH or no match gives an empty optional.
 */
#include <sys/stat.h>

#include "platform.hpp"

namespace torvane::platform {
namespace {

// The first executable file of that name in a folder of PATH; folders and relative PATH entries are
// skipped.
std::optional<std::filesystem::path> findOnPath(std::string_view name, const EnvironmentLookup& environment) {
    auto path = environment("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        std::size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            struct stat status {};
            // stat follows links, so a link to a program counts. 0111 accepts an execute bit of
            // owner, group or others.
            if (::stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
                (status.st_mode & 0111) != 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

std::optional<std::filesystem::path> findBrowser(const EnvironmentLookup& environment) {
    // The order of names outranks the order of folders: microsoft-edge in the last PATH folder
    // wins over chromium in the first.
    for (std::string_view name : {"microsoft-edge", "google-chrome", "chromium"})
        if (auto found = findOnPath(name, environment)) return found;
    return std::nullopt;
}

std::optional<ProgramCall> urlHandlerCall(const std::string& address, const EnvironmentLookup& environment) {
    auto program = findOnPath("xdg-open", environment);
    if (!program) return std::nullopt;
    return ProgramCall{*program, {address}};
}

} // namespace torvane::platform
