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
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
            std::string message = database_ ? sqlite3_errmsg(database_) : "out of memory";
            sqlite3_close(database_);
            throw DatabaseError("cannot open the SQLite database: " + message);
        }
        sqlite3_busy_timeout(database_, 5000);
        execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }
    Handle(const Handle&) = delete;

    ~Handle() {
        for (auto& [sql, statement] : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(database_);
    }

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) {
        sqlite3_stmt* statement = prepared(sql);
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
                if (sqlite3_column_type(statement, column) == SQLITE_NULL) continue;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                row.cells[column].null = false;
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
            std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw DatabaseError("SQLite: " + message, is_full(status));
        }
    }

    // Changes made through this handle so far.
    std::int64_t changes() const { return sqlite3_total_changes64(database_); }

  private:
    sqlite3_stmt* prepared(std::string_view sql) {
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

constexpr int most_per_commit = 64;

} // namespace

class SqliteWriter {
  public:
    explicit SqliteWriter(const std::filesystem::path& path) : handle(path) {}

    Handle handle;
    std::mutex turn;
    std::atomic<int> waiting{0};
    // Only touched while holding `turn`.
    bool open = false;
    int batch = 0;
    // Guarded by `state`.
    std::mutex state;
    std::condition_variable durable_changed;
    std::uint64_t generation = 1;
    std::uint64_t durable = 0;
    std::map<std::uint64_t, DatabaseError> failures;
};

namespace {

class SqliteConnection final : public SqlConnection {
  public:
    SqliteConnection(const std::filesystem::path& path, std::shared_ptr<SqliteWriter> writer)
        : own_(path), writer_(std::move(writer)) {}

    Dialect dialect() const override { return Dialect::sqlite; }

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) override {
        return current().query(sql, params);
    }

    void execute_script(std::string_view sql) override { current().execute(sql); }

    void begin(TransactionKind kind) override {
        if (kind == TransactionKind::read) {
            own_.execute("BEGIN");
            own_open_ = true;
            return;
        }
        ++writer_->waiting;
        turn_ = std::unique_lock(writer_->turn);
        --writer_->waiting;
        try {
            if (!writer_->open) {
                writer_->handle.execute("BEGIN IMMEDIATE");
                writer_->open = true;
                writer_->batch = 0;
            }
            writer_->handle.execute("SAVEPOINT request");
            changes_before_ = writer_->handle.changes();
        } catch (...) {
            finish_turn(Wait::no);
            throw;
        }
        writing_ = true;
    }

    void commit() override {
        if (!writing_) {
            own_open_ = false;
            own_.execute("COMMIT");
            return;
        }
        writer_->handle.execute("RELEASE request");
        writing_ = false;
        // Work that changed nothing has nothing to lose when the shared commit fails (a full disk).
        finish_turn(writer_->handle.changes() != changes_before_ ? Wait::until_durable : Wait::no);
    }

    void rollback() override {
        if (writing_) {
            writing_ = false;
            try {
                writer_->handle.execute("ROLLBACK TO request");
                writer_->handle.execute("RELEASE request");
            } catch (...) {
            }
            finish_turn(Wait::no);
            return;
        }
        if (!own_open_) return;
        own_open_ = false;
        own_.execute("ROLLBACK");
    }

  private:
    enum class Wait { no, until_durable };

    Handle& current() { return writing_ ? writer_->handle : own_; }

    // Commits the shared transaction when nobody else is queued behind us, else leaves that to
    // the last of the queue; either way waits until our own work is on disk.
    void finish_turn(Wait wait) {
        SqliteWriter& writer = *writer_;
        std::uint64_t generation;
        {
            std::lock_guard lock(writer.state);
            generation = writer.generation;
        }
        ++writer.batch;
        if (writer.open && writer.waiting.load() > 0 && writer.batch < most_per_commit) {
            turn_.unlock();
            if (wait == Wait::no) return;
            std::unique_lock lock(writer.state);
            writer.durable_changed.wait(lock, [&] { return writer.durable >= generation; });
            raise_if_failed(generation);
            return;
        }
        std::optional<DatabaseError> failure;
        if (writer.open) {
            try {
                writer.handle.execute("COMMIT");
            } catch (const DatabaseError& error) {
                failure = error;
                try {
                    writer.handle.execute("ROLLBACK");
                } catch (...) {
                }
            }
            writer.open = false;
        }
        {
            std::lock_guard lock(writer.state);
            if (failure) {
                writer.failures.insert_or_assign(generation, *failure);
                while (writer.failures.size() > 64)
                    writer.failures.erase(writer.failures.begin());
            }
            writer.durable = generation;
            ++writer.generation;
        }
        writer.durable_changed.notify_all();
        turn_.unlock();
        if (wait == Wait::until_durable && failure) throw *failure;
    }

    void raise_if_failed(std::uint64_t generation) {
        auto found = writer_->failures.find(generation);
        if (found != writer_->failures.end()) throw found->second;
    }

    Handle own_;
    std::shared_ptr<SqliteWriter> writer_;
    std::unique_lock<std::mutex> turn_;
    bool writing_ = false;
    bool own_open_ = false;
    std::int64_t changes_before_ = 0;
};

} // namespace

std::shared_ptr<SqliteWriter> open_sqlite_writer(const std::filesystem::path& path) {
    return std::make_shared<SqliteWriter>(path);
}

std::unique_ptr<SqlConnection> open_sqlite(const std::filesystem::path& path,
                                           std::shared_ptr<SqliteWriter> writer) {
    return std::make_unique<SqliteConnection>(path, std::move(writer));
}

} // namespace torvane
