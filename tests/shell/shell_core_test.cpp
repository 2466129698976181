/*
 * Covers the small parts the shell is built from: saving state, adding the bar to a page, content
 * types, URL text, the built-in configuration, names in the site tree, port numbers and the idle
 * loop. Most are plain functions checked by tables of input and result. The state file runs
 * against a temporary folder, and the idle loop against a clock that the test moves, so neither
 * touches the user's data nor waits in real time.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "config.hpp"
#include "content_source.hpp"
#include "content_types.hpp"
#include "idle_loop.hpp"
#include "inject_bar.hpp"
#include "listen_port.hpp"
#include "state_file.hpp"
#include "update_temp_folder.hpp"
#include "url_text.hpp"

namespace torvane {
namespace {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StateFile, ReplacesTheFileWholeOrLeavesThePreviousOneInForce) {
    testing::TempFolder folder;
    ShellPaths paths{folder.path() / "data", folder.path() / "data" / "state.json", {}, {}, {}};
    // The test does not create the data folder, so the first save has to.
    saveState(paths, {3, "/x/site-3"});
    EXPECT_EQ(fileText(paths.statePath), "{\"version\":3,\"dir\":\"/x/site-3\"}");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "state.json.tmp"));

    // A write that cannot be completed keeps the earlier state.
    std::filesystem::create_directory(folder.path() / "data" / "state.json.tmp");
    // A directory now holds the temporary name, so the new text cannot be written there. The save
    // must give up without throwing and before it touches state.json, which is why version 3 is
    // still read.
    saveState(paths, {4, "/x/site-4"});
    EXPECT_EQ(loadState(paths).Version, 3);
    // Clears the temporary name, so the next save shows that a failed one does no lasting harm.
    std::filesystem::remove(folder.path() / "data" / "state.json.tmp");

    saveState(paths, {4, "/x/site-4"});
    EXPECT_EQ(loadState(paths).Version, 4);
    EXPECT_EQ(loadState(paths).Dir, "/x/site-4");
}

TEST(InjectBar, PutsTheTagBeforeTheLastBodyEndInAnyCase) {
    struct Case {
        std::string page;
        std::string result;
    };
    // Copied into a std::string so that + can join it to the literals.
    const std::string tag(overlayTag);
    // The search ignores case but the page's own spelling is kept. With two end tags the last one
    // counts, and "</body" without its ">" is no end tag, so the bar goes to the end of the page.
    const Case cases[] = {
        {"<body>x</body></html>", "<body>x" + tag + "</body></html>"},
        {"<BODY>x</BODY>", "<BODY>x" + tag + "</BODY>"},
        {"a</BoDy>b", "a" + tag + "</BoDy>b"},
        {"</body>1</body>2", "</body>1" + tag + "</body>2"},
        {"no end tag", "no end tag" + tag},
        {"", tag},
        {"</body", "</body" + tag},
        {"نص</body>", "نص" + tag + "</body>"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(injectBar(test.page), test.result) << "page " << test.page;
    // Pins the length of the tag, and with it how much each page grows.
    EXPECT_EQ(overlayTag.size(), 33u);
}

TEST(ContentTypes, PrefersSystemTypesExceptPlainTextScripts) {
    // Each row is a type followed by its extensions, split by any run of tabs or spaces. A "#"
    // starts a comment even after an entry, and a type without extensions adds nothing. Text types
    // gain a UTF-8 charset as they are read.
    auto system = parseMimeTypesTable("# comment\n"
                                      "text/css\t\tcss\n"
                                      "application/manifest+json webmanifest\n"
                                      "text/plain txt js\n"
                                      "image/x-test png # trailing comment\n"
                                      "text/html; charset=iso-8859-1 htmx\n"
                                      "lonely/type\n");
    EXPECT_EQ(system.at(".css"), "text/css; charset=utf-8");
    EXPECT_EQ(system.at(".txt"), "text/plain; charset=utf-8");
    ContentTypes types(system);
    struct Case {
        std::string extension;
        std::string type;
    };
    // The table wins for .png, but its text/plain for .js is passed over, since browsers can
    // refuse to run a module script sent as plain text. Extensions match in any case, and types
    // the table lacks, such as .json, come from the built-in list.
    const Case cases[] = {
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
        {".png", "image/x-test"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".CSS", "text/css; charset=utf-8"},
        {".unknown", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(types.forExtension(test.extension), test.type) << "extension " << test.extension;
    // Without the table this extension has no type, so the answer above came from the system and
    // not from the built-in list.
    EXPECT_EQ(ContentTypes({}).forExtension(".webmanifest"), "application/octet-stream");
}

TEST(ContentTypes, TakesTheExtensionFromTheLastDotOfTheName) {
    struct Case {
        std::string name;
        std::string extension;
    };
    // The dot must come after the last slash or backslash, so the one in "a.b/c" belongs to a
    // folder and gives no extension. A final dot is an extension of its own, ".".
    const Case cases[] = {
        {"app.js", ".js"}, {"a.b/c", ""}, {"a/b.c.d", ".d"}, {"noext", ""}, {"x.", "."}, {"a.b\\c", ""},
    };
    for (const Case& test : cases)
        EXPECT_EQ(extensionOf(test.name), test.extension) << "name " << test.name;
}

TEST(UrlText, DecodesPercentEscapesAndQueryValues) {
    // A plus sign is a space only in query values, so paths keep it. The decoded ".." is left in
    // place, as decoding does not clean the path.
    EXPECT_EQ(percentDecode("/a%2e%2E/b+c", PlusSign::Literal), "/a../b+c");
    EXPECT_EQ(percentDecode("%D9%86", PlusSign::Literal), "\xD9\x86");
    EXPECT_FALSE(percentDecode("%", PlusSign::Literal));
    EXPECT_FALSE(percentDecode("%4", PlusSign::Literal));
    EXPECT_FALSE(percentDecode("%zz", PlusSign::Literal));
    // The query is split at "&" and "=" before decoding. Decoding first would let the encoded
    // "?x=1" inside the value be taken for query syntax.
    EXPECT_EQ(firstQueryValue("u=https%3A%2F%2Fa.example%2F%3Fx%3D1&u=second", "u"),
              "https://a.example/?x=1");
    EXPECT_EQ(firstQueryValue("a=1&u=a+b", "u"), "a b");
    // A key without "=" has an empty value, which is not the same as the missing key below that
    // gives nothing.
    EXPECT_EQ(firstQueryValue("u", "u"), "");
    // A value that cannot be decoded is passed over and the search goes on to the next one of that
    // name.
    EXPECT_EQ(firstQueryValue("u=%zz&u=ok", "u"), "ok");
    EXPECT_FALSE(firstQueryValue("x=1", "u"));
    EXPECT_FALSE(firstQueryValue("", "u"));
}

TEST(UrlText, AcceptsOnlyAbsoluteWebAddressesForTheUrlHandler) {
    struct Case {
        std::string address;
        bool accepted;
    };
    const Case cases[] = {
        {"https://downloads.example/torvane/torvane.apk", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"https://user@host.example/x", true},
        {"https://[::1]:80/", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"mailto:a@b.c", false},
        {"https://", false},
        {"https:///path", false},
        {"http:example.org", false},
        {"https://a.example/ x", false},
        {"https://a.example/\nx", false},
        {"--help", false},
        {"", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(isWebAddress(test.address), test.accepted) << "address " << test.address;
}

TEST(Config, ParsesTheBuiltInRecordAndRefusesBrokenText) {
    auto config = parseConfig(R"({"slug":"torvane","title":"نوريفا","version":1,"updateUrl":"u",)"
                              R"("winUrl":"w","apkUrl":"a","pageUrl":"p","icon_png":"x.png"})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Slug, "torvane");
    EXPECT_EQ(config->Title, "نوريفا");
    EXPECT_EQ(config->Version, 1);
    EXPECT_EQ(config->UpdateURL, "u");
    EXPECT_EQ(config->PageURL, "p");
    // A missing key leaves its default, while a key with a value of the wrong type makes the whole
    // record fail, as the broken texts below show.
    auto sparse = parseConfig(R"({"slug":"s"})");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->Version, 0);
    EXPECT_EQ(sparse->UpdateURL, "");
    for (const char* broken : {"", "{", "{\"slug\":1}", "{\"version\":\"1\"}", "[1]", "{} x"})
        EXPECT_FALSE(parseConfig(broken)) << broken;
}

TEST(ContentSource, AcceptsOnlyRelativeNamesInsideTheTree) {
    // Two dots are refused only as a whole segment, so "a..b/c" is a good name, and so is one that
    // starts with a single dot.
    for (const char* good : {"index.html", "img/a.png", "a..b/c", ".hidden", "a b.js"})
        EXPECT_TRUE(isTreeName(good)) << good;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../b", "a//b", "./a", "a/", "a/."})
        EXPECT_FALSE(isTreeName(bad)) << bad;
    // The explicit length keeps the zero byte inside the string. Without it the text would end
    // after "a", which is a good name.
    EXPECT_FALSE(isTreeName(std::string("a\0b", 3)));
}

TEST(ListenPort, ReadsOnlyDecimalPortNumbers) {
    // Zero is a real result here and differs from the empty one that a refusal gives.
    EXPECT_EQ(parsePortText("0"), 0);
    EXPECT_EQ(parsePortText("8080"), 8080);
    EXPECT_EQ(parsePortText("65535"), 65535);
    // 65536 is one more than 16 bits can hold and would wrap to 0 if it were only cut down, so the
    // range has to be checked before narrowing.
    for (const char* bad : {"", "65536", "-1", "80a", " 80", "http", "123456"})
        EXPECT_FALSE(parsePortText(bad)) << bad;
}

// A clock that moves only when the loop sleeps, by the steps a test gives it.
class SteppedClock final : public Clock {
  public:
    explicit SteppedClock(std::deque<std::int64_t> times) : times(std::move(times)) {}
    std::int64_t nowSeconds() const override { return current; }
    // Clock declares this const, so the fields it changes are mutable. Each sleep takes the next
    // time from the list, which lets a test move the clock forwards, backwards or by a jump.
    void sleepFor(std::chrono::seconds duration) const override {
        // Holds the loop to a check every 30 seconds.
        EXPECT_EQ(duration, std::chrono::seconds(30));
        ++sleeps;
        ASSERT_FALSE(times.empty()) << "the loop kept going past the last time";
        current = times.front();
        times.pop_front();
    }
    mutable int sleeps = 0;

  private:
    mutable std::deque<std::int64_t> times;
    mutable std::int64_t current = 0;
};

TEST(IdleLoop, EndsOnlyWhenMoreThanTwentyMinutesHavePassed) {
    std::atomic<std::int64_t> lastActivity{1000};
    // With the last activity at 1000, the idle times are 30, 600, 1200 and 1201 seconds, and only
    // the last is over the limit.
    SteppedClock clock({1030, 1600, 2200, 2201});
    runIdleLoop(clock, lastActivity);
    EXPECT_EQ(clock.sleeps, 4); // 1200 s exactly keeps running, 1201 s ends

    // A sudden jump, as after the machine was suspended, counts as idle time: 6000 - 1000 is 5000
    // seconds, so the loop ends at its first wake.
    SteppedClock jumpedAhead({1000 + 5000});
    runIdleLoop(jumpedAhead, lastActivity);
    EXPECT_EQ(jumpedAhead.sleeps, 1);

    // A clock set back gives 500 - 1000 = -500, which must count as not idle; unsigned arithmetic
    // would make it huge and end the loop. The end still comes at 2201, so the step back did not
    // move the last activity.
    SteppedClock setBack({500, 2200, 2201});
    runIdleLoop(setBack, lastActivity);
    EXPECT_EQ(setBack.sleeps, 3);
}

} // namespace
} // namespace torvane
