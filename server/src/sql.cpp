/*
 * Reads numbers out of text cells and lends a fixed set of connections to threads: acquire takes
 * one from the idle list under the mutex, waiting while the list is empty, and the lease's
 * destructor puts it back and wakes one waiter.
 */
#include "sql.hpp"

#include <charconv>

namespace torvane {

std::int64_t SqlRow::integer(std::size_t index) const {
    const SqlCell& cell = cells.at(index);
    if (cell.null) return 0;
    std::int64_t value = 0;
    std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
    return value;
}

ConnectionPool::ConnectionPool(ConnectionFactory factory, std::size_t size) : factory_(std::move(factory)) {
    for (std::size_t index = 0; index < size; ++index)
        idle_.push_back(factory_());
    dialect_ = idle_.front()->dialect();
}

ConnectionPool::Lease ConnectionPool::acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty(); });
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
}

void ConnectionPool::give_back(std::unique_ptr<SqlConnection> connection) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }
    available_.notify_one();
}

ConnectionPool::Lease::~Lease() {
    // A moved-from lease holds a null pointer, so only the last holder gives the connection back.
    if (connection_) pool_->give_back(std::move(connection_));
}

} // namespace torvane
