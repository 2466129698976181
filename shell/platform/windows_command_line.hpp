#pragma once
// Command lines by the rules the C runtime's and CommandLineToArgvW's parsers undo.
#include <string>
#include <string_view>
#include <vector>

namespace torvane::platform {

// The argument as is when it holds no blank or quote, else in quotes with its backslashes and quotes
// escaped so that it reaches the program unchanged.
std::wstring quotedArgument(std::wstring_view argument);
// The program followed by the UTF-8 arguments, each quoted, separated by single spaces.
std::wstring commandLineFor(const std::wstring& program, const std::vector<std::string>& arguments);

} // namespace torvane::platform
