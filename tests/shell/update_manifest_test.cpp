/*
 * Feeds decodeManifest a table of bodies and compares each result with the expected manifest, or
 * with nullopt where the body must be refused. A known key holding the wrong JSON type refuses the
 * whole body, while an absent or null key leaves its field at zero or empty. Reading ends with the
 * first JSON value, so text after it does no harm.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

struct ManifestCase {
    const char* what;
    std::string body;
    std::optional<Manifest> expected;
};

// Compares field by field; a field added to Manifest goes unchecked here until it is added to this
// comparison.
bool operator==(const Manifest& left, const Manifest& right) {
    return left.version == right.version && left.zip == right.zip && left.sha256 == right.sha256;
}

// The number 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
TEST(UpdateManifest, DecodesStrictlyByJsonType) {
    const ManifestCase cases[] = {
        {"complete", R"({"version":2,"zip":"https://h/a.zip","sha256":"AB"})",
         Manifest{2, "https://h/a.zip", "AB"}},
        {"other keys ignored", R"({"notes":[1,2],"version":3,"zip":"z"})", Manifest{3, "z", ""}},
        {"missing keys stay empty", R"({})", Manifest{0, "", ""}},
        {"null leaves the field empty", R"({"version":null,"zip":"z"})", Manifest{0, "z", ""}},
        {"value followed by more text", R"({"version":4,"zip":"z"} trailing <html>)", Manifest{4, "z", ""}},
        {"leading white space", " \n{\"version\":5}", Manifest{5, "", ""}},
        {"version as quoted text", R"({"version":"2","zip":"z"})", std::nullopt},
        {"version with a fraction", R"({"version":2.5,"zip":"z"})", std::nullopt},
        {"version above the integer range", R"({"version":9223372036854775808,"zip":"z"})", std::nullopt},
        {"zip as a number", R"({"version":2,"zip":7})", std::nullopt},
        {"sha256 as a list", R"({"version":2,"zip":"z","sha256":["ab"]})", std::nullopt},
        {"html error page", "<!doctype html><h1>Not found</h1>", std::nullopt},
        {"array", "[1,2]", std::nullopt},
        {"empty body", "", std::nullopt},
        {"cut short", R"({"version":2,"zip":)", std::nullopt},
    };
    for (const ManifestCase& entry : cases) {
        const auto decoded = decodeManifest(entry.body);
        // Presence is compared first, so expected surely holds a value when it is dereferenced
        // below.
        ASSERT_EQ(decoded.has_value(), entry.expected.has_value()) << entry.what;
        if (decoded) {
            EXPECT_TRUE(*decoded == *entry.expected) << entry.what;
        }
    }
}

} // namespace
} // namespace torvane
