/*
 * Checks the JSON text the shell writes and how it reads its saved state back. The string cases
 * pin the escapes, the object cases the key order, and the state cases pass the text from
 * stateText through parseStateText to show that nothing is lost. Text that does not parse as a
 * whole must give the same state as no installation: version 0 and an empty folder.
 */
#include <gtest/gtest.h>

#include "json_write.hpp"
#include "state_file.hpp"

namespace torvane {
namespace {

TEST(JsonWrite, EscapesTextForUseInsideAScript) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"نوريفا", "\"نوريفا\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"<script>&", R"("\u003cscript\u003e\u0026")"},
        {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
        {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"\xff", R"("\ufffd")"},
        {"a\xC3", R"("a\ufffd")"},
        {"\xE2\x80", R"("\ufffd\ufffd")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")"},           // overlong form of "/"
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"}, // a lone surrogate
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\x7f", "\"\x7f\""},
    };
    for (const Case& test : cases)
        EXPECT_EQ(jsonString(test.text), test.written) << "text " << test.text;
}

TEST(JsonWrite, WritesObjectKeysInAscendingByteOrder) {
    EXPECT_EQ(jsonObject({}), "{}");
    // Bytes compare as unsigned: "B" is 0x42 and comes before "a" at 0x61, and 0xC3 comes last.
    // With signed bytes it would come first.
    EXPECT_EQ(jsonObject({{"b", "2"}, {"a", "1"}, {"B", "3"}, {"\xC3\xA9", "4"}}),
              "{\"B\":\"3\",\"a\":\"1\",\"b\":\"2\",\"\xC3\xA9\":\"4\"}");
}

TEST(JsonWrite, WritesTheStateFileCompactlyInItsKeyOrder) {
    struct Case {
        std::int64_t version;
        std::string dir;
        std::string written;
    };
    const Case cases[] = {
        {0, "", R"({"version":0,"dir":""})"},
        {3, "/home/u/.config/velto-apps/torvane/site-3",
         R"({"version":3,"dir":"/home/u/.config/velto-apps/torvane/site-3"})"},
        {12, "C:\\Users\\x\\site-12", R"({"version":12,"dir":"C:\\Users\\x\\site-12"})"},
        {-1, "a<b", R"({"version":-1,"dir":"a\u003cb"})"},
    };
    for (const Case& test : cases) {
        const ShellState state{test.version, test.dir};
        EXPECT_EQ(stateText(state), test.written);
        ShellState back = parseStateText(stateText(state));
        EXPECT_EQ(back.Version, test.version);
        EXPECT_EQ(back.Dir, test.dir);
    }
}

TEST(JsonWrite, ReadsMalformedStateAsNothingInstalled) {
    const std::string texts[] = {"",
                                 "not json",
                                 "[]",
                                 "{\"version\":\"3\",\"dir\":\"/x\"}",
                                 "{\"version\":3.5,\"dir\":\"/x\"}",
                                 "{\"version\":3,\"dir\":7}",
                                 "{\"version\":3,\"dir\":\"/x\"} trailing"};
    // One bad field discards the whole state: a valid version 3 beside a numeric dir still reads
    // as version 0, so no version is ever paired with a folder that was not read.
    for (const std::string& text : texts) {
        ShellState state = parseStateText(text);
        EXPECT_EQ(state.Version, 0) << text;
        EXPECT_EQ(state.Dir, "") << text;
    }
    // Reading, unlike writing, depends on neither the key order nor the absence of other keys.
    ShellState extra = parseStateText(R"({"dir":"/x","other":[1],"version":4})");
    EXPECT_EQ(extra.Version, 4);
    EXPECT_EQ(extra.Dir, "/x");
}

} // namespace
} // namespace torvane
