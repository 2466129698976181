#include "app_window.hpp"

#include "url_text.hpp"

namespace torvane {

void openInBrowser(const std::string& address, const platform::EnvironmentLookup& environment,
                   platform::ProcessStarter& starter) {
    if (!isWebAddress(address)) return;
    auto call = platform::urlHandlerCall(address, environment);
    if (!call) return;
    if (auto process = starter.start(call->program, call->arguments)) starter.collectInBackground(*process);
}

void launchAppWindow(const std::string& address, const platform::EnvironmentLookup& environment,
                     platform::ProcessStarter& starter) {
    if (auto browser = platform::findBrowser(environment)) {
        const std::vector<std::string> arguments = {
            "--app=" + address,
            "--window-size=1280,860",
            "--no-first-run",
            "--disable-features=TranslateUI",
        };
        if (auto process = starter.start(*browser, arguments)) {
            starter.collectInBackground(*process);
            return;
        }
    }
    openInBrowser(address, environment, starter);
}

} // namespace torvane
