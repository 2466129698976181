#pragma once
// The HTTP/1.1 server on 127.0.0.1: redirects non-canonical paths, sends everything else to `handle`.
#include <cstdint>
#include <memory>
#include <optional>

#include "router.hpp"

namespace torvane {

class LocalServer {
  public:
    // Binds 127.0.0.1 on the port (0: the system chooses); empty when no listener can be opened.
    static std::unique_ptr<LocalServer> open(std::uint16_t port);
    virtual ~LocalServer() = default;
    virtual std::uint16_t port() const = 0;
    // Serves on a few background threads until the process ends. The context must outlive the server.
    virtual void serveInBackground(const RouterContext& context) = 0;
};

// The answer the server gives itself to a path that is not in canonical form, or none.
struct RedirectAnswer {
    std::string location;
};
std::optional<RedirectAnswer> canonicalRedirect(std::string_view rawPath, std::string_view rawQuery);

} // namespace torvane
