#include "postgres_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

namespace torvane {

std::string number_placeholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next = 1;
    for (char c : sql) {
        if (c != '?') {
            out += c;
            continue;
        }
        out += '$';
        out += std::to_string(next++);
    }
    return out;
}

namespace {

struct ResultGuard {
    PGresult* result;
    ~ResultGuard() { PQclear(result); }
};

// Rows a statement inserted, changed or deleted; a SELECT's row count (which PQcmdTuples gives
// too, FOR UPDATE included) is no change.
std::int64_t rows_written(PGresult* result) {
    std::string_view tag = PQcmdStatus(result);
    for (std::string_view verb : {"INSERT ", "UPDATE ", "DELETE ", "MERGE "})
        if (tag.starts_with(verb)) return std::atoll(PQcmdTuples(result));
    return 0;
}

class PostgresConnection final : public SqlConnection {
  public:
    explicit PostgresConnection(const std::string& conninfo) {
        connection_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(connection_) != CONNECTION_OK) {
            std::string message = PQerrorMessage(connection_);
            PQfinish(connection_);
            throw DatabaseError("cannot connect to PostgreSQL: " + first_line(message));
        }
        execute_script("SET client_min_messages TO warning");
    }

    ~PostgresConnection() override { PQfinish(connection_); }

    Dialect dialect() const override { return Dialect::postgresql; }
    std::int64_t changes() const override { return changes_; }

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) override {
        Command command{prepared(sql), {}, texts_of(params)};
        if (!pending_.empty()) return send_with_pending(std::move(command));
        std::vector<const char*> values = pointers(command.values);
        ResultGuard guard{PQexecPrepared(connection_, command.name.c_str(), int(values.size()), values.data(),
                                         nullptr, nullptr, 0)};
        check(guard.result, "statement failed");
        changes_ += rows_written(guard.result);
        return rows_of(guard.result);
    }

    // Sent with the next statement whose answer is read, in one pipeline: one round trip for all.
    void write(std::string_view sql, const std::vector<SqlParam>& params) override {
        pending_.push_back(Command{prepared(sql), {}, texts_of(params)});
    }

    void forget_writes() override { pending_.clear(); }

    void execute_script(std::string_view sql) override {
        reconnect_if_lost();
        // One statement goes along with the pending writes; a script of several waits for them.
        if (!pending_.empty() && sql.find(';') == std::string_view::npos) {
            send_with_pending(Command{{}, std::string(sql), {}});
            return;
        }
        if (!pending_.empty()) send_with_pending(std::nullopt);
        std::string text(sql);
        ResultGuard guard{PQexec(connection_, text.c_str())};
        check(guard.result, "script failed");
    }

    // Under READ COMMITTED every statement sees what has committed before it, inside a
    // transaction or not; a read therefore needs no BEGIN and COMMIT, two round trips less.
    void begin(TransactionKind kind) override {
        reading_ = kind == TransactionKind::read;
        if (reading_) return;
        reconnect_if_lost();
        // Sent with the transaction's first statement whose answer is read.
        pending_.push_back(Command{{}, "BEGIN", {}});
        writing_ = true;
    }
    void commit() override {
        if (std::exchange(reading_, false)) return;
        execute_script("COMMIT");
        writing_ = false;
    }
    void rollback() override {
        pending_.clear();
        if (std::exchange(reading_, false)) return;
        writing_ = false;
        execute_script("ROLLBACK");
    }

  private:
    // A prepared statement by name, or one plain statement.
    struct Command {
        std::string name;
        std::string sql;
        std::vector<std::optional<std::string>> values;
    };

    static std::vector<std::optional<std::string>> texts_of(const std::vector<SqlParam>& params) {
        std::vector<std::optional<std::string>> texts(params.size());
        for (std::size_t index = 0; index < params.size(); ++index) {
            if (const auto* number = std::get_if<std::int64_t>(&params[index]))
                texts[index] = std::to_string(*number);
            else if (const auto* text = std::get_if<std::string>(&params[index]))
                texts[index] = *text;
        }
        return texts;
    }

    static std::vector<const char*> pointers(const std::vector<std::optional<std::string>>& texts) {
        std::vector<const char*> values(texts.size(), nullptr);
        for (std::size_t index = 0; index < texts.size(); ++index)
            if (texts[index]) values[index] = texts[index]->c_str();
        return values;
    }

    static SqlRows rows_of(PGresult* result) {
        SqlRows rows;
        int count = PQntuples(result);
        int columns = PQnfields(result);
        rows.resize(count);
        for (int index = 0; index < count; ++index) {
            rows[index].cells.resize(columns);
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(result, index, column)) continue;
                rows[index].cells[column].null = false;
                rows[index].cells[column].text.assign(PQgetvalue(result, index, column),
                                                      PQgetlength(result, index, column));
            }
        }
        return rows;
    }

    // Sends the pending writes and then `last` in one pipeline; yields the rows of `last`. The
    // first failure is raised once every answer has been read; commands after it did not run.
    SqlRows send_with_pending(std::optional<Command> last) {
        std::vector<Command> commands = std::move(pending_);
        pending_.clear();
        if (last) commands.push_back(std::move(*last));
        if (PQenterPipelineMode(connection_) != 1) check(nullptr, "cannot start a pipeline");
        bool sent = true;
        for (const auto& command : commands) {
            std::vector<const char*> values = pointers(command.values);
            int status = command.name.empty()
                             ? PQsendQueryParams(connection_, command.sql.c_str(), 0, nullptr, nullptr,
                                                 nullptr, nullptr, 0)
                             : PQsendQueryPrepared(connection_, command.name.c_str(), int(values.size()),
                                                   values.data(), nullptr, nullptr, 0);
            if (status != 1) {
                sent = false;
                break;
            }
        }
        if (sent) sent = PQpipelineSync(connection_) == 1;
        std::optional<DatabaseError> failure;
        SqlRows rows;
        for (std::size_t index = 0; sent && index < commands.size(); ++index) {
            ResultGuard guard{PQgetResult(connection_)};
            if (!guard.result) {
                sent = false;
                break;
            }
            ExecStatusType status = PQresultStatus(guard.result);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
                changes_ += rows_written(guard.result);
                if (index + 1 == commands.size() && last) rows = rows_of(guard.result);
            } else if (status != PGRES_PIPELINE_ABORTED && !failure) {
                failure = error_of(guard.result, "statement failed");
            }
            ResultGuard end{PQgetResult(connection_)};
        }
        if (sent) {
            ResultGuard sync{PQgetResult(connection_)};
        }
        if (!leave_pipeline()) sent = false;
        if (!sent) check(nullptr, "pipeline failed");
        if (failure) throw *failure;
        return rows;
    }

    // A session that cannot leave pipeline mode (results left unread) would fail every later
    // statement: it is opened again, and the pipeline counts as failed, with whatever transaction
    // it was in.
    bool leave_pipeline() {
        if (PQexitPipelineMode(connection_) == 1) return true;
        PQreset(connection_);
        names_.clear();
        pending_.clear();
        return false;
    }

    // A session lost while the database was away (its reset failed then) is opened again before
    // the next statement, so that the first call after the database is back succeeds. Never inside
    // a write transaction: its statements so far went with the session, and it must fail whole.
    void reconnect_if_lost() {
        if (writing_ || PQstatus(connection_) != CONNECTION_BAD) return;
        PQreset(connection_);
        names_.clear();
        pending_.clear();
        if (PQstatus(connection_) == CONNECTION_BAD)
            throw DatabaseError("PostgreSQL: cannot reach the database: " +
                                    first_line(PQerrorMessage(connection_)),
                                DatabaseFault::unreachable);
    }

    const std::string& prepared(std::string_view sql) {
        reconnect_if_lost();
        std::string key(sql);
        auto found = names_.find(key);
        if (found != names_.end()) return found->second;
        std::string name = "s" + std::to_string(names_.size() + 1);
        std::string numbered = number_placeholders(sql);
        ResultGuard guard{PQprepare(connection_, name.c_str(), numbered.c_str(), 0, nullptr)};
        check(guard.result, "cannot prepare a statement");
        return names_.emplace(std::move(key), std::move(name)).first->second;
    }

    void check(PGresult* result, const std::string& what) {
        ExecStatusType status = PQresultStatus(result);
        if (result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return;
        throw error_of(result, what);
    }

    DatabaseError error_of(PGresult* result, const std::string& what) {
        // Only the primary message: details may quote the values that were bound.
        const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string message = primary ? primary : first_line(PQerrorMessage(connection_));
        // SQLSTATE 53100: no room left on the disk.
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        bool full = state && std::string_view(state) == "53100";
        // A lost connection is opened again for the next statement; its prepared statements went with it.
        if (PQstatus(connection_) == CONNECTION_BAD) {
            PQreset(connection_);
            names_.clear();
            pending_.clear();
            return DatabaseError("PostgreSQL: " + what + ": " + message, DatabaseFault::unreachable);
        }
        // SQLSTATE class 57P: the server is shutting down or starting (admin shutdown, cannot connect now).
        if (state && std::string_view(state).starts_with("57P"))
            return DatabaseError("PostgreSQL: " + what + ": " + message, DatabaseFault::unreachable);
        return DatabaseError("PostgreSQL: " + what + ": " + message, full);
    }

    static std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

    PGconn* connection_ = nullptr;
    std::unordered_map<std::string, std::string> names_;
    // Rows inserted, changed or deleted through this session so far.
    std::int64_t changes_ = 0;
    std::vector<Command> pending_;
    bool reading_ = false;
    bool writing_ = false;
};

} // namespace

std::shared_ptr<SharedWriter> open_postgres_writer(const std::string& conninfo, std::size_t sessions,
                                                   ServiceClaim claim) {
    std::vector<std::unique_ptr<SqlConnection>> opened;
    for (std::size_t index = 0; index < std::max<std::size_t>(1, sessions); ++index)
        opened.push_back(std::make_unique<PostgresConnection>(conninfo));
    return share_for_writes_by_service(std::move(opened), std::move(claim));
}

std::unique_ptr<SqlConnection> open_postgres(const std::string& conninfo,
                                             std::shared_ptr<SharedWriter> writer) {
    return with_shared_writes(std::make_unique<PostgresConnection>(conninfo), std::move(writer));
}

} // namespace torvane
