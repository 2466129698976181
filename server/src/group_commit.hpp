#pragma once
// Writes of one process go through shared write sessions, one transaction at a time on each,
// each inside a savepoint of one open database transaction; consecutive transactions on a
// session are committed together (group commit). A queue of writers then pays for one commit
// (one fsync, one turn of a service's row lock) instead of one each, while every caller still
// hears back only once its batch's commit has ended, and hears how it ended. Reads use the
// connection's own session.
#include "sql.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvane {

class SharedWriter;

// One session, whose batches hold writes of any services: for an engine with one writer for the
// whole database (SQLite), where a batch waits for no other's row locks.
std::shared_ptr<SharedWriter> share_for_writes(std::unique_ptr<SqlConnection> connection);

// Takes a service's lock (its row, held until the transaction ends).
using ServiceClaim = std::function<void(SqlConnection&, const std::string& service)>;

// Several sessions, whose batches each hold one service's writes and start by claiming that
// service: for an engine with row locks shared by several processes (PostgreSQL). A batch then
// waits for a lock only at its start, holding none, so batches of several processes never wait
// for one another in a cycle. A service's writes go to the session serving it, else to a free
// one, so that services write at once. A write transaction that names no service commits alone.
std::shared_ptr<SharedWriter>
share_for_writes_by_service(std::vector<std::unique_ptr<SqlConnection>> sessions, ServiceClaim claim);

// `own` serves read transactions and statements outside any; write transactions take turns on
// the shared writer.
// Told the number of write transactions of every batch once it is committed.
void observe_batches(SharedWriter& writer, std::function<void(int)> observer);

// Writers waiting for their turn, for tests that line writers up behind one another.
int writers_queued(const SharedWriter& writer);

std::unique_ptr<SqlConnection> with_shared_writes(std::unique_ptr<SqlConnection> own,
                                                  std::shared_ptr<SharedWriter> writer);

} // namespace torvane
