/*
 * Turns a decoded path and a raw query into an HttpAnswer. The handle function tries the built-in
 * routes first and leaves other paths to serveStatic, which reads from the content source and adds
 * the bar to HTML pages. The place of the noteActivity call among the routes decides what counts
 * as activity, so moving a route across it changes that.
 */
#include "router.hpp"

#include "copy_key.hpp"
#include "inject_bar.hpp"
#include "path_clean.hpp"
#include "url_text.hpp"

namespace torvane {
namespace {

constexpr std::string_view htmlType = "text/html; charset=utf-8";

HttpAnswer serveStatic(const RouterContext& context, std::string_view path) {
    std::string name = staticFileName(path);
    std::optional<FileBytes> bytes = context.contentFS.read(name);
    // Screen paths of the app have no dot anywhere; they all load the app.
    if (!bytes && name.find('.') == std::string::npos) {
        // The name changes along with the bytes, so the check below sees an HTML page and injects
        // the bar.
        name = "index.html";
        bytes = context.contentFS.read(name);
    }
    // Reached for a missing name with a dot, such as "logo.png", or when index.html itself is
    // missing.
    if (!bytes) return {404, std::string(htmlType), notFoundPage};
    if (name.ends_with(".html")) return {200, std::string(htmlType), injectBar(bytesOf(*bytes))};
    return {200, context.contentTypes.forExtension(extensionOf(name)), std::move(*bytes)};
}

} // namespace

std::string barScriptAnswer(std::string_view barConfigJSON, std::string_view overlayScript) {
    // Both parts go in unescaped, so the configuration must already be a complete script
    // expression.
    std::string answer = "window.__VELTO_CFG=";
    answer.append(barConfigJSON);
    answer.append(";\n");
    answer.append(overlayScript);
    return answer;
}

HttpAnswer forbiddenAnswer() {
    return {403, "text/plain; charset=utf-8", std::string_view("403 Forbidden")};
}

void noteActivity(const RouterContext& context) {
    context.lastActivity.exchange(context.clock.nowSeconds());
}

HttpAnswer handle(const RouterContext& context, std::string_view path, std::string_view query,
                  RequestFrom from) {
    if (path == "/__copy") {
        auto challenge = firstQueryValue(query, "c");
        std::optional<std::string> proof;
        if (challenge && isCopyChallenge(*challenge) && context.proveCopy)
            proof = context.proveCopy(*challenge);
        // A missing or malformed challenge, an unset proveCopy and an empty proof all get the same
        // page as a missing file.
        if (!proof || proof->empty()) return {404, std::string(htmlType), notFoundPage};
        return {200, "text/plain; charset=utf-8", std::move(*proof)};
    }
    if (path == "/__open" && from != RequestFrom::OwnPage) return forbiddenAnswer();
    noteActivity(context);
    if (path == "/__open") {
        auto address = firstQueryValue(query, "u");
        // The answer is 204 whether or not an address was passed on, so it does not tell the page
        // if anything opened.
        if (address && !address->empty() && context.openOutside) context.openOutside(std::move(*address));
        return {204, "", std::string_view{}};
    }
    if (path == "/__bar.js")
        return {200, "application/javascript; charset=utf-8", std::string_view(context.barScriptAnswer)};
    if (path == "/__qr.png") return {200, "image/png", context.qrImage};
    return serveStatic(context, path);
}

} // namespace torvane
