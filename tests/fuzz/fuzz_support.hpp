#pragma once
// What the fuzz targets share: how a failed property is reported (the property, then an abort, which
// libFuzzer and the replay driver's test count as a finding), and a work folder of their own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace torvane::fuzzing {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

// A new folder in the temporary folder, removed with everything in it when the process ends normally.
class WorkFolder {
  public:
    explicit WorkFolder(std::string_view label) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("torvane-fuzz-" + std::string(label) + "-XXXXXX"))
                .string();
        require(::mkdtemp(pattern.data()) != nullptr, "a work folder can be made");
        path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    std::filesystem::path path;
};

} // namespace torvane::fuzzing
