/*
 * Runs each task on the thread calling enter() or done(), after releasing the lock.
 */
#include "wake_line.hpp"

namespace torvane {

void WakeLine::enter(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= at_once_) {
            waiting_.push_back(std::move(task));
            return;
        }
        ++running_;
    }
    task();
}

void WakeLine::done() {
    Task next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        // The finished turn passes to the oldest waiter, so running_ stays unchanged and newcomers
        // still queue.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next();
}

} // namespace torvane
