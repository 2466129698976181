#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace torvane {

// Milliseconds since the epoch; passed in so that time-dependent rules can be driven by tests.
using Clock = std::function<std::int64_t()>;

inline std::int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace torvane
