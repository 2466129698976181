// The built-in site as the shell reads it: the compressed blocks unpack to the shipped files byte for
// byte, the packaging list describes those bytes, and a block that does not unpack to its stated size
// is never served.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "content_source.hpp"
#include "packed_bytes.hpp"
#include "platform/sha256.hpp"
#include "update_temp_folder.hpp"

namespace torvane {
namespace {

const std::filesystem::path shippedSite = TORVANE_SHIPPED_SITE;

// Binary mode keeps line endings untranslated on Windows, which a byte for byte comparison needs.
// A file that cannot be opened gives an empty string rather than an error.
std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes a zlib stream for the cases below. compressBound gives the largest size the result can
// need, compress2 overwrites size with the length it really used, and the resize cuts off the
// unused tail, which would otherwise count as bytes after the stream.
std::string packed(std::string_view bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// Compares the two lists of names first, so a file missing from the build or left over in it fails
// before any content is read. Names are taken relative to the site folder with forward slashes on
// every platform, the form the embedded tree uses.
TEST(EmbeddedSite, ServesEveryShippedFileByteForByte) {
    std::vector<std::string> shipped;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shippedSite))
        if (entry.is_regular_file())
            shipped.push_back(entry.path().lexically_relative(shippedSite).generic_string());
    std::vector<std::string> built;
    for (const PackedFile& file : embeddedSiteTree())
        built.emplace_back(file.name);
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(shipped.begin(), shipped.end());
    std::sort(built.begin(), built.end());
    // Two empty lists would be equal, so an empty build has to fail here.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built, shipped);

    const auto content = embeddedContent(embeddedSiteTree());
    std::size_t packedTotal = 0, total = 0;
    for (const PackedFile& file : embeddedSiteTree()) {
        const auto bytes = content->read(file.name);
        ASSERT_TRUE(bytes) << file.name;
        EXPECT_EQ(bytesOf(*bytes), fileBytes(shippedSite / file.name)) << file.name;
        // A second read gives the same bytes without unpacking again.
        EXPECT_EQ(bytesOf(*content->read(file.name)).data(), bytesOf(*bytes).data()) << file.name;
        packedTotal += file.packed.size();
        total += file.size;
    }
    EXPECT_LT(packedTotal, total / 2) << "the text files of the site compress well";
    EXPECT_FALSE(content->read("missing.js"));
}

// Reads the list through the same content object that serves the files, so its sizes and digests
// are held against the unpacked bytes and not against the source folder.
TEST(EmbeddedSite, PackagingListNamesTheSizeAndDigestOfEachServedFile) {
    const auto content = embeddedContent(embeddedSiteTree());
    const auto meta = content->read("bundle-meta.json");
    ASSERT_TRUE(meta);
    const auto list = nlohmann::json::parse(bytesOf(*meta));
    testing::TempFolder folder;
    std::size_t listed = 0;
    for (const auto& file : list.at("files")) {
        const std::string name = file.at("path");
        const auto bytes = content->read(name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(file.at("bytes").get<std::size_t>(), bytesOf(*bytes).size()) << name;
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before sha256File opens the file. Each round truncates what the last one wrote.
        std::ofstream(folder.path() / "served", std::ios::binary) << bytesOf(*bytes);
        EXPECT_EQ(file.at("sha256").get<std::string>(), sha256File(folder.path() / "served")) << name;
        ++listed;
    }
    // The list cannot hold its own digest, so it is the one embedded file it leaves out.
    EXPECT_EQ(listed + 1, embeddedSiteTree().size()) << "every file but the list itself";
}

TEST(EmbeddedSite, ABlockThatDoesNotUnpackToItsStatedSizeIsNeverServed) {
    const std::string page = "<!doctype html><title>x</title>" + std::string(3000, 'a');
    const std::string good = packed(page);
    std::string flipped = good;
    // A zlib stream ends with a checksum of the unpacked data. Changing its last byte leaves the
    // data and its length right, so only the checksum can refuse this block.
    flipped[flipped.size() - 1] ^= 1; // the checksum
    struct Case {
        const char* what;
        std::string block;
        std::size_t size;
        bool served;
    };
    // Size alone does not decide. An empty file still packs to a stream with a header and checksum
    // and is served, while a block of no bytes is refused although its stated size of 0 would
    // match. Both one-byte errors in size are refused, so neither shortened nor padded content
    // gets out.
    const std::vector<Case> cases{
        {"whole", good, page.size(), true},
        {"an empty file", packed(""), 0, true},
        {"stated one byte short", good, page.size() - 1, false},
        {"stated one byte long", good, page.size() + 1, false},
        {"cut short", good.substr(0, good.size() - 5), page.size(), false},
        {"a wrong checksum", flipped, page.size(), false},
        {"bytes after the stream", good + "x", page.size(), false},
        {"not compressed", page, page.size(), false},
        {"nothing", "", 0, false},
    };
    for (const Case& item : cases) {
        const auto unpacked = unpackBytes(item.block, item.size);
        EXPECT_EQ(bool(unpacked), item.served) << item.what;
        if (unpacked) {
            EXPECT_EQ(*unpacked, item.size == 0 ? "" : page) << item.what;
        }
        // The same block then goes through the content source, where a failed unpacking must look
        // like a missing file.
        const PackedFile files[] = {{"index.html", item.block, item.size}};
        EXPECT_EQ(bool(embeddedContent(files)->read("index.html")), item.served) << item.what;
    }
}

} // namespace
} // namespace torvane
