/*
 * Checks the three steps from a request path to a served file: cleanSlashPath tidies a path by its
 * text alone, staticFileName turns it into a name inside the site, and canonicalRedirect decides
 * whether the browser is first sent to a tidier address. No file system is involved, so links and
 * missing folders play no part.
 */
#include <gtest/gtest.h>

#include "http_server.hpp"
#include "path_clean.hpp"
#include "router.hpp"

namespace torvane {
namespace {

struct PathCase {
    std::string input;
    std::string expected;
};

TEST(PathClean, CleansSlashPathsLexically) {
    // A ".." above the root is dropped, so "/a/../.." ends at "/", but a relative path has no
    // known root and keeps it: "a/../.." gives "..". Only whole segments count, which leaves "..."
    // and "..a" as ordinary names.
    const PathCase cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"/a//b", "/a/b"},
        {"/a/./b/", "/a/b"},
        {"/a/b/..", "/a"},
        {"/a/../..", "/"},
        {"/../etc/passwd", "/etc/passwd"},
        {"/a/b/../../../c", "/c"},
        {"a/b/../..", "."},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"../a/..", ".."},
        {"abc/./def/", "abc/def"},
        {"/.../x", "/.../x"},
        {"/..a/b", "/..a/b"},
        {"/a/..b", "/a/..b"},
    };
    for (const PathCase& test : cases)
        EXPECT_EQ(cleanSlashPath(test.input), test.expected) << "input " << test.input;
}

TEST(PathClean, NamesTheStaticFileOfARequestPath) {
    // The path is cleaned while it still has its leading slash, so "/../../../etc/passwd" cannot
    // climb and becomes the name "etc/passwd" within the site. The root stands for index.html.
    const PathCase cases[] = {
        {"/", "index.html"},           {"/.", "index.html"},       {"/index.html", "index.html"},
        {"/members/", "members"},      {"/a/../app.js", "app.js"}, {"/../../../etc/passwd", "etc/passwd"},
        {"//img//a.png", "img/a.png"}, {"/__open/", "__open"},
    };
    for (const PathCase& test : cases)
        EXPECT_EQ(staticFileName(test.input), test.expected) << "input " << test.input;
}

TEST(PathClean, RedirectsOnlyPathsThatAreNotCanonical) {
    struct RedirectCase {
        std::string path;
        std::string query;
        std::optional<std::string> location;
    };
    // A trailing slash survives here although cleanSlashPath removes it: "/x/./y/" goes to
    // "/x/y/". The query is carried over unchanged, and "?" is added only when there is one.
    const RedirectCase cases[] = {
        {"/", "", std::nullopt},
        {"/app.js", "v=2", std::nullopt},
        {"/members/", "", std::nullopt}, // a trailing slash is canonical
        {"/__open/", "", std::nullopt},
        {"/a/%2e%2e/app.js", "", std::nullopt}, // encoded dots are not decoded for this test
        {"/a/../app.js", "", "/app.js"},
        {"/a/../app.js", "v=2&w", "/app.js?v=2&w"},
        {"//app.js", "", "/app.js"},
        {"/./", "", "/"},
        {"/x/./y/", "", "/x/y/"},
        {"/..", "", "/"},
        {"", "", "/"},
    };
    for (const RedirectCase& test : cases) {
        auto redirect = canonicalRedirect(test.path, test.query);
        // Stops the test on a mismatch, so the location is not read from an empty optional below.
        ASSERT_EQ(redirect.has_value(), test.location.has_value()) << "path " << test.path;
        if (redirect) {
            EXPECT_EQ(redirect->location, *test.location) << "path " << test.path;
        }
    }
}

} // namespace
} // namespace torvane
