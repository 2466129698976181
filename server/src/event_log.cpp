/*
 * Formats events as text or JSON lines and writes them to a shared stream. Both public methods
 * take the mutex before reading the clock and calling write_line, which does not lock for itself;
 * the same mutex guards the per-minute refusal counters.
 */
#include "event_log.hpp"

#include <nlohmann/json.hpp>

#include <ctime>

namespace torvane {
namespace {

std::string utc_time(std::int64_t ms) {
    std::time_t seconds = ms / 1000;
    std::tm parts{};
    // gmtime_r fills the caller's own struct, where gmtime would use storage shared by all
    // threads.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Values in text lines are quoted when they hold a blank, a quote or a control character, so a
// line always splits back into its fields.
std::string text_value(const std::string& value) {
    // An empty value counts as not plain, so it appears as a pair of quotes after the equals sign.
    bool plain = !value.empty();
    for (unsigned char c : value)
        if (c <= ' ' || c == '"' || c == '\\' || c == 0x7f) plain = false;
    if (plain) return value;
    // The replace handler substitutes invalid UTF-8; the default one would throw and lose the
    // line.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void EventLog::event(const std::string& name, const LogFields& fields) {
    std::lock_guard lock(mutex_);
    write_line(clock_(), name, fields);
}

void EventLog::refusal(const std::string& operation, const std::string& address, const std::string& limit) {
    std::lock_guard lock(mutex_);
    std::int64_t now = clock_();
    std::int64_t minute = now / 60000;
    // The next refusal notices a new minute; no timer does. With a limit of 60, 75 refusals in one
    // minute write 60 lines, and the first refusal of a later minute writes count=15 ahead of its
    // own line, before the counters are reset.
    if (minute != minute_) {
        if (unlogged_ > 0) write_line(now, "refusals-unlogged", {{"count", std::to_string(unlogged_)}});
        minute_ = minute;
        refusals_in_minute_ = 0;
        unlogged_ = 0;
    }
    if (refusals_in_minute_ >= refusals_per_minute_) {
        ++unlogged_;
        return;
    }
    ++refusals_in_minute_;
    write_line(now, "refused", {{"operation", operation}, {"address", address}, {"limit", limit}});
}

void EventLog::write_line(std::int64_t now, const std::string& name, const LogFields& fields) {
    std::string line;
    if (format_ == LogFormat::json) {
        nlohmann::ordered_json entry{{"time", utc_time(now)}, {"event", name}};
        for (const auto& [key, value] : fields)
            entry[key] = value;
        line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = utc_time(now) + ' ' + name;
        // Only values are quoted; event names and keys go out as they are, so they must hold no
        // blanks.
        for (const auto& [key, value] : fields)
            line += ' ' + key + '=' + text_value(value);
    }
    line += '\n';
    // One write per line, so lines of concurrent events never interleave.
    out_.write(line.data(), std::streamsize(line.size()));
    out_.flush();
}

} // namespace torvane
