/*
 * Decodes a manifest body in two stages: the three top-level fields must all read well, while the
 * nested shell part may fail without costing the rest.
 */
#include "manifest.hpp"

#include "../json_read.hpp"

#include <sstream>

namespace torvane {

std::optional<Manifest> decodeManifest(std::string_view body) {
    // A stream read takes the first value and leaves whatever follows it.
    std::istringstream input{std::string(body)};
    nlohmann::json value;
    try {
        input >> value;
    } catch (const nlohmann::json::exception&) {
        // Malformed text, an empty body and a number too large to represent all throw types
        // derived from this base class.
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    Manifest manifest;
    const FieldRead reads[] = {
        readIntegerField(value, "version", manifest.version),
        readTextField(value, "zip", manifest.zip),
        readTextField(value, "sha256", manifest.sha256),
    };
    for (FieldRead read : reads)
        if (read != FieldRead::Ok) return std::nullopt;
    if (auto shell = value.find("shell"); shell != value.end() && shell->is_object()) {
        // A scratch record keeps the pair whole: a good version beside a bad or empty url leaves
        // both defaults in place.
        Manifest named;
        if (readIntegerField(*shell, "version", named.shellVersion) == FieldRead::Ok &&
            readTextField(*shell, "url", named.shellUrl) == FieldRead::Ok && !named.shellUrl.empty()) {
            manifest.shellVersion = named.shellVersion;
            manifest.shellUrl = named.shellUrl;
        }
    }
    return manifest;
}

} // namespace torvane
