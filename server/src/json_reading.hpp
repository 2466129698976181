#pragma once
// Reads JSON text in time linear in its length, keeping every object's members in their written
// order, and checks limits while it reads, so no input makes the server do more than read it.
#include "errors.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

struct JsonLimits {
    std::size_t depth = 32;
    std::size_t members = 20000;
    std::size_t elements = 250000;
    std::size_t string_bytes = 256 * 1024;
    // Values in the whole text, which bounds the memory its reading takes.
    std::size_t values = std::size_t(-1);
};

// A body may hold one value for every this many bytes, and at least the floor: records hold far
// fewer, and the memory a body takes while read stays a small multiple of its size.
inline constexpr std::size_t body_bytes_per_value = 8;
inline constexpr std::size_t body_values_floor = 100000;

struct JsonReading {
    std::optional<Json> value;
    // Why the text was refused, when it was.
    std::string problem;
};

JsonReading read_json(std::string_view text, const JsonLimits& limits);

// Text the server stored itself; null when it does not read.
Json read_stored_json(std::string_view text);

// A member that should be text: its text, or empty when it is missing or of another type.
std::string text_member(const Json& object, const char* key);

// Adds a member without looking for an earlier one of the same name: the caller knows there is
// none. Keeps building an object of n members linear in n.
void append_new_member(Json& object, std::string key, Json value);

} // namespace torvane
