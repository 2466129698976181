#pragma once

#include "../platform/http_client.hpp"
#include "error.hpp"

#include <filesystem>
#include <string>

namespace torvane {

// Fetches the address and writes the answer body to the target file. The file
// lies in a folder others can write to, so it is created new: a regular file
// left at its name is removed first, and a link or anything else planted there
// fails the download. Any final status but 200 fails with "status %d".
Error download(HttpClient& client, const std::string& address, const std::filesystem::path& target);

} // namespace torvane
