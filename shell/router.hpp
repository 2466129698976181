#pragma once
// The one handler every request reaches: three built-in routes, else static files with the page fallback.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "content_source.hpp"
#include "content_types.hpp"
#include "path_clean.hpp"

namespace torvane {

struct HttpAnswer {
    unsigned status = 200;
    std::string contentType; // empty: no content type header
    FileBytes body;
};

inline constexpr std::string_view notFoundPage = "<!doctype html><meta charset=utf-8><h1>Not found</h1>";

// The answer to a request the shell refuses to serve; it does not count as activity.
HttpAnswer forbiddenAnswer();

// Whether a request was made by one of the shell's own pages (see request_origin.hpp).
enum class RequestFrom { OwnPage, Elsewhere };

// Values fixed before serving starts; `lastActivity` is the only thing a request changes.
struct RouterContext {
    const ContentSource& contentFS;
    const ContentTypes& contentTypes;
    std::string barScriptAnswer; // "window.__VELTO_CFG=" + config JSON + ";\n" + overlay script
    std::string_view qrImage;
    const Clock& clock;
    std::atomic<std::int64_t>& lastActivity;
    std::function<void(std::string address)> openOutside;
    // The proof for a challenge that a later start sends (copy_key.hpp); empty without a key.
    std::function<std::optional<std::string>(std::string_view challenge)> proveCopy;
};

std::string barScriptAnswer(std::string_view barConfigJSON, std::string_view overlayScript);

// "/__copy?c=<challenge>" answers a later start's challenge without counting as activity. Otherwise
// marks the activity, then answers. `path` is percent-decoded; `query` is the raw query text. Only the
// shell's own pages may open addresses outside the window: "/__open" from elsewhere is refused, and
// counts as no activity.
HttpAnswer handle(const RouterContext& context, std::string_view path, std::string_view query,
                  RequestFrom from);

void noteActivity(const RouterContext& context);

} // namespace torvane
