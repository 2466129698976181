#pragma once
// Which port to listen on: the one VELTO_PORT names, else the one the first start bound, so that the
// page keeps its origin (and with it the browser storage that holds the user's records).
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell_paths.hpp"

namespace torvane {

// A decimal port number 0..65535; empty for anything else.
std::optional<std::uint16_t> parsePortText(std::string_view text);

std::optional<std::uint16_t> loadRememberedPort(const ShellPaths& paths);
void rememberPort(const ShellPaths& paths, std::uint16_t port);

} // namespace torvane
