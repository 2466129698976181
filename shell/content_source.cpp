#include "content_source.hpp"

#include <mutex>

#include "packed_bytes.hpp"
#include "platform/platform.hpp"
#include "platform/utf8_path.hpp"

namespace torvane {
namespace {

class EmbeddedContent final : public ContentSource {
  public:
    explicit EmbeddedContent(std::span<const PackedFile> files)
        : files(files), unpacked(std::make_unique<Unpacked[]>(files.size())) {}

    std::optional<FileBytes> read(std::string_view name) const override {
        for (std::size_t index = 0; index < files.size(); ++index) {
            if (files[index].name != name) continue;
            Unpacked& slot = unpacked[index];
            std::call_once(slot.once,
                           [&] { slot.bytes = unpackBytes(files[index].packed, files[index].size); });
            if (!slot.bytes) return std::nullopt;
            return FileBytes(std::string_view(*slot.bytes));
        }
        return std::nullopt;
    }

  private:
    // Written once, under its flag, by whichever request reads the file first.
    struct Unpacked {
        std::once_flag once;
        std::optional<std::string> bytes;
    };

    std::span<const PackedFile> files;
    std::unique_ptr<Unpacked[]> unpacked;
};

class FolderContent final : public ContentSource {
  public:
    explicit FolderContent(std::filesystem::path root) : root(std::move(root)) {}

    std::optional<FileBytes> read(std::string_view name) const override {
        if (!isTreeName(name)) return std::nullopt;
        auto relative = platform::pathFromUtf8(name);
        if (!relative) return std::nullopt;
        auto bytes = platform::readWholeFile(root / *relative);
        if (!bytes) return std::nullopt;
        return FileBytes(std::move(*bytes));
    }

  private:
    std::filesystem::path root;
};

} // namespace

std::unique_ptr<ContentSource> embeddedContent(std::span<const PackedFile> files) {
    return std::make_unique<EmbeddedContent>(files);
}

std::unique_ptr<ContentSource> folderContent(std::filesystem::path root) {
    return std::make_unique<FolderContent>(std::move(root));
}

} // namespace torvane
