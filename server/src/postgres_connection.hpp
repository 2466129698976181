#pragma once
#include "group_commit.hpp"
#include "sql.hpp"

#include <memory>
#include <string>

namespace torvane {

// Writes of one process take turns on one shared session (group commit), so that a queue of
// pushes to one service holds its row lock for one commit; each connection reads in its own.
std::shared_ptr<SharedWriter> open_postgres_writer(const std::string& conninfo);
std::unique_ptr<SqlConnection> open_postgres(const std::string& conninfo,
                                             std::shared_ptr<SharedWriter> writer);

// '?' placeholders become $1, $2, ... in the order they appear.
std::string number_placeholders(std::string_view sql);

} // namespace torvane
