#pragma once
#include "sql.hpp"

#include <memory>
#include <string>

namespace torvane {

std::unique_ptr<SqlConnection> open_postgres(const std::string& conninfo);

// '?' placeholders become $1, $2, ... in the order they appear.
std::string number_placeholders(std::string_view sql);

} // namespace torvane
