/*
 * Builds JSON text in memory. The object writer passes every key and value through the string
 * writer, which walks its input by lead byte: ASCII goes through a switch of escapes, and higher
 * bytes go to the UTF-8 decoder, whose returned length says how far to advance. Bad input never
 * stops the output, and no state is kept between calls.
 */
#include "json_write.hpp"

#include <cstdint>

namespace torvane {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexDigits[(code >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence starting at text[at] and its code point, or 0 when it is invalid.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& code) {
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // Bytes 0x80 to 0xC1 and those above 0xF4 cannot start a valid sequence; they match no branch
    // and leave length at 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    }
    // Must come before the loop, which would otherwise read past the end when the text stops in
    // mid-sequence.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t index = 1; index < length; ++index) {
        unsigned char next = byte(at + index);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and
    // values past the Unicode range are refused too.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '<':
            case '>':
            case '&':
                appendUnicodeEscape(out, c);
                break;
            default:
                if (c < 0x20)
                    appendUnicodeEscape(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        std::uint32_t code = 0;
        std::size_t length = decodeUtf8(text, at, code);
        if (length == 0) {
            appendUnicodeEscape(out, 0xFFFD);
            ++at;
            continue;
        }
        if (code == 0x2028 || code == 0x2029)
            appendUnicodeEscape(out, code);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    out += '"';
    return out;
}

std::string jsonObject(const std::map<std::string, std::string>& fields) {
    std::string out = "{";
    for (const auto& [key, value] : fields) {
        // A size above 1 means a field already follows the brace, so the first field gets no
        // comma.
        if (out.size() > 1) out += ',';
        out += jsonString(key);
        out += ':';
        out += jsonString(value);
    }
    out += '}';
    return out;
}

} // namespace torvane
