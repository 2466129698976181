#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace torvane {

// The whole answer of one GET, after any redirects. `error` is set when no
// answer arrived in time (connection, TLS, time limit, body cut short).
struct HttpResult {
    std::optional<std::string> error;
    long status = 0;
    std::string body;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpResult get(const std::string& address) = 0;
};

// The platform's client: redirects followed, the system's certificate store
// and proxy settings, and one time limit that covers each request from the
// first connection to the last byte of the body.
std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit);

} // namespace torvane
