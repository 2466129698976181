#pragma once
#include "sql.hpp"

#include <filesystem>
#include <memory>

namespace torvane {

// Writes of one process to one file go through one shared write connection, one transaction at a
// time; consecutive transactions are committed together (group commit), so that a queue of writers
// pays for one fsync instead of one each while every caller still hears back only after its own
// transaction is durable. Reads use the connection's own handle.
class SqliteWriter;
std::shared_ptr<SqliteWriter> open_sqlite_writer(const std::filesystem::path& path);
std::unique_ptr<SqlConnection> open_sqlite(const std::filesystem::path& path,
                                           std::shared_ptr<SqliteWriter> writer);

} // namespace torvane
