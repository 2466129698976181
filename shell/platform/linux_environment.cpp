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
}

} // namespace torvane::platform
