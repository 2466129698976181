#pragma once
// Compact JSON output: no spaces or line ends; text escaped so that it is also safe inside a script
// ("<", ">", "&", U+2028 and U+2029 as \u sequences) and invalid UTF-8 replaced by U+FFFD.
#include <map>
#include <string>
#include <string_view>

namespace torvane {

// The text as a quoted JSON string.
std::string jsonString(std::string_view text);
// An object of text values, keys in ascending byte order.
std::string jsonObject(const std::map<std::string, std::string>& fields);

} // namespace torvane
