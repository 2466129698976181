#pragma once
// The Content-Security-Policy of a page the server hands out. The app shares its origin with the
// API, so a page may load and reach only that origin, and run no script but its own files and the
// inline scripts it was shipped with (named by their hashes).
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// The text of every inline script of the page (a <script> without src), as the browser hashes it.
std::vector<std::string_view> inline_scripts(std::string_view page);

std::string content_security_policy(std::string_view page);

} // namespace torvane
