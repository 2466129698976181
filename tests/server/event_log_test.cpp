// The operator's log against a clock the test moves: lines stay whole and parseable, and refusals
// past the minute's share are only counted.
#include "event_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace torvane;

namespace {

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines, so the size is the
// number of lines logged.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(EventLog, RefusalsPastTheMinutesShareAreCountedAndSaidOnce) {
    std::ostringstream out;
    std::int64_t now = 1'800'000'000'000;
    // The clock captures `now` by reference, so adding to `now` below moves the log's time too; 3
    // is the share of refusals per minute.
    EventLog log(
        out, LogFormat::text, [&] { return now; }, 3);
    for (int index = 0; index < 10; ++index)
        log.refusal("/api/v2/login", "192.0.2.1", "pin-address");
    EXPECT_EQ(lines_of(out.str()).size(), 3u);
    now += 60'000;
    // The first refusal of the new minute brings out the count before its own line: 10 - 3 = 7
    // unlogged, and 3 + 1 + 1 = 5 lines in all.
    log.refusal("/api/v2/login", "192.0.2.1", "pin-address");
    auto lines = lines_of(out.str());
    // Stops the test here on a wrong count, since indexing `lines[3]` and `lines[4]` past the end
    // would be undefined.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "2027-01-15T08:01:00Z refusals-unlogged count=7");
    EXPECT_EQ(lines[4],
              "2027-01-15T08:01:00Z refused operation=/api/v2/login address=192.0.2.1 limit=pin-address");
}

TEST(EventLog, ValuesThatCouldSplitALineAreQuoted) {
    std::ostringstream text;
    EventLog log(text, LogFormat::text, [] { return std::int64_t(0); });
    // Unquoted, the newline would start a second line, and `next=line` would read as a field of
    // its own.
    log.event("database-error", {{"error", "disk \"full\"\nnext=line"}, {"empty", ""}});
    EXPECT_EQ(text.str(),
              "1970-01-01T00:00:00Z database-error error=\"disk \\\"full\\\"\\nnext=line\" empty=\"\"\n");

    std::ostringstream json;
    EventLog as_json(json, LogFormat::json, [] { return std::int64_t(0); });
    as_json.event("start", {{"version", "1.2.3"}});
    // Parsing throws unless the whole line is one JSON value; the comparison ignores key order.
    auto entry = nlohmann::json::parse(lines_of(json.str()).at(0));
    EXPECT_EQ(entry,
              (nlohmann::json{{"time", "1970-01-01T00:00:00Z"}, {"event", "start"}, {"version", "1.2.3"}}));
}

} // namespace
