#pragma once
// The seam between the store and the two database engines. Statements are written once with '?'
// placeholders; each connection prepares them once and binds parameters on every run.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace torvane {

enum class Dialect { sqlite, postgresql };

using SqlParam = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct SqlCell {
    bool null = true;
    std::string text;
};

struct SqlRow {
    std::vector<SqlCell> cells;
    const std::string& text(std::size_t index) const { return cells.at(index).text; }
    bool is_null(std::size_t index) const { return cells.at(index).null; }
    std::int64_t integer(std::size_t index) const;
};

using SqlRows = std::vector<SqlRow>;

// Raised for failures of the database itself; the HTTP layer answers them as internal errors,
// as storage_full when the database has no room left to write, or as busy when it cannot be
// reached (a database server that is down or restarting: the call may be tried again later).
enum class DatabaseFault { other, storage_full, unreachable };

struct DatabaseError : std::runtime_error {
    explicit DatabaseError(const std::string& what, bool full = false)
        : DatabaseError(what, full ? DatabaseFault::storage_full : DatabaseFault::other) {}
    DatabaseError(const std::string& what, DatabaseFault fault)
        : std::runtime_error(what), storage_full(fault == DatabaseFault::storage_full),
          unreachable(fault == DatabaseFault::unreachable) {}
    bool storage_full;
    bool unreachable;
};

enum class TransactionKind { read, write };

class SqlConnection {
  public:
    virtual ~SqlConnection() = default;
    virtual Dialect dialect() const = 0;
    // Rows inserted, changed or deleted through this connection so far.
    virtual std::int64_t changes() const = 0;
    virtual SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) = 0;
    // A statement whose answer is not needed. It may be sent later, together with the next
    // statement whose answer is read (or the commit), and its failure raised there.
    virtual void write(std::string_view sql, const std::vector<SqlParam>& params) { query(sql, params); }
    // Drops writes not sent yet, before a rollback.
    virtual void forget_writes() {}
    virtual void execute_script(std::string_view sql) = 0;
    virtual void begin(TransactionKind kind) = 0;
    // A write transaction that writes only what belongs to one service (its records, devices and
    // tokens) and says so, so that a shared writer may commit it with others of that service.
    virtual void begin_writes_of(const std::string& service) {
        (void)service;
        begin(TransactionKind::write);
    }
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

using ConnectionFactory = std::function<std::unique_ptr<SqlConnection>()>;

// A fixed set of connections shared by the request threads.
class ConnectionPool {
  public:
    ConnectionPool(ConnectionFactory factory, std::size_t size);

    class Lease {
      public:
        Lease(ConnectionPool& pool, std::unique_ptr<SqlConnection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        ~Lease();
        SqlConnection& operator*() const { return *connection_; }
        SqlConnection* operator->() const { return connection_.get(); }

      private:
        ConnectionPool* pool_;
        std::unique_ptr<SqlConnection> connection_;
    };

    Lease acquire();
    Dialect dialect() const { return dialect_; }

  private:
    void give_back(std::unique_ptr<SqlConnection> connection);

    ConnectionFactory factory_;
    Dialect dialect_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;
};

// Runs work inside a transaction already begun: committed when it returns, rolled back when it
// throws.
template <class Work> auto in_begun_transaction(SqlConnection& connection, Work&& work) {
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            connection.commit();
        } else {
            auto result = work();
            connection.commit();
            return result;
        }
    } catch (...) {
        try {
            connection.rollback();
        } catch (...) {
        }
        throw;
    }
}

// Runs work inside one transaction: committed when it returns, rolled back when it throws.
template <class Work> auto in_transaction(SqlConnection& connection, TransactionKind kind, Work&& work) {
    connection.begin(kind);
    return in_begun_transaction(connection, std::forward<Work>(work));
}

// The same for a write transaction of one service's rows (see begin_writes_of).
template <class Work>
auto in_service_write(SqlConnection& connection, const std::string& service, Work&& work) {
    connection.begin_writes_of(service);
    return in_begun_transaction(connection, std::forward<Work>(work));
}

} // namespace torvane
