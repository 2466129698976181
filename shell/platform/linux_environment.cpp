#include <csignal>
#include <cstdlib>

#include "platform.hpp"

namespace torvane::platform {

EnvironmentLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (RLIMIT_FSIZE) reached by the update: the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace torvane::platform
