#pragma once
#include <memory>
#include <span>

#include "content_source.hpp"
#include "shell_paths.hpp"

namespace torvane {

// Chooses, once at start, the tree the web files are served from, and never fails (hence "must"): the
// installed update folder when the state file names one that holds "index.html", otherwise the built-in
// site tree.
std::unique_ptr<ContentSource> mustContent(const ShellPaths& paths, std::span<const EmbeddedFile> builtIn);

} // namespace torvane
