#pragma once
// What the fuzz targets share: how a failed property is reported (the property, then an abort, which
// libFuzzer and the replay driver's test count as a finding), and a work folder of their own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// "site-2" in the work folder, holding a few web files, with a secret (a text starting "SECRET-")
// in every place a request path could climb to: the folder above, siblings whose names start with
// the folder's, and a folder inside the parent. Yields the served folder.
inline std::filesystem::path siteWithSecretsBeside(const std::filesystem::path& work) {
    auto write = [](const std::filesystem::path& file, std::string_view text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    const std::filesystem::path root = work / "site-2";
    write(root / "index.html", "<html><head></head><body>index</body></html>");
    write(root / "app.js", "var app;");
    write(root / "css" / "app.css", "body{}");
    write(root / "a.b" / "c", "inside a folder with a dot");
    write(work / "secret.txt", "SECRET-above");
    write(work / "secret", "SECRET-above-no-dot");
    write(work / "site-2-old" / "index.html", "SECRET-sibling");
    write(work / "site-20" / "app.js", "SECRET-sibling-20");
    write(work / "data" / "state.json", "SECRET-state");
    return root;
}

} // namespace torvane::fuzzing
