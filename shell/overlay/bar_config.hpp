#pragma once
// The overlay configuration that "/__bar.js" hands to the overlay script.
#include <string>

#include "../config.hpp"

namespace torvane {

// The tools overlay's configuration as compact JSON text, built once at start.
std::string buildBarConfig(const Config& config);

} // namespace torvane
