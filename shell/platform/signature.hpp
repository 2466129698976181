#pragma once

#include <string_view>

namespace torvane {

// Whether `signature` (ECDSA's r then s, 32 bytes each) signs the SHA-256 digest of `message`
// under `publicKey`, a P-256 key as SubjectPublicKeyInfo DER. Anything malformed is no signature.
bool verifyP256(std::string_view message, std::string_view signature, std::string_view publicKey);

} // namespace torvane
