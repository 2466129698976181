// The state file as the shell reads it, whatever it holds: reading never fails hard, what was read is
// written back to the same record, and any folder name written is read back as written (invalid UTF-8
// as U+FFFD, the record kept).
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../fuzz_support.hpp"
#include "state_file.hpp"

namespace {

// Whether the text survives the JSON library's own writer untouched (it replaces invalid UTF-8).
bool isUtf8(std::string_view text) {
    const nlohmann::json value = std::string(text);
    const std::string written = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(written, nullptr, false) == value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    using fuzzing::require;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const ShellState read = parseStateText(text);
    const ShellState again = parseStateText(stateText(read));
    require(again.Version == read.Version && again.Dir == read.Dir, "a state read is written back unchanged");

    const ShellState named{static_cast<std::int64_t>(size) - 7, std::string(text)};
    const ShellState back = parseStateText(stateText(named));
    require(back.Version == named.Version, "the version of a written state is read back");
    if (isUtf8(text)) require(back.Dir == named.Dir, "a folder name in UTF-8 is read back as written");
    return 0;
}
