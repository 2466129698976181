#pragma once
// Where this start serves, or which running copy it hands over to. The page's origin (and with it the
// browser storage that holds the user's records) is the port, so a start never moves to another port
// without the user's word.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_server.hpp"
#include "platform/platform.hpp"

namespace torvane {

struct ListenerChoice {
    std::unique_ptr<LocalServer> server;      // this start serves on it
    std::optional<std::uint16_t> runningCopy; // or this user's copy already serves on this port
};

// The parts of the system the choice uses, passed in so that the rules can be followed one by one.
struct ListenerServices {
    std::function<std::unique_ptr<LocalServer>(std::uint16_t port)> open;
    std::function<bool(std::uint16_t port)> isOwnCopy;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<platform::PortTakenChoice(const std::string& message)> askWhenTaken;
    std::function<std::optional<std::uint16_t>()> rememberedPort;
    std::function<void(std::uint16_t)> rememberPort;
};

// How often a taken port is tried again before the user is asked, and the wait between tries.
inline constexpr int takenPortTries = 5;
inline constexpr std::chrono::milliseconds takenPortWait{600};

// The user's message when another program holds the port, in plain Arabic.
std::string portTakenMessage(std::uint16_t port);

// VELTO_PORT, when set, is the port: its own copy there is handed over to, anything else ends the start.
// Otherwise the remembered port: a new device binds one of the system's choosing and remembers it; the
// user's copy on it is handed over to; another program on it is waited for a little, then the user
// chooses between ending and a new address for this run (the records stay with the remembered one).
ListenerChoice chooseListener(const std::optional<std::string>& fixedPort, const ListenerServices& services);

} // namespace torvane
