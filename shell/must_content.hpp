#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "content_source.hpp"
#include "shell_paths.hpp"

namespace torvane {

// Chooses, once at start, the tree the web files are served from, and never fails (hence "must"): the
// installed update folder when the state file names one that holds "index.html" and its version is newer
// than the built-in files' (a new executable may carry newer files than an old update), otherwise the
// built-in site tree.
std::unique_ptr<ContentSource> mustContent(const ShellPaths& paths, std::span<const PackedFile> builtIn,
                                           std::int64_t builtInVersion);

} // namespace torvane
