#pragma once
// The overlay configuration that "/__bar.js" hands to the overlay script.
#include <optional>
#include <string>

#include "../config.hpp"
#include "../update/newest_shell.hpp"

namespace torvane {

// The tools overlay's configuration as compact JSON text, built once at start. It also tells the page
// the shell's own version and, when a signed manifest named a newer executable, that one's version
// and address, so that the app can say a new program is out.
std::string buildBarConfig(const Config& config, const std::optional<NewestShell>& newest = std::nullopt);

} // namespace torvane
