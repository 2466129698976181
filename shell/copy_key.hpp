#pragma once
// The key by which a start tells the running copy of this user from any other program on its port.
// It lies in the user's own data folder, readable by the user alone; on the wire only proofs made with
// it travel, each bound to a fresh challenge and to the port of the copy that answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell_paths.hpp"

namespace torvane {

// The key, made on the first start that finds none; empty when it can be neither read nor made.
std::optional<std::string> loadCopyKey(const ShellPaths& paths);

// A challenge as a copy accepts it: 32 to 128 lower-case hexadecimal digits.
bool isCopyChallenge(std::string_view challenge);

// The copy listening on `port` answers a challenge with this proof.
std::string copyProof(std::string_view key, std::uint16_t port, std::string_view challenge);

// A new random challenge; empty when the system's generator fails.
std::string freshChallenge();

// Compares two texts in time that depends on their lengths alone.
bool sameProof(std::string_view a, std::string_view b);

} // namespace torvane
