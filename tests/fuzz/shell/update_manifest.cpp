// The update manifest as the download host might send it: decoding never fails hard, and a manifest
// is found exactly when the first JSON value of the body is an object whose three fields, where
// present and not null, have their types.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../fuzz_support.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    using fuzzing::require;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto manifest = decodeManifest(body);
    if (!manifest) return 0;

    std::istringstream input{std::string(body)};
    nlohmann::json value;
    input >> value;
    require(value.is_object(), "a manifest comes from an object");
    const auto field = [&](const char* key) -> const nlohmann::json* {
        auto found = value.find(key);
        return found == value.end() || found->is_null() ? nullptr : &*found;
    };
    const nlohmann::json* version = field("version");
    const nlohmann::json* zip = field("zip");
    const nlohmann::json* sha256 = field("sha256");
    require(version ? version->is_number_integer() && version->get<std::int64_t>() == manifest->version
                    : manifest->version == 0,
            "the version is the integer given, or 0");
    require(zip ? zip->get<std::string>() == manifest->zip : manifest->zip.empty(), "the archive address");
    require(sha256 ? sha256->get<std::string>() == manifest->sha256 : manifest->sha256.empty(), "the digest");
    return 0;
}
