/*
 * Loads the system's MIME table from /etc/mime.types; an unreadable file gives an empty map.
 */
#include "content_types.hpp"
#include "platform.hpp"

namespace torvane::platform {

std::map<std::string, std::string> systemContentTypes() {
    auto text = readWholeFile("/etc/mime.types");
    if (!text) return {};
    return parseMimeTypesTable(*text);
}

} // namespace torvane::platform
