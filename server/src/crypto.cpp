/*
 * Wraps libsodium for PIN hashing, random identifiers and SHA-256 digests. A PIN hash is salted,
 * so hashing the same PIN twice gives different text and only pin_matches can check it. The
 * SHA-256 functions give the same text for the same input, so their results can be compared
 * directly.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <stdexcept>

namespace torvane {
namespace {

// OWASP's Argon2id floor: 19 MiB of memory, two passes, one lane (libsodium always uses one).
constexpr unsigned long long pin_opslimit = 2;
constexpr std::size_t pin_memlimit = 19u * 1024u * 1024u;

std::string random_from(std::string_view alphabet, std::size_t length) {
    std::string out(length, ' ');
    // randombytes_uniform draws each index evenly; a plain remainder by 36 would favour some
    // characters, since 36 does not divide 2^32.
    for (char& c : out)
        c = alphabet[randombytes_uniform(std::uint32_t(alphabet.size()))];
    return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a closing zero, so 32 bytes need 65 characters; pop_back then
    // leaves the 64 digits.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

} // namespace

void init_crypto() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
}

std::string hash_pin(std::string_view pin) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pin.data(), pin.size(), pin_opslimit, pin_memlimit) != 0)
        throw std::runtime_error("out of memory while hashing");
    return out;
}

bool pin_matches(const std::string& stored_hash, std::string_view pin) {
    if (stored_hash.empty()) return false;
    return crypto_pwhash_str_verify(stored_hash.c_str(), pin.data(), pin.size()) == 0;
}

std::string new_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return to_hex(bytes, sizeof bytes);
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return to_hex(digest, sizeof digest);
}

std::string sha256_base64(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The macro counts the closing zero: 32 bytes take 44 characters plus one, and the resize
    // below cuts the string back to 44.
    std::string encoded(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool same_digest(std::string_view left, std::string_view right) {
    // sodium_memcmp takes one length for both sides, so unequal sizes must be turned away first or
    // it would read past the shorter one.
    if (left.size() != right.size()) return false;
    return sodium_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string new_service_code() {
    return random_from("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 8);
}

std::string new_id(std::string_view prefix) {
    return std::string(prefix) + random_from("0123456789abcdefghijklmnopqrstuvwxyz", 16);
}

} // namespace torvane
