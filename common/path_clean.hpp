#pragma once
// Lexical cleaning of slash-separated paths, with no access to any file system: the one way the shell
// and the sync server turn a request path into the name of a served file.
#include <string>
#include <string_view>

namespace torvane {

// Repeated slashes become one, "." elements go, ".." removes the element before it (and is dropped at
// the root), a trailing slash goes; an empty result is ".".
std::string cleanSlashPath(std::string_view path);

// The form a request path should have: rooted, cleaned, but keeping a trailing slash. A request whose
// path differs from this is redirected to it.
std::string canonicalRequestPath(std::string_view path);

// The file name that a decoded request path names: cleaned, without its leading "/", "index.html" for
// the root.
std::string staticFileName(std::string_view path);

// Names a tree accepts: relative, slash-separated, no empty, "." or ".." elements, no NUL (and on
// Windows no backslash or colon).
bool isTreeName(std::string_view name);

} // namespace torvane
