#pragma once
// Random bytes and HMAC-SHA-256, for the key by which a start knows the running copy as its own.
#include <optional>
#include <string>
#include <string_view>

namespace torvane::platform {

// Bytes from the system's cryptographic generator; empty when it fails.
std::optional<std::string> randomBytes(std::size_t count);

// HMAC-SHA-256 of the message under the key, as 64 lower-case hexadecimal digits; empty on failure.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

} // namespace torvane::platform
