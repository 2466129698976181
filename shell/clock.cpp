#include "clock.hpp"

#include <charconv>
#include <thread>

#include "platform/platform.hpp"

namespace torvane {
namespace {

std::int64_t wallSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class SystemClock final : public Clock {
  public:
    std::int64_t nowSeconds() const override { return wallSeconds(); }
    void sleepFor(std::chrono::seconds duration) const override { std::this_thread::sleep_for(duration); }
};

class ShiftedTestClock final : public Clock {
  public:
    explicit ShiftedTestClock(std::filesystem::path offsetFile) : offsetFile(std::move(offsetFile)) {}

    std::int64_t nowSeconds() const override {
        std::int64_t offset = 0;
        if (auto text = platform::readWholeFile(offsetFile)) {
            std::string_view digits = *text;
            while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' '))
                digits.remove_suffix(1);
            std::from_chars(digits.data(), digits.data() + digits.size(), offset);
        }
        return wallSeconds() + offset;
    }
    void sleepFor(std::chrono::seconds) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

  private:
    std::filesystem::path offsetFile;
};

} // namespace

std::unique_ptr<Clock> systemClock() {
    return std::make_unique<SystemClock>();
}

std::unique_ptr<Clock> shiftedTestClock(std::filesystem::path offsetFile) {
    return std::make_unique<ShiftedTestClock>(std::move(offsetFile));
}

} // namespace torvane
