/*
 * Hashes a file through Windows CNG, reading it in blocks of 64 KiB so that its size does not
 * affect memory use. The handles live in one HashResources object, so a failure at any step can
 * simply return the empty text.
 */
#include "sha256.hpp"

#include "../hex_text.hpp"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <array>

namespace torvane {
namespace {

// Closes whatever was opened, in reverse order, on every way out.
struct HashResources {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so that is the unopened state
    // here.
    HANDLE file = INVALID_HANDLE_VALUE;
    ~HashResources() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

} // namespace

std::string sha256File(const std::filesystem::path& path) {
    HashResources resources;
    // Sharing only reads keeps others from opening the file for writing while it is hashed; the
    // open fails if a writer already has it.
    resources.file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Only disk files pass; a pipe or console is refused before any read could wait on it.
    if (resources.file == INVALID_HANDLE_VALUE || GetFileType(resources.file) != FILE_TYPE_DISK) return {};
    if (BCryptOpenAlgorithmProvider(&resources.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return {};
    if (BCryptCreateHash(resources.algorithm, &resources.hash, nullptr, 0, nullptr, 0, 0) < 0) return {};

    std::array<unsigned char, 64 * 1024> buffer;
    while (true) {
        DWORD received = 0;
        if (!ReadFile(resources.file, buffer.data(), static_cast<DWORD>(buffer.size()), &received, nullptr))
            return {};
        // A successful read of zero bytes marks the end of the file.
        if (received == 0) break;
        if (BCryptHashData(resources.hash, buffer.data(), received, 0) < 0) return {};
    }

    std::array<unsigned char, 32> digest;
    if (BCryptFinishHash(resources.hash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) return {};
    return hexText(digest.data(), digest.size());
}

} // namespace torvane
