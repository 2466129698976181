/*
 * Checks a detached signature over a manifest against a list of public keys. Keys and signature
 * both arrive as base64 text, are trimmed and then pass through the same strict decoder; the
 * manifest bytes go to the verifier unchanged.
 */
#include "signed_manifest.hpp"

#include "../platform/signature.hpp"

namespace torvane {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Gives 0 to 63, or -1 for any other character, '=' included, so padding outside the final places
// is refused.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

// Each group of four characters becomes 24 bits, less one byte per '='. "TWE=" gives 19, 22, 4 and
// a filler 0, so 0x4D6100, of which the two bytes "Ma" are kept. Inner white space is refused, so
// callers trim first; empty text gives an empty string, not nothing.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const int padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
        if (padding == 2 && text[at + 3] != '=') return std::nullopt;
        int values[4];
        for (int index = 0; index < 4 - padding; ++index)
            if ((values[index] = sextet(text[at + index])) < 0) return std::nullopt;
        for (int index = 4 - padding; index < 4; ++index)
            values[index] = 0;
        const unsigned triple = unsigned(values[0]) << 18 | unsigned(values[1]) << 12 |
                                unsigned(values[2]) << 6 | unsigned(values[3]);
        out += static_cast<char>(triple >> 16);
        if (padding < 2) out += static_cast<char>(triple >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(triple & 0xFF);
    }
    return out;
}

std::vector<std::string> readUpdateKeys(std::string_view text) {
    std::vector<std::string> keys;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // Without a final newline the rest becomes empty, which ends the loop after the last line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (auto key = decodeBase64(line)) keys.push_back(std::move(*key));
    }
    return keys;
}

bool manifestSigned(std::string_view manifest, std::string_view signatureText,
                    const std::vector<std::string>& keys) {
    const auto signature = decodeBase64(trimmed(signatureText));
    if (!signature) return false;
    // An empty key list skips the loop, so nothing counts as signed.
    for (const auto& key : keys)
        if (verifyP256(manifest, *signature, key)) return true;
    return false;
}

} // namespace torvane
