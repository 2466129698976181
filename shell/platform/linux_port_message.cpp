/*
 * Prints the message to standard error and takes the choice from the environment, without waiting
 * for input. Only the exact text "new-address" gives a new address; a missing or different answer
 * ends.
 */
#include <cstdio>
#include <string>

#include "platform.hpp"

namespace torvane::platform {

PortTakenChoice askWhenPortTaken(const std::string& title, const std::string& message,
                                 const EnvironmentLookup& environment) {
    (void)title;
    auto answer = environment("TORVANE_PORT_TAKEN_ANSWER");
    std::string text = message + "\n";
    // No window here to answer in: the environment answers.
    if (!answer) text += "(TORVANE_PORT_TAKEN_ANSWER=new-address يفتحه على عنوان جديد)\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    return answer && *answer == "new-address" ? PortTakenChoice::NewAddress : PortTakenChoice::End;
}

} // namespace torvane::platform
