#include "sqlite_connection.hpp"

#include <sqlite3.h>

#include <unordered_map>

namespace torvane {
namespace {

class SqliteConnection final : public SqlConnection {
  public:
    SqliteConnection(const std::filesystem::path& path, std::shared_ptr<std::mutex> writer_lock)
        : writer_lock_(std::move(writer_lock)) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
            std::string message = database_ ? sqlite3_errmsg(database_) : "out of memory";
            sqlite3_close(database_);
            throw DatabaseError("cannot open the SQLite database: " + message);
        }
        sqlite3_busy_timeout(database_, 5000);
        execute_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }

    ~SqliteConnection() override {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(database_);
    }

    Dialect dialect() const override { return Dialect::sqlite; }

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) override {
        sqlite3_stmt* statement = prepared(sql);
        struct Reset {
            sqlite3_stmt* statement;
            ~Reset() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        } reset{statement};
        for (std::size_t index = 0; index < params.size(); ++index) bind(statement, int(index) + 1, params[index]);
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

    void execute_script(std::string_view sql) override {
        std::string text(sql);
        char* error = nullptr;
        if (sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw DatabaseError("SQLite script failed: " + message);
        }
    }

    void begin(TransactionKind kind) override {
        if (kind == TransactionKind::write) {
            writer_guard_ = std::unique_lock(*writer_lock_);
            run_plain("BEGIN IMMEDIATE");
            return;
        }
        run_plain("BEGIN");
    }

    void commit() override {
        run_plain("COMMIT");
        release_writer();
    }

    void rollback() override {
        try {
            run_plain("ROLLBACK");
        } catch (...) {
            release_writer();
            throw;
        }
        release_writer();
    }

  private:
    void release_writer() {
        if (writer_guard_.owns_lock()) writer_guard_.unlock();
    }

    void run_plain(std::string_view sql) { query(sql, {}); }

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
        throw DatabaseError("SQLite: " + what + ": " + sqlite3_errmsg(database_));
    }

    sqlite3* database_ = nullptr;
    std::shared_ptr<std::mutex> writer_lock_;
    std::unique_lock<std::mutex> writer_guard_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

} // namespace

std::unique_ptr<SqlConnection> open_sqlite(const std::filesystem::path& path,
                                           std::shared_ptr<std::mutex> writer_lock) {
    return std::make_unique<SqliteConnection>(path, std::move(writer_lock));
}

} // namespace torvane
