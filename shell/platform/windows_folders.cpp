/*
 * Finds the Windows folders the shell uses, and reads, writes, replaces and deletes files through
 * Win32 calls. Both writers open a handle and pass it to writeAndClose, which reports success only
 * once the close has succeeded too. Failed reads and writes come back as an empty optional or
 * false, while the two removers report nothing. A state save calls createFolderTree, then
 * writeWholeFile on a temporary name, then replaceFile, and that order is kept by the caller, not
 * here.
 */
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform.hpp"
#include "windows_text.hpp"

namespace torvane::platform {
namespace {

// Owns one file handle; a copy would close the same handle twice.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }
    // Closing is where a delayed write error can still show.
    bool close() {
        // The member is cleared before CloseHandle, so the destructor closes nothing a second time
        // even when this close fails.
        HANDLE open = handle;
        handle = INVALID_HANDLE_VALUE;
        return CloseHandle(open) != 0;
    }

  private:
    HANDLE handle;
};

bool writeAndClose(FileHandle& handle, std::string_view bytes) {
    if (!handle.valid()) return false;
    std::size_t written = 0;
    // WriteFile takes a 32-bit count and may write less than asked, so the bytes go out in pieces
    // of at most 1 MiB: 2,500,000 bytes need 1,048,576, 1,048,576 and 402,848. Empty input skips
    // the loop and leaves an empty file.
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
        DWORD step = 0;
        // A successful write of zero bytes counts as failure, as the loop would otherwise never
        // advance.
        if (!WriteFile(handle.get(), bytes.data() + written, chunk, &step, nullptr) || step == 0)
            return false;
        written += step;
    }
    return handle.close();
}

} // namespace

std::optional<std::filesystem::path> userConfigFolder(const EnvironmentLookup& environment) {
    auto folder = environment("AppData");
    if (!folder || folder->empty()) return std::nullopt;
    return std::filesystem::path(wideText(*folder));
}

std::filesystem::path temporaryFolder(const EnvironmentLookup&) {
    // The system's own rule (TMP, TEMP, USERPROFILE, then the Windows folder), read from the process.
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the buffer size needed, not a length written, so the buffer holds
    // no path then.
    if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    std::wstring folder(buffer, length);
    // Stopping at three characters keeps "C:\" whole, since "C:" alone means the current folder of
    // that drive.
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return std::filesystem::path(folder);
}

bool createFolderTree(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The folder's existence decides the result, because create_directories also returns false for
    // a folder that was already there.
    return std::filesystem::is_directory(folder, error);
}

bool writeWholeFile(const std::filesystem::path& file, std::string_view bytes, FileMode) {
    FileHandle handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return writeAndClose(handle, bytes);
}

bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, FileMode) {
    // With the reparse point itself opened, a link or junction at the name is an existing entry, which
    // CREATE_NEW refuses.
    FileHandle handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return writeAndClose(handle, bytes);
}

void removeStaleFile(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return;
    DeleteFileW(file.c_str());
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must lie on the
    // same one.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const std::filesystem::path& file) {
    DeleteFileW(file.c_str());
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    // Without backup semantics a folder does not open; a device name ("con", "nul") opens but is no disk
    // file.
    FileHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid() || GetFileType(handle.get()) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return std::nullopt;
    std::string bytes;
    // The size only reserves memory. The loop reads until a zero-byte step, so a file that another
    // process changes meanwhile is still read to its actual end.
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    while (true) {
        DWORD step = 0;
        if (!ReadFile(handle.get(), buffer, sizeof buffer, &step, nullptr)) return std::nullopt;
        if (step == 0) break;
        bytes.append(buffer, step);
    }
    return bytes;
}

} // namespace torvane::platform
