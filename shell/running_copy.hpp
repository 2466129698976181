#pragma once
// Whether the listener on a port of 127.0.0.1 is this user's own running copy: it must answer a fresh
// challenge with the proof that only the user's key gives (see copy_key.hpp).
#include <chrono>
#include <cstdint>
#include <string_view>

namespace torvane {

// The route on which a copy answers; the challenge comes as the query parameter "c".
inline constexpr std::string_view copyProofPath = "/__copy";

// True only for a right proof within the time; a closed port, another program or a slow one is false.
bool isOwnCopyAt(std::uint16_t port, std::string_view key, std::chrono::milliseconds limit);

} // namespace torvane
