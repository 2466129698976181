/*
 * Checks sha256File against known digests of files written to a temporary folder, and its empty
 * result for paths it cannot read.
 */
#include "platform/sha256.hpp"

#include "update_temp_folder.hpp"
#include "update_zip_builder.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(UpdateSha256, DigestsFilesAsLowerCaseHex) {
    testing::TempFolder temp;
    struct Case {
        std::string bytes;
        const char* digest;
    };
    // The million letters fill 15625 blocks of 64 bytes, so the digest has to be carried across
    // many blocks.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& entry : cases) {
        testing::writeFile(temp.path() / "file", entry.bytes);
        EXPECT_EQ(sha256File(temp.path() / "file"), entry.digest) << entry.bytes.size();
    }
}

TEST(UpdateSha256, EmptyWhenTheFileCannotBeRead) {
    testing::TempFolder temp;
    EXPECT_EQ(sha256File(temp.path() / "missing"), "");
    // A folder can often be opened on Linux and fails only when read, unlike the missing file
    // above.
    EXPECT_EQ(sha256File(temp.path()), "");
}

} // namespace
} // namespace torvane
