/*
 * Reads zip archives through their central directory and checks entries while copying them. open
 * finds the end record in the file's tail and fills entries_ from the directory it points to;
 * openEntry then follows one entry to its local header and yields the data offset that copyEntry
 * needs. All three read through readAt, which moves the one shared file_ stream, so calls on the
 * same archive must not overlap. copyEntry draws on a WriteBudget that the caller carries from
 * entry to entry, which makes the limit hold for the whole unpack.
 */
#include "zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// Signatures are compared as little-endian numbers: this one lies in the file as the bytes 50 4B
// 05 06.
constexpr std::uint32_t endOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t directoryHeaderSignature = 0x02014b50;
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
// The three sizes cover only the fixed part of each record; names, extra fields and comments
// follow it.
constexpr std::size_t endOfDirectorySize = 22;
constexpr std::size_t directoryHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t longestComment = 0xFFFF;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
constexpr std::uint16_t flagEncrypted = 0x1;
// Also bounds each piece given to zlib, so the casts to uInt cannot cut a size short.
constexpr std::size_t chunkSize = 64 * 1024;

// Hosts in the "version made by" field whose external attributes carry a Unix mode.
constexpr std::uint16_t hostUnix = 3;
constexpr std::uint16_t hostMac = 19;
// Hosts whose external attributes carry MS-DOS attributes.
constexpr std::uint16_t hostFat = 0;
constexpr std::uint16_t hostNtfs = 11;
constexpr std::uint16_t hostVfat = 14;
constexpr std::uint32_t dosFolderAttribute = 0x10;
constexpr std::uint32_t unixTypeMask = 0170000;
constexpr std::uint32_t unixFolder = 0040000;
constexpr std::uint32_t unixLink = 0120000;

std::uint16_t read16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Builds the value byte by byte, so neither the machine's byte order nor alignment matters. The
// casts come before the shifts because a top byte of 0x80 or more would not fit a signed int.
std::uint32_t read32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The high byte names the host and the low byte the zip version: 0x031E gives 3, Unix.
std::uint16_t hostOf(const ZipEntry& entry) {
    return entry.madeBy >> 8;
}

bool carriesUnixMode(const ZipEntry& entry) {
    return hostOf(entry) == hostUnix || hostOf(entry) == hostMac;
}

bool carriesDosAttributes(const ZipEntry& entry) {
    return hostOf(entry) == hostFat || hostOf(entry) == hostNtfs || hostOf(entry) == hostVfat;
}

} // namespace

// A trailing separator decides first, whatever the host. Otherwise the host tells how to read the
// attributes: Unix keeps its mode in the upper 16 bits, so 0x41ED0000 gives octal 040755, whose
// type bits are 0040000, a folder.
bool ZipEntry::isFolder() const {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
    if (carriesUnixMode(*this)) return ((externalAttributes >> 16) & unixTypeMask) == unixFolder;
    if (carriesDosAttributes(*this)) return (externalAttributes & dosFolderAttribute) != 0;
    return false;
}

// Looks at the mode alone, not at the name, so an entry whose name ends in a slash can be both
// folder and link.
bool ZipEntry::isLink() const {
    return carriesUnixMode(*this) && ((externalAttributes >> 16) & unixTypeMask) == unixLink;
}

Error ZipArchive::readAt(std::uint64_t offset, void* data, std::size_t size) {
    // Subtracting after the first test avoids the overflow that offset + size could have: in a
    // 100-byte file, offset 90 leaves 10, so a size of 20 is refused.
    if (offset > fileSize_ || size > fileSize_ - offset) return "zip: read past the end of the archive";
    // A failed read leaves the stream in an error state in which the next seek would fail too.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    if (!file_ || static_cast<std::size_t>(file_.gcount()) != size) return "zip: cannot read the archive";
    return std::nullopt;
}

// Starts by dropping the previous archive's entries. A failure midway leaves the entries read so
// far in entries_, so use them only after success.
Error ZipArchive::open(const std::filesystem::path& path) {
    entries_.clear();
    file_.close();
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) return "zip: not a file";
    file_.open(path, std::ios::binary);
    if (!file_) return "zip: cannot open the archive";
    fileSize_ = std::filesystem::file_size(path, code);
    if (code || fileSize_ < endOfDirectorySize) return "zip: not a valid zip file";

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize_, endOfDirectorySize + longestComment);
    std::vector<unsigned char> tail(tailSize);
    if (auto error = readAt(fileSize_ - tailSize, tail.data(), tail.size())) return error;
    std::optional<std::size_t> endAt;
    // Walks backwards so that the record nearest the end wins. The decrement runs before the body:
    // a 100-byte tail starts at 79 and first tests 78, the last place where 22 bytes fit. A match
    // also needs its stated comment to fit in the tail, which weeds out chance signatures.
    for (std::size_t at = tailSize - endOfDirectorySize + 1; at-- > 0;) {
        if (read32(&tail[at]) == endOfDirectorySignature &&
            at + endOfDirectorySize + read16(&tail[at + 20]) <= tailSize) {
            endAt = at;
            break;
        }
    }
    if (!endAt) return "zip: not a valid zip file";
    const unsigned char* end = &tail[*endAt];
    const std::uint16_t entryCount = read16(end + 10);
    const std::uint32_t directorySize = read32(end + 12);
    const std::uint32_t directoryOffset = read32(end + 16);
    // A field filled with ones means that the real value is in a zip64 record. An archive of
    // exactly 65535 entries is refused as well.
    if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
        return "zip: zip64 archives are not read";

    // Checked before the buffer is made: a damaged end record may state a directory of up to 4 GiB.
    if (directoryOffset > fileSize_ || directorySize > fileSize_ - directoryOffset)
        return "zip: damaged central directory";
    std::vector<unsigned char> directory(directorySize);
    if (auto error = readAt(directoryOffset, directory.data(), directory.size())) return error;
    std::size_t at = 0;
    for (std::uint16_t index = 0; index < entryCount; ++index) {
        // at never passes the end of the buffer, so the subtraction cannot wrap; the size test
        // must come before the signature is read.
        if (directory.size() - at < directoryHeaderSize || read32(&directory[at]) != directoryHeaderSignature)
            return "zip: damaged central directory";
        const unsigned char* header = &directory[at];
        const std::size_t nameLength = read16(header + 28);
        const std::size_t extraLength = read16(header + 30);
        const std::size_t commentLength = read16(header + 32);
        // The fixed part is known to fit by now. With a 5-byte name and no extra field or comment,
        // the next header lies 51 bytes on.
        if (directory.size() - at - directoryHeaderSize < nameLength + extraLength + commentLength)
            return "zip: damaged central directory";
        ZipEntry entry;
        entry.madeBy = read16(header + 4);
        entry.flags = read16(header + 8);
        entry.method = read16(header + 10);
        entry.crc = read32(header + 16);
        entry.compressedSize = read32(header + 20);
        entry.size = read32(header + 24);
        entry.externalAttributes = read32(header + 38);
        entry.localHeaderOffset = read32(header + 42);
        if (entry.compressedSize == 0xFFFFFFFF || entry.size == 0xFFFFFFFF ||
            entry.localHeaderOffset == 0xFFFFFFFF)
            return "zip: zip64 archives are not read";
        // Copies the name, since the directory buffer goes away when open returns.
        entry.name.assign(reinterpret_cast<const char*>(header + directoryHeaderSize), nameLength);
        entries_.push_back(std::move(entry));
        at += directoryHeaderSize + nameLength + extraLength + commentLength;
    }
    return std::nullopt;
}

ZipArchive::EntryStart ZipArchive::openEntry(const ZipEntry& entry) {
    if (entry.flags & flagEncrypted) return {0, "zip: encrypted entry"};
    if (entry.method != methodStored && entry.method != methodDeflated)
        return {0, "zip: unsupported compression method"};
    std::array<unsigned char, localHeaderSize> header;
    if (auto error = readAt(entry.localHeaderOffset, header.data(), header.size())) return {0, error};
    if (read32(header.data()) != localHeaderSignature) return {0, "zip: damaged local header"};
    // The local header states its own name and extra lengths, which may differ from the
    // directory's, so they are read afresh. A header at 100 with an 8-byte name and 4 extra bytes
    // puts the data at 142.
    const std::uint64_t dataOffset =
        entry.localHeaderOffset + localHeaderSize + read16(&header[26]) + read16(&header[28]);
    if (dataOffset > fileSize_ || entry.compressedSize > fileSize_ - dataOffset)
        return {0, "zip: entry data past the end of the archive"};
    return {dataOffset, std::nullopt};
}

Error ZipArchive::copyEntry(const ZipEntry& entry, std::uint64_t dataOffset, std::ostream& out,
                            WriteBudget& budget) {
    std::uint32_t crc = crc32(0L, Z_NULL, 0);
    std::uint64_t written = 0;
    // Both limits are tested before anything is written, so no byte beyond them reaches out.
    // written stays at or below entry.size, which keeps the first subtraction from wrapping.
    // Earlier pieces remain in out when a later one fails.
    auto emit = [&](const unsigned char* data, std::size_t size) -> Error {
        if (size > entry.size - written) return "zip: entry longer than its stated size";
        if (size > budget.remaining) return "zip: unpacked size above the limit";
        crc = crc32(crc, data, static_cast<uInt>(size));
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return "zip: cannot write the unpacked file";
        written += size;
        budget.remaining -= size;
        return std::nullopt;
    };

    std::vector<unsigned char> input(chunkSize);
    std::uint64_t unread = entry.compressedSize;
    std::uint64_t offset = dataOffset;

    // Stored bytes are copied as they are; if the compressed and plain sizes disagree, emit or the
    // final length check fails the entry.
    if (entry.method == methodStored) {
        while (unread > 0) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(unread, chunkSize));
            if (auto error = readAt(offset, input.data(), size)) return error;
            if (auto error = emit(input.data(), size)) return error;
            offset += size;
            unread -= size;
        }
    } else {
        z_stream stream{};
        // Negative window bits select raw deflate, since zip entries carry no zlib header or
        // trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "zip: cannot start inflating";
        // Set up only after the start succeeded, so each return below frees zlib's state.
        std::unique_ptr<z_stream, decltype(&inflateEnd)> streamGuard(&stream, inflateEnd);
        std::vector<unsigned char> output(chunkSize);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                if (unread == 0) return "zip: deflated data cut short";
                const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(unread, chunkSize));
                if (auto error = readAt(offset, input.data(), size)) return error;
                offset += size;
                unread -= size;
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(size);
            }
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return "zip: damaged deflated data";
            if (auto error = emit(output.data(), output.size() - stream.avail_out)) return error;
        }
    }

    // emit catches only an excess, so a shortfall has to be tested here, once all data is through.
    if (written != entry.size) return "zip: entry shorter than its stated size";
    if (crc != entry.crc) return "zip: checksum mismatch";
    return std::nullopt;
}

} // namespace torvane
