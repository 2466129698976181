/*
 * Turns one HTTP GET into a file; a request error or a status other than 200 returns before the
 * target is touched, so an older file there survives.
 */
#include "download.hpp"

#include "../platform/platform.hpp"

namespace torvane {

Error download(HttpClient& client, const std::string& address, const std::filesystem::path& target) {
    HttpResult answer = client.get(address);
    if (answer.error) return answer.error;
    if (answer.status != 200) return "status " + std::to_string(answer.status);
    platform::removeStaleFile(target);
    if (!platform::writeNewFile(target, answer.body, platform::FileMode::Downloaded))
        return "cannot write the downloaded file";
    return std::nullopt;
}

} // namespace torvane
