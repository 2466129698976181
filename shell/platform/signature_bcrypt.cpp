/*
 * Checks a P-256 signature with Windows CNG. The public key is matched against a fixed prefix and
 * its point repacked into CNG's key blob; the message is hashed, and the digest is checked against
 * the raw signature. Wrong sizes and failed calls all give false, just as a signature that does
 * not match does.
 */
#include "signature.hpp"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstring>

namespace torvane {
namespace {

// A P-256 SubjectPublicKeyInfo is this prefix followed by the point's x and y.
constexpr unsigned char spkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// The key is destroyed before the provider it was imported into.
struct Resources {
    BCRYPT_ALG_HANDLE hashAlgorithm = nullptr;
    BCRYPT_ALG_HANDLE signAlgorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    ~Resources() {
        if (key) BCryptDestroyKey(key);
        if (signAlgorithm) BCryptCloseAlgorithmProvider(signAlgorithm, 0);
        if (hashAlgorithm) BCryptCloseAlgorithmProvider(hashAlgorithm, 0);
    }
};

// CNG takes non-const pointers even for input it only reads.
PUCHAR bytes(std::string_view text) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

} // namespace

bool verifyP256(std::string_view message, std::string_view signature, std::string_view publicKey) {
    // The prefix has 27 bytes, so the key must have exactly 27 + 64 = 91. This check must come
    // before the memcmp and memcpy, which read that many bytes.
    if (signature.size() != 64 || publicKey.size() != sizeof spkiPrefix + 64) return false;
    if (std::memcmp(publicKey.data(), spkiPrefix, sizeof spkiPrefix) != 0) return false;
    // CNG expects the coordinates directly after the header. The byte array needs no alignment, so
    // no padding comes between them.
    struct {
        BCRYPT_ECCKEY_BLOB header;
        unsigned char point[64];
    } blob{};
    blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    // The length of one coordinate, not of the pair: x and y take 32 bytes each.
    blob.header.cbKey = 32;
    std::memcpy(blob.point, publicKey.data() + sizeof spkiPrefix, 64);

    Resources resources;
    std::array<unsigned char, 32> digest;
    if (BCryptOpenAlgorithmProvider(&resources.hashAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        return false;
    if (BCryptHash(resources.hashAlgorithm, nullptr, 0, bytes(message), static_cast<ULONG>(message.size()),
                   digest.data(), static_cast<ULONG>(digest.size())) < 0)
        return false;
    if (BCryptOpenAlgorithmProvider(&resources.signAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
        return false;
    if (BCryptImportKeyPair(resources.signAlgorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &resources.key,
                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0) < 0)
        return false;
    // CNG takes r and s as the plain 64 bytes, so no conversion is needed. Only status 0 counts as
    // a match.
    return BCryptVerifySignature(resources.key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                 bytes(signature), static_cast<ULONG>(signature.size()), 0) == 0;
}

} // namespace torvane
