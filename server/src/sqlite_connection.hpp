#pragma once
#include "group_commit.hpp"
#include "sql.hpp"

#include <filesystem>
#include <memory>

namespace torvane {

// Writes of one process to one file take turns on one shared connection (group commit); each
// connection reads through its own handle.
std::shared_ptr<SharedWriter> open_sqlite_writer(const std::filesystem::path& path);
std::unique_ptr<SqlConnection> open_sqlite(const std::filesystem::path& path,
                                           std::shared_ptr<SharedWriter> writer);

} // namespace torvane
