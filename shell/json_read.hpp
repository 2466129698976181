#pragma once
// Reading fields of a JSON object the way the shell's records expect: a missing key or null leaves the
// field as it was, a value of the wrong type makes the whole record unreadable.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace torvane {

enum class FieldRead { Ok, WrongType };

FieldRead readTextField(const nlohmann::json& object, std::string_view key, std::string& field);
FieldRead readIntegerField(const nlohmann::json& object, std::string_view key, std::int64_t& field);

} // namespace torvane
