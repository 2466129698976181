#pragma once
// Lexical cleaning of slash-separated paths, with no access to any file system.
#include <string>
#include <string_view>

namespace torvane {

// Repeated slashes become one, "." elements go, ".." removes the element before it (and is dropped at
// the root), a trailing slash goes; an empty result is ".".
std::string cleanSlashPath(std::string_view path);

// The form a request path should have: rooted, cleaned, but keeping a trailing slash. A request whose
// path differs from this is redirected to it.
std::string canonicalRequestPath(std::string_view path);

} // namespace torvane
