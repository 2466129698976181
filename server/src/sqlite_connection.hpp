#pragma once
#include "sql.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

namespace torvane {

// Connections of one process to one file share a writer lock, so that writers queue here instead
// of sleeping in SQLite's busy handler; the busy timeout still covers other processes.
std::unique_ptr<SqlConnection> open_sqlite(const std::filesystem::path& path,
                                           std::shared_ptr<std::mutex> writer_lock);

} // namespace torvane
