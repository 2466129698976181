/*
 * Gathers the overlay's settings into a map of strings and has the JSON writer turn them into
 * text, so numbers such as versions come out quoted.
 */
#include "bar_config.hpp"

#include "../json_write.hpp"

namespace torvane {

std::string buildBarConfig(const Config& config, const std::optional<NewestShell>& newest) {
    // A std::map writes its keys in ascending byte order.
    std::map<std::string, std::string> fields{
        {"platform", "windows"},
        {"title", config.Title},
        {"winUrl", config.WinURL},
        {"apkUrl", config.ApkURL},
        {"pageUrl", config.PageURL},
        {"qrUrl", "/__qr.png"},
        {"shellVersion", std::to_string(config.Version)},
    };
    // Without a strictly newer version both keys are absent, not empty.
    if (newest && newest->version > config.Version) {
        fields["newShellVersion"] = std::to_string(newest->version);
        fields["newShellUrl"] = newest->url;
    }
    return jsonObject(fields);
}

} // namespace torvane
