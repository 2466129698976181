#pragma once
// Writes of one process go through one shared write connection, one transaction at a time, each
// inside a savepoint of one open database transaction; consecutive transactions are committed
// together (group commit). A queue of writers then pays for one commit (one fsync, one turn of a
// service's row lock) instead of one each, while every caller still hears back only once its
// batch's commit has ended, and hears how it ended. Reads use the connection's own session.
#include "sql.hpp"

#include <functional>
#include <memory>

namespace torvane {

class SharedWriter;
std::shared_ptr<SharedWriter> share_for_writes(std::unique_ptr<SqlConnection> connection);

// `own` serves read transactions and statements outside any; write transactions take turns on
// the shared writer.
// Told the number of write transactions of every batch once it is committed.
void observe_batches(SharedWriter& writer, std::function<void(int)> observer);

// Writers waiting for their turn, for tests that line writers up behind one another.
int writers_queued(const SharedWriter& writer);

std::unique_ptr<SqlConnection> with_shared_writes(std::unique_ptr<SqlConnection> own,
                                                  std::shared_ptr<SharedWriter> writer);

} // namespace torvane
