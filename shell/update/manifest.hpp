#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// What the download host offers: a version of the web files, where its
// archive lies and the archive's SHA-256 digest.
struct Manifest {
    std::int64_t version = 0;
    std::string zip;
    std::string sha256;
    // The newest executable, when the manifest names one ("shell": {"version", "url"}); a member of
    // the wrong form is left out, and the rest of the manifest still counts.
    std::int64_t shellVersion = 0;
    std::string shellUrl;
};

// Reads the first JSON value of the body. Keys the record lacks are ignored
// and missing ones stay empty; a value of the wrong JSON type, or a body whose
// first value is no object, gives nothing.
std::optional<Manifest> decodeManifest(std::string_view body);

} // namespace torvane
