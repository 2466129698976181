/*
 * Parses port numbers and keeps the chosen port in a file between starts. Loading goes through the
 * same strict parser, so a file holding anything but digits, even a trailing line end, counts as
 * no remembered port.
 */
#include "listen_port.hpp"

#include <string>

#include "platform/platform.hpp"

namespace torvane {

std::optional<std::uint16_t> parsePortText(std::string_view text) {
    // Five digits reach 99999 at most, so value cannot overflow before the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> loadRememberedPort(const ShellPaths& paths) {
    auto text = platform::readWholeFile(paths.portPath);
    if (!text) return std::nullopt;
    auto port = parsePortText(*text);
    // Zero parses, but it asks the system to pick a port and so cannot name a remembered one.
    if (!port || *port == 0) return std::nullopt;
    return port;
}

void rememberPort(const ShellPaths& paths, std::uint16_t port) {
    if (!platform::createFolderTree(paths.dataDir)) return;
    platform::writeWholeFile(paths.portPath, std::to_string(port), platform::FileMode::StateFile);
}

} // namespace torvane
