#include "idle_loop.hpp"

namespace torvane {

void runIdleLoop(const Clock& clock, const std::atomic<std::int64_t>& lastActivity) {
    while (true) {
        clock.sleepFor(idleCheckInterval);
        if (idleTimeIsUp(lastActivity.load(), clock.nowSeconds())) return;
    }
}

} // namespace torvane
