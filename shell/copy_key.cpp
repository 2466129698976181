#include "copy_key.hpp"

#include "hex_text.hpp"
#include "platform/platform.hpp"
#include "platform/secret.hpp"

namespace torvane {
namespace {

constexpr std::size_t keyDigits = 64;

bool isLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::string> readKey(const ShellPaths& paths) {
    auto text = platform::readWholeFile(paths.copyKeyPath);
    if (!text || text->size() != keyDigits || !isLowerHex(*text)) return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> loadCopyKey(const ShellPaths& paths) {
    if (auto key = readKey(paths)) return key;
    auto bytes = platform::randomBytes(keyDigits / 2);
    if (!bytes || !platform::createFolderTree(paths.dataDir)) return std::nullopt;
    // A damaged key is made again (an empty file is one that another start is writing just now).
    if (auto text = platform::readWholeFile(paths.copyKeyPath); text && !text->empty())
        platform::removeStaleFile(paths.copyKeyPath);
    // Made new, never over something already there: two first starts at once keep the one written first.
    platform::writeNewFile(paths.copyKeyPath, hexText(*bytes), platform::FileMode::Secret);
    return readKey(paths);
}

bool isCopyChallenge(std::string_view challenge) {
    return challenge.size() >= 32 && challenge.size() <= 128 && isLowerHex(challenge);
}

std::string copyProof(std::string_view key, std::uint16_t port, std::string_view challenge) {
    std::string message = "torvane copy on port " + std::to_string(port) + ": ";
    message.append(challenge);
    return platform::hmacSha256Hex(key, message);
}

bool sameProof(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

std::string freshChallenge() {
    auto bytes = platform::randomBytes(16);
    return bytes ? hexText(*bytes) : std::string();
}

} // namespace torvane
