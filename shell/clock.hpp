#pragma once
// Wall-clock time and waiting, passed in so that the idle end can be tested without waiting.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace torvane {

class Clock {
  public:
    virtual ~Clock() = default;
    // Unix time in whole seconds.
    virtual std::int64_t nowSeconds() const = 0;
    virtual void sleepFor(std::chrono::seconds duration) const = 0;
};

std::unique_ptr<Clock> systemClock();

// For tests of the real binary only: the wall clock shifted by the whole seconds written in the file,
// and each sleep cut to a tenth of a second, so a test can move the shell twenty minutes ahead at once.
std::unique_ptr<Clock> shiftedTestClock(std::filesystem::path offsetFile);

} // namespace torvane
