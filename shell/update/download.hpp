#pragma once

#include "../platform/http_client.hpp"
#include "error.hpp"

#include <filesystem>
#include <string>

namespace torvane {

// Fetches the address and writes the answer body to the target file, which
// is created or emptied. Any final status but 200 fails with "status %d".
Error download(HttpClient& client, const std::string& address, const std::filesystem::path& target);

} // namespace torvane
