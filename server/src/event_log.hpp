#pragma once
// What the server tells its operator: one whole line per event, as text or as JSON for log
// collectors. Refusals by limits are counted per minute, so an attack cannot fill the disk: past
// `refusals_per_minute` they are only counted, and the count is said once the minute is over.
#include "clock.hpp"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace torvane {

enum class LogFormat { text, json };

using LogFields = std::vector<std::pair<std::string, std::string>>;

class EventLog {
  public:
    EventLog(std::ostream& out, LogFormat format, Clock clock, int refusals_per_minute = 60)
        : out_(out), format_(format), clock_(std::move(clock)), refusals_per_minute_(refusals_per_minute) {}

    void event(const std::string& name, const LogFields& fields);
    // A call refused by a limit or lockout: the operation, the address counted and what the limit
    // counts (never the PIN, code or token tried).
    void refusal(const std::string& operation, const std::string& address, const std::string& limit);

  private:
    void write_line(std::int64_t now, const std::string& name, const LogFields& fields);

    std::ostream& out_;
    LogFormat format_;
    Clock clock_;
    int refusals_per_minute_;
    std::mutex mutex_;
    std::int64_t minute_ = -1;
    int refusals_in_minute_ = 0;
    std::int64_t unlogged_ = 0;
};

} // namespace torvane
