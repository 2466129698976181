// Update archives as the download host might send them, unpacked as the update does: whatever the
// bytes, nothing is written outside the target folder, no link is made, and the files written stay
// within the unpack budget.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../fuzz_support.hpp"
#include "update/unzip.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using fuzzing::require;

// Small, so that an archive that inflates without end is cut off quickly.
constexpr std::uint64_t budget = 64 << 10;

struct Work {
    fuzzing::WorkFolder work{"zip"};
    fs::path folder = work.path;
    fs::path archive = folder / "update.zip";
    fs::path target = folder / "site-2";
};

Work& work() {
    static Work instance;
    return instance;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const auto& text = path.native();
    const auto& root = folder.native();
    return text == root || (text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
                            text[root.size()] == fs::path::preferred_separator);
}

// Everything in the work folder after an unpack: the archive, the target folder and what lies in it.
void checkWorkFolder(const Work& place) {
    std::uint64_t written = 0;
    for (auto item = fs::recursive_directory_iterator(place.folder);
         item != fs::recursive_directory_iterator(); ++item) {
        const fs::path& path = item->path();
        require(!item->is_symlink(), "the unpack makes no links");
        if (path == place.archive) continue;
        require(inside(path, place.target), "nothing is written outside the target folder");
        if (item->is_regular_file()) written += item->file_size();
    }
    require(written <= budget, "the files written stay within the unpack budget");
}

} // namespace
} // namespace torvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    Work& place = work();
    {
        std::ofstream out(place.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    unzip(place.archive, place.target, budget);
    checkWorkFolder(place);
    std::error_code ignored;
    fs::remove_all(place.target, ignored);
    return 0;
}
