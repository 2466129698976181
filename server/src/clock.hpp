#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace torvane {

// Milliseconds since the epoch; passed in so that time-dependent rules can be driven by tests.
using Clock = std::function<std::int64_t()>;

inline std::int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The wall clock moved by the whole seconds written in `offset_file` (read at every call; a missing
// or unreadable file moves it by nothing). Tests of the real binary set the server's day and move
// its time on through it instead of waiting.
Clock shifted_test_clock(std::filesystem::path offset_file);

} // namespace torvane
