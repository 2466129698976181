#include "hex_text.hpp"

namespace torvane {

std::string hexText(std::string_view bytes) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 0xF];
    }
    return text;
}

} // namespace torvane
