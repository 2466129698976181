// Every operation of the sync server as it decodes a request, stopping before the database: the
// input is the operation's path on its first line and the body after it. The database refuses
// whatever reaches it (a fault injected on purpose), so each input is answered from what the
// request says alone. Every answer is one JSON object whose `ok` agrees with its status and whose
// error is one of the table's with that table's status; no answer is a 5xx but `internal`, and that
// one only once the fault was met.
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "../fuzz_support.hpp"
#include "api.hpp"
#include "errors.hpp"
#include "operations.hpp"

namespace {

using namespace torvane;

// Every statement and transaction fails, as a database that has just gone away does.
class RefusingConnection final : public SqlConnection {
  public:
    explicit RefusingConnection(bool& met) : met_(met) {}
    Dialect dialect() const override { return Dialect::sqlite; }
    std::int64_t changes() const override { return 0; }
    SqlRows query(std::string_view, const std::vector<SqlParam>&) override { fault(); }
    void execute_script(std::string_view) override { fault(); }
    void begin(TransactionKind) override { fault(); }
    void commit() override { fault(); }
    void rollback() override {}

  private:
    [[noreturn]] void fault() {
        met_ = true;
        throw DatabaseError("fault injected on purpose");
    }
    bool& met_;
};

// Limits far below the defaults, so that inputs of a few kilobytes reach each of them.
ServiceSettings smallLimits() {
    ServiceSettings settings;
    settings.json.depth = 8;
    settings.json.members = 64;
    settings.json.elements = 256;
    settings.json.string_bytes = 1024;
    settings.record_bytes = 2048;
    settings.answer_bytes = 4096;
    return settings;
}

struct Server {
    bool met = false;
    ConnectionPool pool{[this] { return std::make_unique<RefusingConnection>(met); }, 1};
    HashGate hashing{1, 1};
    Context context{pool, [] { return std::int64_t(1767052800000); }, smallLimits(), hashing};
};

// The refused request's own error, by name; none when the name is not the table's.
bool isKnownError(const std::string& name, int status) {
    for (int index = int(ErrorCode::bad_request); index <= int(ErrorCode::internal); ++index) {
        const auto code = ErrorCode(index);
        if (error_name(code) == name) return http_status(code) == status;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzing::require;
    // What the server logs of a database failure is of no interest here, and would flood the output.
    static const bool quiet = [] {
        std::cerr.rdbuf(nullptr);
        return true;
    }();
    (void)quiet;
    static Server server;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view path = input.substr(0, lineEnd);
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view{} : input.substr(lineEnd + 1);

    server.met = false;
    const ApiAnswer answer = call_operation(server.context, Caller{"127.0.0.1"}, path, body);

    const Json reply = Json::parse(answer.body, nullptr, false);
    require(reply.is_object(), "every answer is one JSON object");
    require(reply.contains("ok") && reply["ok"].is_boolean(), "every answer says ok");
    require(reply["ok"].get<bool>() == (answer.status == 200), "ok exactly when the status is 200");
    if (answer.status == 200) return 0;
    require(reply.contains("error") && reply["error"].is_string(), "a refusal names its error");
    require(isKnownError(reply["error"].get<std::string>(), answer.status),
            "a refusal's error is in the table, with its status");
    if (answer.status >= 500) {
        require(answer.status == 500 && reply["error"] == "internal", "the only 5xx is internal");
        require(server.met, "internal only for the fault injected on purpose");
    }
    return 0;
}
