#include "json_read.hpp"

namespace torvane {

FieldRead readTextField(const nlohmann::json& object, std::string_view key, std::string& field) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return FieldRead::Ok;
    if (!found->is_string()) return FieldRead::WrongType;
    field = found->get<std::string>();
    return FieldRead::Ok;
}

FieldRead readIntegerField(const nlohmann::json& object, std::string_view key, std::int64_t& field) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return FieldRead::Ok;
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        field = found->get<std::int64_t>();
        return FieldRead::Ok;
    }
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        field = static_cast<std::int64_t>(found->get<std::uint64_t>());
        return FieldRead::Ok;
    }
    return FieldRead::WrongType;
}

} // namespace torvane
