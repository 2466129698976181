#pragma once
// Pieces of request targets and addresses: percent-decoding, query values, web-address checks.
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

enum class PlusSign { Literal, Space };

// Empty optional when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus);

// The first value of a key in a query text ("a=1&u=x"), percent-decoded; pairs that do not decode are
// skipped.
std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key);

// True for an absolute http: or https: address with a host, the only kind the shell hands to the system's
// URL handler.
bool isWebAddress(std::string_view address);

} // namespace torvane
