#pragma once
// The sixteen operations. Each takes the decoded JSON body and answers a Reply; none knows about
// HTTP. Refusals are decided before anything is written, so a refused call changes nothing but
// the failure counters.
#include "clock.hpp"
#include "errors.hpp"
#include "rate_limit.hpp"
#include "scope.hpp"
#include "sql.hpp"
#include "store.hpp"

#include <string>

namespace torvane {

struct ServiceSettings {
    std::int64_t page_size = 500;
    std::int64_t rate_window_ms = 3600 * 1000;
    std::int64_t pin_failures_per_account = 10;
    std::int64_t pin_failures_per_address = 50;
    std::int64_t lookup_failures_per_address = 30;
};

struct Context {
    ConnectionPool& pool;
    Clock clock;
    ServiceSettings settings;
};

struct Caller {
    std::string address;
};

using Operation = Reply (*)(Context&, const Caller&, const Json&);

Reply op_new(Context&, const Caller&, const Json&);
Reply op_claim(Context&, const Caller&, const Json&);
Reply op_accounts(Context&, const Caller&, const Json&);
Reply op_login(Context&, const Caller&, const Json&);
Reply op_classes(Context&, const Caller&, const Json&);
Reply op_register(Context&, const Caller&, const Json&);
Reply op_register_status(Context&, const Caller&, const Json&);
Reply op_sync(Context&, const Caller&, const Json&);
Reply op_peers(Context&, const Caller&, const Json&);
Reply op_account_list(Context&, const Caller&, const Json&);
Reply op_account_save(Context&, const Caller&, const Json&);
Reply op_account_delete(Context&, const Caller&, const Json&);
Reply op_account_pin(Context&, const Caller&, const Json&);
Reply op_requests_list(Context&, const Caller&, const Json&);
Reply op_requests_decide(Context&, const Caller&, const Json&);
Reply op_church_delete(Context&, const Caller&, const Json&);

// Shared by the operations.
namespace support {

// Reads typed fields; the first problem is kept and reported as bad_request.
class Input {
  public:
    explicit Input(const Json& body) : body_(body) {}
    std::string text(const char* key);
    std::string optional_text(const char* key);
    bool boolean(const char* key);
    std::int64_t optional_count(const char* key);
    const Json* optional_array(const char* key);
    bool ok() const { return problem_.empty(); }
    Reply refusal() const { return Reply::refuse(ErrorCode::bad_request, problem_); }
    void fail(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
    }

  private:
    const Json* find(const char* key) const;
    const Json& body_;
    std::string problem_;
};

std::string trimmed(const std::string& text);
// Upper case, letters and digits only.
std::string normal_code(const std::string& text);
bool is_valid_pin(const std::string& pin);

Json account_json(const Account& account);
Json church_json(const Church& church);

// The account a token names, if it is still active.
std::optional<Account> authenticate(Store& store, const Json& body);

Window window_of(Context& context);
std::vector<Limit> pin_limits(Context& context, const Caller& caller, const std::string& account_id);
std::vector<Limit> lookup_limits(Context& context, const Caller& caller);

// Issues a fresh token for the account and stores only its digest.
std::string issue_token(Store& store, const std::string& account_id, std::int64_t now);

} // namespace support
} // namespace torvane
