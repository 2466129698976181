/*
 * Pins the exact JSON text that buildBarConfig makes from a Config and, where one is given, the
 * newest shell on offer. Whole strings are compared, so key order, spacing and escapes all count.
 * The cases start from one sample and change either the offered version or the title.
 */
#include "overlay/bar_config.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

// Version 1 is the running version that the offers below are measured against. Slug and UpdateURL
// are filled in as well, but the expected text has no key for them.
Config sampleConfig() {
    Config config;
    config.Slug = "torvane";
    config.Title = "نوريفا";
    config.Version = 1;
    config.UpdateURL = "https://d.example/updates/torvane/version.json";
    config.WinURL = "https://d.example/torvane/torvane.exe";
    config.ApkURL = "https://d.example/torvane/torvane.apk";
    config.PageURL = "https://d.example/torvane/";
    return config;
}

TEST(OverlayBarConfig, WritesItsKeysInByteOrderCompactly) {
    EXPECT_EQ(buildBarConfig(sampleConfig()),
              R"({"apkUrl":"https://d.example/torvane/torvane.apk","pageUrl":"https://d.example/torvane/",)"
              R"("platform":"windows","qrUrl":"/__qr.png","shellVersion":"1","title":"نوريفا",)"
              R"("winUrl":"https://d.example/torvane/torvane.exe"})");
}

TEST(OverlayBarConfig, NamesANewerExecutableOnly) {
    const std::string plain = buildBarConfig(sampleConfig());
    // An offer of the same version or a lower one must leave the text identical to the plain one,
    // with neither key present even though an address was given.
    EXPECT_EQ(buildBarConfig(sampleConfig(), NewestShell{1, "https://d.example/old.exe"}), plain);
    EXPECT_EQ(buildBarConfig(sampleConfig(), NewestShell{0, "https://d.example/older.exe"}), plain);
    const std::string newer = buildBarConfig(sampleConfig(), NewestShell{7, "https://d.example/<new>.exe"});
    // The version is written as a string, and the closing comma shows that the two keys stand
    // before pageUrl, as byte order demands.
    EXPECT_NE(newer.find(R"("newShellUrl":"https://d.example/\u003cnew\u003e.exe","newShellVersion":"7",)"),
              std::string::npos)
        << newer;
}

TEST(OverlayBarConfig, EscapesTextThatIsUnsafeInsideAScript) {
    struct Case {
        std::string title;
        std::string written;
    };
    // Escaping "<" keeps a title from closing the script element around it. Invalid bytes are
    // replaced one by one, so \xff\xfe gives two marks and a lone \xd9 gives one.
    const Case cases[] = {
        {"<b>&</b>", R"(\u003cb\u003e\u0026\u003c/b\u003e)"},
        {"</script><script>", R"(\u003c/script\u003e\u003cscript\u003e)"},
        {"a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
        {"quote \" back \\ line\n", R"(quote \" back \\ line\n)"},
        {std::string("bad \xff\xfe end"), "bad \\ufffd\\ufffd end"},
        {std::string("cut \xd9"), "cut \\ufffd"},
        {std::string("surrogate \xed\xa0\x80"), "surrogate \\ufffd\\ufffd\\ufffd"},
    };
    for (const Case& entry : cases) {
        Config config;
        config.Title = entry.title;
        // Unset fields are still written, as empty strings and version "0", so the keys do not
        // depend on what the Config holds.
        EXPECT_EQ(buildBarConfig(config),
                  R"({"apkUrl":"","pageUrl":"","platform":"windows","qrUrl":"/__qr.png","shellVersion":"0",)"
                  R"("title":")" +
                      entry.written + R"(","winUrl":""})")
            << entry.title;
    }
}

} // namespace
} // namespace torvane
