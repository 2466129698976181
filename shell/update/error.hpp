#pragma once

#include <optional>
#include <string>

namespace torvane {

// Empty on success, otherwise what went wrong. The update drops every such
// text; tests read it.
using Error = std::optional<std::string>;

} // namespace torvane
