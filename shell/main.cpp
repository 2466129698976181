// The desktop shell: serves the web app on 127.0.0.1, opens it in an app window, ends when idle.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_window.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "content_types.hpp"
#include "embedded_files.hpp"
#include "http_server.hpp"
#include "idle_loop.hpp"
#include "listen_port.hpp"
#include "must_content.hpp"
#include "overlay/bar_config.hpp"
#include "platform/platform.hpp"
#include "platform/utf8_path.hpp"
#include "router.hpp"
#include "shell_paths.hpp"
#include "state_file.hpp"
#include "update/check_update.hpp"
#include "update/update_reach.hpp"

namespace torvane {
namespace {

// The one place start-up hands over to the update task; it runs beside the server and is never waited for.
void startUpdateTask(const Config& config, const ShellPaths& paths) {
    const UpdateReach reach = updateReach(config.UpdateURL);
    UpdateSettings settings{reach.manifestAddress, config.Slug, config.Version, paths.dataDir, paths.tempDir};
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

// VELTO_PORT when set; otherwise the remembered port, or a system-chosen one for this run when that is
// taken. The first system-chosen port is remembered for the next starts.
std::unique_ptr<LocalServer> openListener(const ShellPaths& paths,
                                          const platform::EnvironmentLookup& environment) {
    if (auto fixed = environment("VELTO_PORT"); fixed && !fixed->empty()) {
        auto port = parsePortText(*fixed);
        return port ? LocalServer::open(*port) : nullptr;
    }
    auto remembered = loadRememberedPort(paths);
    if (remembered) {
        if (auto server = LocalServer::open(*remembered)) return server;
    }
    auto server = LocalServer::open(0);
    if (server && !remembered) rememberPort(paths, server->port());
    return server;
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
    const std::string barConfigJSON = buildBarConfig(*config);
    startUpdateTask(*config, paths);

    auto server = openListener(paths, environment);
    if (!server) return 0;
    // The start counts as activity from before the address is out, so whoever reads the address
    // line can rely on the idle time running from then.
    const std::unique_ptr<Clock> clock = chooseClock(environment);
    std::atomic<std::int64_t> lastActivity{clock->nowSeconds()};
    const std::string address = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    std::fputs((address + "\n").c_str(), stdout);
    std::fflush(stdout);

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
