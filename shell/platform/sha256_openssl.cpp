/*
 * Hashes a file with OpenSSL's digest context, fed from a binary stream in 64 KiB blocks. Any
 * failure returns the empty text.
 */
#include "sha256.hpp"

#include "../hex_text.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace torvane {

std::string sha256File(const std::filesystem::path& path) {
    std::error_code error;
    // On Linux a folder can be opened for reading, so it is refused up front.
    if (std::filesystem::is_directory(path, error)) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};

    std::array<char, 64 * 1024> buffer;
    while (file) {
        file.read(buffer.data(), buffer.size());
        if (file.bad()) return {};
        // The last short read sets the stream's fail state but still delivers bytes: 100000 bytes
        // arrive as 65536, then 34464.
        if (file.gcount() > 0 && EVP_DigestUpdate(context.get(), buffer.data(), file.gcount()) != 1)
            return {};
    }

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
    return hexText(digest.data(), length);
}

} // namespace torvane
