#pragma once
// UTF-8 inside the shell, UTF-16 at every Windows call: user names and folders may hold Arabic letters.
#include <filesystem>
#include <string>
#include <string_view>

namespace torvane::platform {

// Invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

} // namespace torvane::platform
