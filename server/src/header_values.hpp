#pragma once
// The request headers the web app's answers depend on, read as HTTP reads them.
#include <string_view>

namespace torvane {

// Whether If-None-Match names the tag: in its list, as W/"…" (compared weakly) or as "*".
bool tag_matches(std::string_view if_none_match, std::string_view etag);

// Whether Accept-Encoding takes gzip: named (or "*") without q=0.
bool accepts_gzip(std::string_view accept_encoding);

} // namespace torvane
