// The desktop shell: serves the web app on 127.0.0.1, opens it in an app window, ends when idle.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_window.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "content_types.hpp"
#include "copy_key.hpp"
#include "embedded_files.hpp"
#include "http_server.hpp"
#include "idle_loop.hpp"
#include "listen_port.hpp"
#include "listener_choice.hpp"
#include "must_content.hpp"
#include "overlay/bar_config.hpp"
#include "platform/platform.hpp"
#include "platform/utf8_path.hpp"
#include "router.hpp"
#include "running_copy.hpp"
#include "shell_paths.hpp"
#include "state_file.hpp"
#include "update/check_update.hpp"
#include "update/newest_shell.hpp"
#include "update/signed_manifest.hpp"
#include "update/update_reach.hpp"
#include "update_keys_text.hpp"

namespace torvane {
namespace {

// The one place start-up hands over to the update task; it runs beside the server and is never waited for.
void startUpdateTask(const Config& config, const ShellPaths& paths) {
    const UpdateReach reach = updateReach(config.UpdateURL);
    UpdateSettings settings{reach.manifestAddress, config.Slug,   config.Version,
                            paths.dataDir,         paths.tempDir, readUpdateKeys(update_keys_text)};
    for (auto& key : readUpdateKeys(reach.testKey))
        settings.updateKeys.push_back(std::move(key));
    std::thread([settings, paths, reach] {
        auto client = makeHttpClient(reach.requestLimit);
        UpdateServices services{
            *client,
            [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
            [&paths] { return loadState(paths); },
            [&paths](const ShellState& state) { saveState(paths, state); },
        };
        checkUpdate(settings, services);
    }).detach();
}

// The listener of this start, or the running copy of this user to hand over to (listener_choice.hpp).
ListenerChoice openListener(const Config& config, const ShellPaths& paths,
                            const platform::EnvironmentLookup& environment) {
    const ListenerServices services{
        [](std::uint16_t port) { return LocalServer::open(port); },
        [&paths](std::uint16_t port) {
            // Read again at every try: a copy starting at the same moment may be writing it.
            auto key = loadCopyKey(paths);
            return key && isOwnCopyAt(port, *key, std::chrono::milliseconds(1500));
        },
        [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
        [&config, &environment](const std::string& message) {
            return platform::askWhenPortTaken(config.Title, message, environment);
        },
        [&paths] { return loadRememberedPort(paths); },
        [&paths](std::uint16_t port) { rememberPort(paths, port); },
    };
    return chooseListener(environment("VELTO_PORT"), services);
}

std::string addressOf(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void printAddress(const std::string& address) {
    std::fputs((address + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Tests of the real binary move the idle clock through this file instead of waiting twenty minutes.
std::unique_ptr<Clock> chooseClock(const platform::EnvironmentLookup& environment) {
    if (auto offsetFile = environment("TORVANE_TEST_CLOCK_FILE"); offsetFile && !offsetFile->empty()) {
        if (auto file = platform::pathFromUtf8(*offsetFile)) return shiftedTestClock(*file);
    }
    return systemClock();
}

int runShell() {
    platform::prepareProcess();
    auto config = parseConfig(embeddedBlob("config.json"));
    if (!config) return 0;
    const platform::EnvironmentLookup environment = platform::processEnvironment();
    const ShellPaths paths = resolveShellPaths(platform::userConfigFolder(environment),
                                               platform::temporaryFolder(environment), config->Slug);
    const std::unique_ptr<ContentSource> contentFS = mustContent(paths, embeddedSiteTree(), config->Version);
    const std::string barConfigJSON = buildBarConfig(*config, loadNewestShell(paths.dataDir));
    startUpdateTask(*config, paths);

    // Made before serving, so that a later start can check this copy's proofs from the start.
    const std::optional<std::string> copyKey = loadCopyKey(paths);
    ListenerChoice listener = openListener(*config, paths, environment);
    if (listener.runningCopy) {
        // A second start: the running copy serves the user's records; a window on it is all that is needed.
        const std::string address = addressOf(*listener.runningCopy);
        printAddress(address);
        launchAppWindow(address, environment, platform::systemProcessStarter());
        return 0;
    }
    if (!listener.server) return 0;
    std::unique_ptr<LocalServer> server = std::move(listener.server);
    // The start counts as activity from before the address is out, so whoever reads the address
    // line can rely on the idle time running from then.
    const std::unique_ptr<Clock> clock = chooseClock(environment);
    std::atomic<std::int64_t> lastActivity{clock->nowSeconds()};
    const std::uint16_t port = server->port();
    const std::string address = addressOf(port);
    printAddress(address);

    const ContentTypes contentTypes(platform::systemContentTypes());
    const RouterContext context{
        *contentFS,
        contentTypes,
        barScriptAnswer(barConfigJSON, embeddedBlob("bar.js")),
        embeddedBlob("qr.png"),
        *clock,
        lastActivity,
        [&environment](std::string target) {
            std::thread([&environment, target = std::move(target)] {
                openInBrowser(target, environment, platform::systemProcessStarter());
            }).detach();
        },
        [&copyKey, port](std::string_view challenge) -> std::optional<std::string> {
            if (!copyKey) return std::nullopt;
            return copyProof(*copyKey, port, challenge);
        },
    };
    server->serveInBackground(context);
    launchAppWindow(address, environment, platform::systemProcessStarter());
    runIdleLoop(*clock, lastActivity);
    // Serving threads still use everything above: end here, before any of it is torn down.
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace
} // namespace torvane

int main() {
    int status = torvane::runShell();
    // The update task may still be running; its end is of no interest.
    std::fflush(stdout);
    std::_Exit(status);
}
