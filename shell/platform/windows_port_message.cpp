/*
 * Asks whether to take a new address or end when the port is taken, using an environment variable
 * if it holds an answer, else a message box.
 */
#include <windows.h>

#include <cstdio>

#include "platform.hpp"
#include "windows_text.hpp"

namespace torvane::platform {

PortTakenChoice askWhenPortTaken(const std::string& title, const std::string& message,
                                 const EnvironmentLookup& environment) {
    if (auto answer = environment("TORVANE_PORT_TAKEN_ANSWER"); answer && !answer->empty()) {
        std::fputs((message + "\n").c_str(), stderr);
        std::fflush(stderr);
        // Any other non-empty value, even "New-Address", means End.
        return *answer == "new-address" ? PortTakenChoice::NewAddress : PortTakenChoice::End;
    }
    const std::wstring text = wideText(message);
    const int pressed =
        MessageBoxW(nullptr, text.c_str(), wideText(title).c_str(),
                    MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING | MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND);
    // A box that cannot be shown returns 0, which ends just as No does.
    return pressed == IDYES ? PortTakenChoice::NewAddress : PortTakenChoice::End;
}

} // namespace torvane::platform
