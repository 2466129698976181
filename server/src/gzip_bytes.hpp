#pragma once
// Compressing a file once for callers that accept gzip: the web app's scripts and style sheet come
// to a phone at about a fifth of their size.
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The bytes in gzip's format at the best level, with no name or time in its header (the same bytes
// give the same result); none when zlib fails.
std::optional<std::string> gzip_bytes(std::string_view bytes);

} // namespace torvane
