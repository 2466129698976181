#pragma once
// Opening the app window in a browser, and addresses outside it with the system's URL handler.
#include <string>

#include "platform/platform.hpp"

namespace torvane {

// Starts the browser in app mode on the address and collects its end in the background; when no browser
// is found or it does not start, the address goes to the URL handler instead.
void launchAppWindow(const std::string& address, const platform::EnvironmentLookup& environment,
                     platform::ProcessStarter& starter);

// Hands an absolute http: or https: address to the system's URL handler; anything else is ignored, since
// any page the user visits can ask for this.
void openInBrowser(const std::string& address, const platform::EnvironmentLookup& environment,
                   platform::ProcessStarter& starter);

} // namespace torvane
