/*
 * Provides random bytes and keyed digests through Windows CNG. Each HMAC call opens its own
 * provider and hash, feeds key and message in one pass and turns the digest into hexadecimal text.
 * HmacResources releases the handles on every return, so no state lasts between calls.
 */
#include "secret.hpp"

#include "../hex_text.hpp"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <array>

namespace torvane::platform {
namespace {

// The hash goes before the provider it was created from.
struct HmacResources {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HmacResources() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

} // namespace

std::optional<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // CNG calls return an NTSTATUS, in which negative values are errors.
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        return std::nullopt;
    return bytes;
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    HmacResources resources;
    // The HMAC flag makes the provider accept the key passed to BCryptCreateHash; without it the
    // hash would be unkeyed.
    if (BCryptOpenAlgorithmProvider(&resources.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0)
        return {};
    // A null object buffer with size 0 leaves the hash object's memory to CNG.
    if (BCryptCreateHash(resources.algorithm, &resources.hash, nullptr, 0,
                         reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                         static_cast<ULONG>(key.size()), 0) < 0)
        return {};
    if (BCryptHashData(resources.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                       static_cast<ULONG>(message.size()), 0) < 0)
        return {};
    std::array<unsigned char, 32> digest;
    if (BCryptFinishHash(resources.hash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) return {};
    return hexText(digest.data(), digest.size());
}

} // namespace torvane::platform
