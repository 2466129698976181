#include "config.hpp"

#include "json_read.hpp"

namespace torvane {

std::optional<Config> parseConfig(std::string_view text) {
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    Config config;
    if (document.is_null()) return config;
    if (!document.is_object()) return std::nullopt;
    const FieldRead reads[] = {
        readTextField(document, "slug", config.Slug),
        readTextField(document, "title", config.Title),
        readIntegerField(document, "version", config.Version),
        readTextField(document, "updateUrl", config.UpdateURL),
        readTextField(document, "winUrl", config.WinURL),
        readTextField(document, "apkUrl", config.ApkURL),
        readTextField(document, "pageUrl", config.PageURL),
    };
    for (FieldRead read : reads)
        if (read != FieldRead::Ok) return std::nullopt;
    return config;
}

} // namespace torvane
