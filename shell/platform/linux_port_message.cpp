#include <cstdio>

#include "platform.hpp"

namespace torvane::platform {

PortTakenChoice askWhenPortTaken(const std::string& title, const std::string& message,
                                 const EnvironmentLookup& environment) {
    (void)title;
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    auto answer = environment("TORVANE_PORT_TAKEN_ANSWER");
    return answer && *answer == "new-address" ? PortTakenChoice::NewAddress : PortTakenChoice::End;
}

} // namespace torvane::platform
