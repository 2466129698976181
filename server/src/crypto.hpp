#pragma once
#include <string>
#include <string_view>

namespace torvane {

// Must run once before any other function here.
void init_crypto();

// Argon2id in libsodium's self-describing text form (salt and parameters included).
std::string hash_pin(std::string_view pin);
bool pin_matches(const std::string& stored_hash, std::string_view pin);

// 256 random bits as 64 hex digits.
std::string new_token();
std::string sha256_hex(std::string_view text);
// The digest in base64 with padding, as a Content-Security-Policy hash source names it.
std::string sha256_base64(std::string_view text);
// Compares two digests in time that does not depend on where they differ.
bool same_digest(std::string_view left, std::string_view right);

// Eight characters from A-Z and 0-9.
std::string new_service_code();
// A prefix and 16 random base-36 characters.
std::string new_id(std::string_view prefix);

} // namespace torvane
