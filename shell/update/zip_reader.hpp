#pragma once

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace torvane {

// One entry as the archive's central directory describes it.
struct ZipEntry {
    std::string name;
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;

    bool isFolder() const;
    bool isLink() const;
};

// How many bytes all entries of one unpack may still produce.
struct WriteBudget {
    std::uint64_t remaining = 0;
};

class ZipArchive {
  public:
    Error open(const std::filesystem::path& path);
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Checks the entry's local header and method and gives where its data begins.
    struct EntryStart {
        std::uint64_t dataOffset = 0;
        Error error;
    };
    EntryStart openEntry(const ZipEntry& entry);

    // Copies the entry's bytes, inflating them when needed. Fails on a size or
    // CRC-32 that does not match the central directory, and once the budget is spent.
    Error copyEntry(const ZipEntry& entry, std::uint64_t dataOffset, std::ostream& out, WriteBudget& budget);

  private:
    Error readAt(std::uint64_t offset, void* data, std::size_t size);

    std::ifstream file_;
    std::uint64_t fileSize_ = 0;
    std::vector<ZipEntry> entries_;
};

} // namespace torvane
