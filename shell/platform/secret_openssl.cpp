/*
 * Provides random bytes and keyed digests through OpenSSL's one-call functions, so there are no
 * handles to release.
 */
#include "secret.hpp"

#include "../hex_text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace torvane::platform {

std::optional<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // Only 1 means success; RAND_bytes can report failure as 0 or -1.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        return std::nullopt;
    return bytes;
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length))
        return {};
    // HMAC sets length to 32 for SHA-256, which gives 64 digits; the buffer has room for larger
    // digests.
    return hexText(digest, length);
}

} // namespace torvane::platform
