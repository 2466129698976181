// Runs a fuzz target once on every file of the folders (or files) given, outside libFuzzer: the
// seed corpus, with the regression cases that fuzzing found, as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runOne(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that reading past its end is caught as under libFuzzer.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int index = 1; index < argc; ++index) {
        const std::filesystem::path given(argv[index]);
        if (!std::filesystem::is_directory(given)) {
            runOne(given);
            ++count;
            continue;
        }
        for (const auto& item : std::filesystem::recursive_directory_iterator(given))
            if (item.is_regular_file()) {
                runOne(item.path());
                ++count;
            }
    }
    std::printf("%zu inputs ran\n", count);
    return count > 0 ? 0 : 1;
}
