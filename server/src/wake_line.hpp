#pragma once
// Woken waits answer in a line: at most `at_once` of them work out their answers at one time, the
// rest wait their turn, so that a change that wakes every wait of a large service leaves request
// threads free for everyone else's requests.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace torvane {

class WakeLine {
  public:
    using Task = std::function<void()>;
    explicit WakeLine(std::size_t at_once) : at_once_(at_once == 0 ? 1 : at_once) {}

    // Runs `task` now when a turn is free, or once one is; each task that ran calls done() once.
    void enter(Task task);
    void done();

  private:
    std::size_t at_once_;
    std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<Task> waiting_;
};

} // namespace torvane
