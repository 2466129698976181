#pragma once
#include <memory>
#include <span>

#include "content_source.hpp"
#include "shell_paths.hpp"

namespace torvane {

// The installed update folder when the state names one that holds "index.html", else the built-in tree.
std::unique_ptr<ContentSource> mustContent(const ShellPaths& paths, std::span<const EmbeddedFile> builtIn);

} // namespace torvane
