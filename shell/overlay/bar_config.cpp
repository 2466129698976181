#include "bar_config.hpp"

#include "../json_write.hpp"

namespace torvane {

std::string buildBarConfig(const Config& config) {
    // A std::map writes its keys in ascending byte order.
    return jsonObject({
        {"platform", "windows"},
        {"title", config.Title},
        {"winUrl", config.WinURL},
        {"apkUrl", config.ApkURL},
        {"pageUrl", config.PageURL},
        {"qrUrl", "/__qr.png"},
    });
}

} // namespace torvane
