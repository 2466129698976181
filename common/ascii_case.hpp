#pragma once
// Letter-case-blind comparison of protocol text (schemes, tag names), folding ASCII letters only.
#include <string_view>

namespace torvane {

// True when `text` begins with `prefix`, comparing A-Z and a-z as the same letters.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool equalsNoCase(std::string_view text, std::string_view other);

} // namespace torvane
