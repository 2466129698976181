// Signed manifests against keys made here with OpenSSL: what verifies, and every way a manifest or
// its signature can be wrong.
#include "update/signed_manifest.hpp"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

using namespace torvane;

namespace {

// Each object generates its own P-256 key pair, so two of them serve as two unrelated signers.
struct TestKey {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free};

    std::string publicDer() const {
        // With a null pointer i2d_PUBKEY allocates the buffer itself; the bytes are copied into
        // the string before OPENSSL_free releases it.
        unsigned char* out = nullptr;
        int size = i2d_PUBKEY(key.get(), &out);
        std::string der(reinterpret_cast<char*>(out), std::size_t(size));
        OPENSSL_free(out);
        return der;
    }

    // r then s, 32 bytes each, as the publisher's script writes it.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
        std::size_t size = 0;
        auto bytes = reinterpret_cast<const unsigned char*>(message.data());
        // Without an output buffer this call only reports the largest possible size. The second
        // call signs and sets size to the real length, which varies in DER, so the parser below is
        // given size and not der.size().
        EVP_DigestSign(context.get(), nullptr, &size, bytes, message.size());
        std::string der(size, '\0');
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &size, bytes,
                       message.size());
        // d2i_ECDSA_SIG moves the pointer it is given, hence a separate variable.
        auto start = reinterpret_cast<const unsigned char*>(der.data());
        ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &start, long(size));
        std::string raw(64, '\0');
        // Padding on the left with zeros keeps r and s at 32 bytes even when a number is shorter,
        // so s starts at byte 32. Both numbers still belong to signature, which frees them.
        BN_bn2binpad(ECDSA_SIG_get0_r(signature), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(signature), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(signature);
        return raw;
    }
};

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes but does not count. A 64-byte signature gets 4 * 22 + 1 = 89 bytes
    // and is cut to 88 characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(size));
    return out;
}

const std::string manifest = R"({"version":7,"zip":"https://downloads.example/site-7.zip","sha256":"ab"})";

TEST(UpdateSignature, OnlyTheCarriedKeysSignatureOverTheExactBytesVerifies) {
    TestKey publisher, stranger;
    const std::vector<std::string> keys{publisher.publicDer()};
    const std::string good = base64(publisher.sign(manifest));
    EXPECT_TRUE(manifestSigned(manifest, good, keys));
    EXPECT_TRUE(manifestSigned(manifest, "  " + good + "\n", keys));

    std::string tampered = manifest;
    // The first "7," is the version, since the 7 in the address is followed by a dot. The result
    // is still valid JSON, so only the signature can give the change away.
    tampered.replace(tampered.find("7,"), 1, "8");
    std::string flipped = publisher.sign(manifest);
    // Changes one bit inside r and leaves the length at 64, so the refusal cannot come from a
    // length check.
    flipped[10] ^= 1;
    const struct {
        const char* name;
        std::string manifest;
        std::string signature;
    } refused[] = {
        {"a manifest changed after signing", tampered, good},
        {"a manifest with a byte more", manifest + " ", good},
        {"a signature by another key", manifest, base64(stranger.sign(manifest))},
        {"a signature with a bit changed", manifest, base64(flipped)},
        {"no signature", manifest, ""},
        {"a signature that is no base64", manifest, "not base64!"},
        {"a signature of the wrong length", manifest, base64(publisher.sign(manifest).substr(0, 63))},
    };
    for (const auto& each : refused)
        EXPECT_FALSE(manifestSigned(each.manifest, each.signature, keys)) << each.name;
    EXPECT_FALSE(manifestSigned(manifest, good, {})) << "an executable carrying no key trusts nothing";
    EXPECT_FALSE(manifestSigned(manifest, good, {"not a key"}));
}

TEST(UpdateSignature, AnyCarriedKeyMaySignSoThatKeysCanBeRotated) {
    TestKey old_key, new_key;
    // Mixes a comment, a blank line, an indented key, a "\r\n" ending and a line that is no
    // base64; just the two keys may come out, without the bad line spoiling them.
    const std::string file = "# the publisher's keys\n\n" + base64(old_key.publicDer()) + "\n  " +
                             base64(new_key.publicDer()) + "\r\nnot base64 at all\n";
    const auto keys = readUpdateKeys(file);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(manifestSigned(manifest, base64(old_key.sign(manifest)), keys));
    EXPECT_TRUE(manifestSigned(manifest, base64(new_key.sign(manifest)), keys));
}

TEST(UpdateSignature, Base64ReadsPaddingAndRefusesTheRest) {
    // Empty text is valid and decodes to an empty string, which differs from the nullopt given for
    // bad input.
    EXPECT_EQ(decodeBase64(""), "");
    EXPECT_EQ(decodeBase64("YQ=="), "a");
    EXPECT_EQ(decodeBase64("YWI="), "ab");
    EXPECT_EQ(decodeBase64("YWJj"), "abc");
    // In order: padding left out, data after padding, too much padding, padding in the middle, a
    // group of padding alone, and a character outside the alphabet.
    for (const char* bad : {"YQ", "YQ=a", "Y===", "YW=j", "YWJj====", "Y*Jj"})
        EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
}

} // namespace
