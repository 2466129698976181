#include "sqlite_connection.hpp"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace torvane {
namespace {

// One SQLite connection with its prepared statements.
class Handle {
  public:
    explicit Handle(const std::filesystem::path& path) {
        // NOMUTEX turns off SQLite's own locking of the connection, so a handle must be used by
        // one thread at a time.
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
            // The message is copied before the close, since it lives in the handle. A failed open
            // usually still leaves a handle to close, and closing a null one does nothing.
            std::string message = database_ ? sqlite3_errmsg(database_) : "out of memory";
            sqlite3_close(database_);
            throw DatabaseError("cannot open the SQLite database: " + message);
        }
        // A lock held by another connection is waited for up to 5000 milliseconds before the
        // statement fails.
        sqlite3_busy_timeout(database_, 5000);
        // Foreign keys are a setting of the connection, not of the file, so each handle has to
        // switch them on. WAL lets readers go on while one connection writes.
        execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }
    Handle(const Handle&) = delete;

    ~Handle() {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto& [sql, statement] : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(database_);
    }

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) {
        sqlite3_stmt* statement = prepared(sql);
        // Runs on return and on throw alike. Without the reset a cached statement could keep its
        // read transaction open and could not be bound again.
        struct Reset {
            sqlite3_stmt* statement;
            ~Reset() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        } reset{statement};
        for (std::size_t index = 0; index < params.size(); ++index)
            bind(statement, int(index) + 1, params[index]);
        SqlRows rows;
        for (;;) {
            int status = sqlite3_step(statement);
            if (status == SQLITE_DONE) return rows;
            if (status != SQLITE_ROW) fail("statement failed");
            SqlRow row;
            int columns = sqlite3_column_count(statement);
            row.cells.resize(columns);
            for (int column = 0; column < columns; ++column) {
                // A fresh cell is already null with empty text, so a null column needs no work.
                if (sqlite3_column_type(statement, column) == SQLITE_NULL) continue;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                row.cells[column].null = false;
                // The length is asked for after the text, when it counts the bytes of that text,
                // so a value with a zero byte inside is kept whole.
                row.cells[column].text.assign(text, sqlite3_column_bytes(statement, column));
            }
            rows.push_back(std::move(row));
        }
    }

    void execute(std::string_view sql) {
        std::string text(sql);
        char* error = nullptr;
        int status = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &error);
        if (status != SQLITE_OK) {
            // SQLite allocated this message, so it is copied and freed before the throw.
            std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw DatabaseError("SQLite: " + message, is_full(status));
        }
    }

    // Rows changed through this handle so far.
    std::int64_t changes() const { return sqlite3_total_changes64(database_); }

  private:
    sqlite3_stmt* prepared(std::string_view sql) {
        // The whole SQL text is the key: values belong in parameters, as each different text would
        // add a statement that stays until the handle closes.
        std::string key(sql);
        auto found = statements_.find(key);
        if (found != statements_.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(database_, key.data(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                               nullptr) != SQLITE_OK)
            fail("cannot prepare a statement");
        statements_.emplace(std::move(key), statement);
        return statement;
    }

    static void bind(sqlite3_stmt* statement, int index, const SqlParam& param) {
        if (const auto* number = std::get_if<std::int64_t>(&param)) {
            sqlite3_bind_int64(statement, index, *number);
            return;
        }
        if (const auto* text = std::get_if<std::string>(&param)) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the parameter need not outlive
            // the call.
            sqlite3_bind_text(statement, index, text->data(), int(text->size()), SQLITE_TRANSIENT);
            return;
        }
        sqlite3_bind_null(statement, index);
    }

    [[noreturn]] void fail(const std::string& what) {
        throw DatabaseError("SQLite: " + what + ": " + sqlite3_errmsg(database_),
                            is_full(sqlite3_extended_errcode(database_)));
    }

    // No room on the disk: SQLITE_FULL, or a write the system refused for lack of space.
    static bool is_full(int status) { return (status & 0xff) == SQLITE_FULL; }

    sqlite3* database_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// One handle, one transaction at a time.
class SqliteConnection final : public SqlConnection {
  public:
    explicit SqliteConnection(const std::filesystem::path& path) : handle_(path) {}

    Dialect dialect() const override { return Dialect::sqlite; }
    std::int64_t changes() const override { return handle_.changes(); }
    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) override {
        return handle_.query(sql, params);
    }
    void execute_script(std::string_view sql) override { handle_.execute(sql); }
    // A write takes the file's write lock at once, so that it never fails half-way for a lock.
    void begin(TransactionKind kind) override {
        handle_.execute(kind == TransactionKind::write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    void commit() override { handle_.execute("COMMIT"); }
    void rollback() override { handle_.execute("ROLLBACK"); }

  private:
    Handle handle_;
};

} // namespace

std::shared_ptr<SharedWriter> open_sqlite_writer(const std::filesystem::path& path) {
    return share_for_writes(std::make_unique<SqliteConnection>(path));
}

std::unique_ptr<SqlConnection> open_sqlite(const std::filesystem::path& path,
                                           std::shared_ptr<SharedWriter> writer) {
    return with_shared_writes(std::make_unique<SqliteConnection>(path), std::move(writer));
}

} // namespace torvane
