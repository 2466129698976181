/*
 * Tests two layers of unpacking: entryDestination, which turns an entry's name into a path below a
 * root or refuses it, and unzip, which writes a whole archive into a folder. The fixture builds
 * archives from TestZipEntry lists, writes them to a temporary folder and unpacks them into a
 * target beside them. A name that leads outside is skipped without an error, while a damaged
 * entry, a passed limit or a broken archive makes unzip return one. Files written before such an
 * error stay in the target, and several tests rely on that.
 */
#include "update/unzip.hpp"

#include "update_temp_folder.hpp"
#include "update_zip_builder.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::buildZip;
using testing::readFile;
using testing::TempFolder;
using testing::TestZipEntry;
using testing::writeFile;

struct DestinationCase {
    std::string name;
    std::optional<std::string> relative; // below the root; nothing when skipped
};

TEST(UpdateEntryDestination, JoinsInsideTheRootAndSkipsEverythingElse) {
    const fs::path root = "/data/velto-apps/torvane/site-2";
    // "../site-20/evil.js" resolves to a path that begins with the root's own text, so comparing
    // strings by prefix would wrongly accept it. Backslashes count as separators and drive letters
    // as absolute, even on a system where they are ordinary characters. The name with a NUL needs
    // its explicit length, or the string would end at "a".
    const DestinationCase cases[] = {
        {"index.html", "index.html"},
        {"css/app.css", "css/app.css"},
        {"css/", "css"},
        {"a/./b//c.js", "a/b/c.js"},
        {"a/../b.js", "b.js"},
        {"", ""},
        {"a/..", ""},
        {"a\\b.js", "a/b.js"},
        {"../evil.js", std::nullopt},
        {"a/../../evil.js", std::nullopt},
        {"../site-2-old/evil.js", std::nullopt},
        {"../site-20/evil.js", std::nullopt},
        {"..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\evil.js", std::nullopt},
        {"C:/evil.js", std::nullopt},
        {"c:evil.js", std::nullopt},
        {"..\\evil.js", std::nullopt},
        {"a\\..\\..\\evil.js", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const DestinationCase& entry : cases) {
        const auto destination = entryDestination(root, entry.name);
        if (!entry.relative) {
            EXPECT_FALSE(destination) << entry.name << " -> " << destination->string();
            continue;
        }
        ASSERT_TRUE(destination) << entry.name;
        // Joining an empty path would add a trailing separator, and the result would not compare
        // equal to root.
        const fs::path expected =
            entry.relative->empty() ? root : (root / *entry.relative).lexically_normal();
        EXPECT_EQ(*destination, expected) << entry.name;
    }
}

TEST(UpdateEntryDestination, RootWithTrailingSeparatorMeansTheSameFolder) {
    EXPECT_EQ(entryDestination("/data/site-2/", "a.js"), fs::path("/data/site-2/a.js"));
    EXPECT_FALSE(entryDestination("/data/site-2/", "../site-2x/a.js"));
}

// The target lies two levels down in the temporary folder, so an entry like "../evil.js" would
// land in "data", where a test can look for it and the cleanup still reaches it.
class UpdateUnzip : public ::testing::Test {
  protected:
    fs::path archive() const { return temp.path() / "update.zip"; }
    fs::path target() const { return temp.path() / "data" / "site-2"; }
    // Replaces the archive on each call but leaves the target alone, so a test that unpacks
    // repeatedly has to clear it.
    Error unpack(const std::vector<TestZipEntry>& entries, std::uint64_t limit = unpackLimitBytes) {
        writeFile(archive(), buildZip(entries));
        return unzip(archive(), target(), limit);
    }
    TempFolder temp;
};

TEST_F(UpdateUnzip, UnpacksStoredAndDeflatedEntriesIntoNestedFolders) {
    const std::string big(200000, 'x');
    const Error error = unpack({
        {"index.html", "<!doctype html><body>v2</body>"},
        {"css/", "", TestZipEntry::Method::Stored, 0040755},
        {"css/app.css", "body{}", TestZipEntry::Method::Stored},
        {"js/deep/app.js", big},
        {"empty.txt", ""},
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(readFile(target() / "index.html"), "<!doctype html><body>v2</body>");
    EXPECT_EQ(readFile(target() / "css" / "app.css"), "body{}");
    EXPECT_EQ(readFile(target() / "js" / "deep" / "app.js"), big);
    EXPECT_EQ(readFile(target() / "empty.txt"), "");
    // The mask keeps just the write bits of group and others; none means that neither is set.
    EXPECT_EQ(fs::status(target() / "css").permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
}

TEST_F(UpdateUnzip, SkipsEntriesThatLeaveTheFolderAndUnpacksTheRest) {
    const Error error = unpack({
        {"../evil.js", "outside"},
        {"../site-2-old/evil.js", "sibling"},
        {"/tmp/absolute-evil.js", "absolute"},
        {"index.html", "page"},
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(readFile(target() / "index.html"), "page");
    EXPECT_FALSE(fs::exists(target().parent_path() / "evil.js"));
    EXPECT_FALSE(fs::exists(target().parent_path() / "site-2-old"));
    // An absolute name must not be rebased below the target either, which would create "tmp" here.
    EXPECT_FALSE(fs::exists(target() / "tmp"));
}

TEST_F(UpdateUnzip, LinkEntryBecomesAPlainFile) {
    // Mode 0120777 marks a symbolic link, whose data is the path it points to. That path has to
    // end up as the file's text, not as a link to follow.
    const Error error =
        unpack({{"link", "/etc/passwd", TestZipEntry::Method::Stored, 0120777}, {"index.html", "x"}});
    ASSERT_FALSE(error) << *error;
    EXPECT_FALSE(fs::is_symlink(target() / "link"));
    EXPECT_EQ(readFile(target() / "link"), "/etc/passwd");
}

TEST_F(UpdateUnzip, DamagedEntriesFailTheUnpackAfterTheEarlierOnes) {
    struct Case {
        const char* what;
        TestZipEntry damaged;
    };
    const Case cases[] = {
        {"deflated checksum", {"b.js", "content", TestZipEntry::Method::Deflated, 0100644, 0x12345678u}},
        {"stored checksum", {"b.js", "content", TestZipEntry::Method::Stored, 0100644, 0x12345678u}},
        {"stated size too small",
         {"b.js", "content", TestZipEntry::Method::Deflated, 0100644, std::nullopt, 3u}},
        {"stated size too large",
         {"b.js", "content", TestZipEntry::Method::Stored, 0100644, std::nullopt, 99u}},
    };
    for (const Case& entry : cases) {
        // Otherwise a.js from the previous case could satisfy the check below.
        fs::remove_all(target());
        const Error error = unpack({{"a.js", "first"}, entry.damaged, {"index.html", "late"}});
        EXPECT_TRUE(error) << entry.what;
        EXPECT_EQ(readFile(target() / "a.js"), "first") << entry.what;
        EXPECT_FALSE(fs::exists(target() / "index.html")) << entry.what;
    }
}

TEST_F(UpdateUnzip, StopsOnceTheWrittenBytesPassTheLimit) {
    // Zeros deflate about a thousandfold: a small archive that would fill the disk.
    const Error error = unpack({{"index.html", "page"}, {"bomb.bin", std::string(4 << 20, '\0')}}, 1 << 20);
    ASSERT_TRUE(error);
    // The entry holds 4194304 bytes against a limit of 1048576. file_size throws for a missing
    // file, so this also expects the partly written one to remain.
    EXPECT_LE(fs::file_size(target() / "bomb.bin"), 1u << 20);
}

TEST_F(UpdateUnzip, RefusesWhatIsNoZipArchive) {
    const std::string valid = buildZip({{"index.html", "page"}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Dropping 10 bytes leaves the 22-byte end record incomplete. The first 40 bytes are the
    // 30-byte local header and the 10 letters of "index.html", so the last case loses the page's
    // data while its end record stays whole.
    const Case cases[] = {
        {"empty file", ""},
        {"html page", "<!doctype html><h1>Not found</h1>"},
        {"cut before the end record", valid.substr(0, valid.size() - 10)},
        {"entry data cut away", valid.substr(0, 40) + valid.substr(valid.size() - 60)},
    };
    for (const Case& entry : cases) {
        writeFile(archive(), entry.bytes);
        EXPECT_TRUE(unzip(archive(), target())) << entry.what;
    }
    EXPECT_TRUE(unzip(temp.path() / "missing.zip", target()));
}

} // namespace
} // namespace torvane
