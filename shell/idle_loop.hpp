#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "clock.hpp"

namespace torvane {

inline constexpr std::chrono::seconds idleCheckInterval{30};
inline constexpr std::int64_t idleLimitSeconds = 1200;

// True once more than the limit has passed since the last activity; exactly the limit keeps running.
inline bool idleTimeIsUp(std::int64_t lastActivity, std::int64_t now) {
    return now - lastActivity > idleLimitSeconds;
}

// Returns when the shell has been idle for too long, checking every interval.
void runIdleLoop(const Clock& clock, const std::atomic<std::int64_t>& lastActivity);

} // namespace torvane
