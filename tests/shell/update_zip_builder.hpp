/*
 * buildZip writes a local header, name and data for each entry into one string and a matching
 * directory record into another, then joins the two and appends the end record. Names go in
 * exactly as given, so a test can use ones that lead outside the target. An override of checksum
 * or size appears in both headers, while the data itself stays intact. writeFile and readFile
 * carry the bytes to and from disk.
 */
#pragma once
// Builds zip archives in memory for the unpacking tests, including damaged ones.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace torvane::testing {

struct TestZipEntry {
    enum class Method { Deflated, Stored };

    TestZipEntry(std::string name, std::string data, Method method = Method::Deflated,
                 std::uint32_t unixMode = 0100644, std::optional<std::uint32_t> crc = std::nullopt,
                 std::optional<std::uint32_t> statedSize = std::nullopt)
        : name(std::move(name)), data(std::move(data)), method(method), unixMode(unixMode), crc(crc),
          statedSize(statedSize) {}

    std::string name;
    std::string data;
    Method method;
    // The full Unix mode with its file type bits, such as 0100644 for a plain file, 0040755 for a
    // folder or 0120777 for a link.
    std::uint32_t unixMode;
    std::optional<std::uint32_t> crc;        // written in place of the real checksum
    std::optional<std::uint32_t> statedSize; // written in place of the real size
};

// Zip numbers are little-endian: 0x0102 is written as 02 01. Bits above the lowest 16 are dropped.
inline void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline std::string deflateRaw(const std::string& data) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream without the zlib header and trailer, which is
    // the form zip entries hold.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so a single call with Z_FINISH can complete the stream;
    // the string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::string buildZip(const std::vector<TestZipEntry>& entries) {
    std::string body;
    std::string directory;
    for (const TestZipEntry& entry : entries) {
        const bool deflated = entry.method == TestZipEntry::Method::Deflated;
        const std::string stored = deflated ? deflateRaw(entry.data) : entry.data;
        // Both the checksum and the size describe the data before compression, even for a deflated
        // entry.
        const std::uint32_t crc = entry.crc.value_or(crc32(
            0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        const std::uint32_t size = entry.statedSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
        // Taken before anything of this entry is appended, since the directory must point at its
        // local header. After a stored first entry "index.html" with "page" the next offset is 30
        // + 10 + 4 = 44.
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());

        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, 0);
        // Method 8 is deflate and 0 is stored; the directory record has to name the same one.
        put16(body, deflated ? 8 : 0);
        put32(body, 0);
        put32(body, crc);
        put32(body, static_cast<std::uint32_t>(stored.size()));
        put32(body, size);
        put16(body, static_cast<std::uint32_t>(entry.name.size()));
        put16(body, 0);
        body += entry.name;
        body += stored;

        put32(directory, 0x02014b50);
        // The 3 in the upper byte says the entry was made on Unix, which tells a reader to look
        // for a mode in the external attributes.
        put16(directory, (3 << 8) | 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, deflated ? 8 : 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(stored.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix mode belongs in the upper 16 bits of the external attributes.
        put32(directory, entry.unixMode << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    // The body comes first so that offsets counted within it also hold in the archive, and the
    // directory starts at body.size(), as the end record states.
    std::string archive = body + directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, static_cast<std::uint32_t>(body.size()));
    // A comment length of zero, which makes these the last bytes of the archive.
    put16(archive, 0);
    return archive;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened gives nullopt, so a test can tell it from an empty file, which
// gives "".
inline std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace torvane::testing
