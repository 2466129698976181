/*
 * Decides which port a start listens on, or which running copy it defers to, using only the
 * functions passed in. A fixed port is tried once; a remembered one is retried before the user is
 * asked. A result with neither a server nor a running copy means the start should end.
 */
#include "listener_choice.hpp"

#include "listen_port.hpp"

namespace torvane {

std::string portTakenMessage(std::uint16_t port) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    return "البرنامج مش قادر يفتح على عنوانه (" + address +
           "): في برنامج تاني على الجهاز ماسكه.\n"
           "اقفل البرامج اللي فاتحها أو اعمل إعادة تشغيل للجهاز، وبعدين افتح البرنامج تاني.\n\n"
           "ولو محتاج تشتغل دلوقتي حالًا، ممكن البرنامج يفتح على عنوان جديد للمرة دي بس. "
           "بس خلي بالك: كل بياناتك هتفضل على العنوان القديم ومش هتظهر في العنوان الجديد، "
           "واللي هتكتبه هناك مش هيظهر لما البرنامج يرجع لعنوانه.\n\n"
           "تفتحه على عنوان جديد؟";
}

ListenerChoice chooseListener(const std::optional<std::string>& fixedPort, const ListenerServices& services) {
    if (fixedPort && !fixedPort->empty()) {
        auto port = parsePortText(*fixedPort);
        if (!port) return {};
        if (auto server = services.open(*port)) return {std::move(server), std::nullopt};
        // Port 0 names no particular port, so no copy can be looked for there.
        if (*port != 0 && services.isOwnCopy(*port)) return {nullptr, *port};
        return {};
    }
    auto remembered = services.rememberedPort();
    if (!remembered) {
        auto server = services.open(0);
        // The port is read back from the server because 0 was requested; it must be stored before
        // the server is moved out.
        if (server) services.rememberPort(server->port());
        return {std::move(server), std::nullopt};
    }
    // Five tries have four waits between them, 2.4 seconds in all plus the time the calls take.
    for (int attempt = 0; attempt < takenPortTries; ++attempt) {
        if (attempt > 0) services.sleep(takenPortWait);
        if (auto server = services.open(*remembered)) return {std::move(server), std::nullopt};
        if (services.isOwnCopy(*remembered)) return {nullptr, *remembered};
    }
    if (services.askWhenTaken(portTakenMessage(*remembered)) != platform::PortTakenChoice::NewAddress)
        return {};
    // This port is not remembered, so the next start tries the old one again.
    return {services.open(0), std::nullopt};
}

} // namespace torvane
