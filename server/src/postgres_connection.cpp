#include "postgres_connection.hpp"

#include <libpq-fe.h>

#include <unordered_map>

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

    SqlRows query(std::string_view sql, const std::vector<SqlParam>& params) override {
        const std::string& name = prepared(sql);
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t index = 0; index < params.size(); ++index) {
            if (const auto* number = std::get_if<std::int64_t>(&params[index])) {
                texts[index] = std::to_string(*number);
                values[index] = texts[index].c_str();
            } else if (const auto* text = std::get_if<std::string>(&params[index])) {
                values[index] = text->c_str();
            }
        }
        ResultGuard guard{PQexecPrepared(connection_, name.c_str(), int(params.size()), values.data(),
                                         nullptr, nullptr, 0)};
        check(guard.result, "statement failed");
        SqlRows rows;
        int count = PQntuples(guard.result);
        int columns = PQnfields(guard.result);
        rows.resize(count);
        for (int index = 0; index < count; ++index) {
            rows[index].cells.resize(columns);
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(guard.result, index, column)) continue;
                rows[index].cells[column].null = false;
                rows[index].cells[column].text.assign(PQgetvalue(guard.result, index, column),
                                                      PQgetlength(guard.result, index, column));
            }
        }
        return rows;
    }

    void execute_script(std::string_view sql) override {
        std::string text(sql);
        ResultGuard guard{PQexec(connection_, text.c_str())};
        check(guard.result, "script failed");
    }

    void begin(TransactionKind) override { execute_script("BEGIN"); }
    void commit() override { execute_script("COMMIT"); }
    void rollback() override { execute_script("ROLLBACK"); }

  private:
    const std::string& prepared(std::string_view sql) {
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
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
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
        }
        throw DatabaseError("PostgreSQL: " + what + ": " + message, full);
    }

    static std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

    PGconn* connection_ = nullptr;
    std::unordered_map<std::string, std::string> names_;
};

} // namespace

std::unique_ptr<SqlConnection> open_postgres(const std::string& conninfo) {
    return std::make_unique<PostgresConnection>(conninfo);
}

} // namespace torvane
