/*
 * Checks a P-256 signature with OpenSSL. The key is parsed from DER and must be on the expected
 * curve, the signature is re-encoded as DER, and a single verify call hashes the message and
 * compares. Unique pointers with OpenSSL's own free functions hold the key, signature and digest
 * context, so early returns release them.
 */
#include "signature.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace torvane {
namespace {

// The free function is part of the type, so a handle stores no deleter and can be made from the
// pointer alone.
template <class T, void (*Free)(T*)> struct Freer {
    void operator()(T* pointer) const { Free(pointer); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using SignatureHandle = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;
using DigestHandle = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// OpenSSL takes the signature as DER; the manifest carries the fixed-size form.
std::vector<unsigned char> derSignature(std::string_view raw) {
    SignatureHandle signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes(raw), 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes(raw) + 32, 32, nullptr);
    // On success ECDSA_SIG_set0 takes over r and s, so they are freed here only when it was not
    // reached or failed. BN_free accepts null.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // With a null output the call only measures: DER integers vary in length with their leading
    // bytes.
    int size = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (size <= 0) return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    // i2d_ECDSA_SIG moves the pointer past what it wrote, so it gets a copy.
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(signature.get(), &out);
    return der;
}

} // namespace

bool verifyP256(std::string_view message, std::string_view signature, std::string_view publicKey) {
    if (signature.size() != 64) return false;
    const unsigned char* keyBytes = bytes(publicKey);
    KeyHandle key(d2i_PUBKEY(nullptr, &keyBytes, static_cast<long>(publicKey.size())));
    // d2i_PUBKEY moves keyBytes past what it parsed; stopping short of the end means extra bytes
    // after the key, which are refused.
    if (!key || keyBytes != bytes(publicKey) + publicKey.size()) return false;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256) return false;
    // The size alone does not settle the curve: secp256k1 also has 256 bits.
    char group[64] = {};
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) != 1 ||
        std::string_view(group) != "prime256v1")
        return false;
    std::vector<unsigned char> der = derSignature(signature);
    if (der.empty()) return false;
    DigestHandle context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // Only 1 is a match; 0 means a wrong signature and negative values an error.
    return EVP_DigestVerify(context.get(), der.data(), der.size(), bytes(message), message.size()) == 1;
}

} // namespace torvane
