#pragma once
#include "group_commit.hpp"
#include "sql.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace torvane {

// Writes of one process take turns on a few shared sessions (group commit), each batch holding
// one service's writes, so that a queue of pushes to one service holds its row lock for one
// commit while other services write at once; each connection reads in its own. `claim` takes a
// service's lock.
std::shared_ptr<SharedWriter> open_postgres_writer(const std::string& conninfo, std::size_t sessions,
                                                   ServiceClaim claim);
std::unique_ptr<SqlConnection> open_postgres(const std::string& conninfo,
                                             std::shared_ptr<SharedWriter> writer);

// '?' placeholders become $1, $2, ... in the order they appear.
std::string number_placeholders(std::string_view sql);

} // namespace torvane
