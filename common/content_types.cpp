/*
 * Builds a table from file extensions to content types and answers lookups in it.
 * parseMimeTypesTable turns mime.types text into rows, the ContentTypes constructor lays the
 * system's rows over the built-in ones, and forExtension searches the result. A lookup takes the
 * dotted form that extensionOf cuts from a name.
 */
#include "content_types.hpp"

#include <algorithm>

namespace torvane {
namespace {

// Lives as long as the program, so forExtension can return a reference to it.
const std::string octetStream = "application/octet-stream";

const std::pair<const char*, const char*> builtInRows[] = {
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".wasm", "application/wasm"},
    {".woff2", "font/woff2"},
    {".pdf", "application/pdf"},
    {".xml", "text/xml; charset=utf-8"},
};

// Takes in '\r', so that lines ending in CRLF leave no stray byte on their last extension; '\n'
// does not get here, as the lines are split on it.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// rfind at position 0 tests the prefix only: "text/css" gains the charset, while
// "text/css;Charset=x" and "image/png" stay as they are.
std::string withCharset(const std::string& type) {
    if (type.rfind("text/", 0) == 0 && lowerAscii(type).find("charset=") == std::string::npos)
        return type + "; charset=utf-8";
    return type;
}

} // namespace

std::map<std::string, std::string> parseMimeTypesTable(std::string_view text) {
    std::map<std::string, std::string> table;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::string type;
        while (!line.empty()) {
            while (!line.empty() && isSpace(line.front()))
                line.remove_prefix(1);
            std::size_t length = 0;
            while (length < line.size() && !isSpace(line[length]))
                ++length;
            if (length == 0) break;
            std::string_view field = line.substr(0, length);
            line.remove_prefix(length);
            // The first field of a line is the type and the later ones are extensions: "text/css
            // css" stores ".css" with "text/css; charset=utf-8".
            if (type.empty()) {
                type = withCharset(std::string(field));
                continue;
            }
            std::string extension(1, '.');
            extension.append(field);
            // try_emplace keeps a row already there, so the first line that names an extension
            // wins.
            table.try_emplace(std::move(extension), type);
        }
    }
    return table;
}

std::string_view extensionOf(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view extension = name.substr(dot);
    if (extension.find_first_of("/\\") != std::string_view::npos) return {};
    return extension;
}

ContentTypes::ContentTypes(const std::map<std::string, std::string>& systemTypes) {
    for (const auto& [extension, type] : builtInRows)
        types.emplace(extension, type);
    for (const auto& [extension, type] : systemTypes) {
        // Some systems still register text/plain for scripts; browsers refuse to run those.
        if (lowerAscii(extension) == ".js" && lowerAscii(type).rfind("text/plain", 0) == 0) continue;
        types.insert_or_assign(extension, type);
    }
}

const std::string& ContentTypes::forExtension(std::string_view extension) const {
    if (extension.empty()) return octetStream;
    if (auto found = types.find(extension); found != types.end()) return found->second;
    // Keys are stored as given, so the exact spelling is tried first; ".PNG" then falls back to
    // ".png".
    if (auto found = types.find(lowerAscii(extension)); found != types.end()) return found->second;
    return octetStream;
}

} // namespace torvane
