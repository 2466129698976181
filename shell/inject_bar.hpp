#pragma once
#include <string>
#include <string_view>

namespace torvane {

inline constexpr std::string_view overlayTag = "<script src=\"/__bar.js\"></script>";

// The page with the overlay tag inserted before its last "</body>" (any letter case), or appended.
std::string injectBar(std::string_view page);

} // namespace torvane
