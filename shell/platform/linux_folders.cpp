/*
 * Decides where settings and temporary files go and does the file work there with direct POSIX
 * calls. Both ways of writing a file open it with different flags and share writeAndClose for the
 * rest. Failures come back as false or an empty optional, except from the two removing functions,
 * which report nothing.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"

namespace torvane::platform {

// A relative XDG_CONFIG_HOME gives an empty result and does not fall back to HOME; only an unset
// or empty one does.
std::optional<std::filesystem::path> userConfigFolder(const EnvironmentLookup& environment) {
    // XDG_CONFIG_HOME counts only as an absolute path, as the XDG rules say.
    if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        return xdg->front() == '/' ? std::optional<std::filesystem::path>(*xdg) : std::nullopt;
    auto home = environment("HOME");
    if (!home || home->empty()) return std::nullopt;
    return std::filesystem::path(*home) / ".config";
}

std::filesystem::path temporaryFolder(const EnvironmentLookup& environment) {
    if (auto tmp = environment("TMPDIR"); tmp && !tmp->empty()) return *tmp;
    return "/tmp";
}

bool createFolderTree(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& element : folder) {
        partial /= element;
        // For /home/u/.config this tries /, /home, /home/u and then the whole path, so parents
        // exist before their children.
        if (::mkdir(partial.c_str(), 0755) == 0 || errno == EEXIST) continue;
        return false;
    }
    // EEXIST also comes back when a plain file holds the name, so the end result must be checked
    // to be a folder.
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

// Takes over the descriptor and closes it on every path. A negative one, from a failed open, is
// passed straight through as failure.
bool writeAndClose(int descriptor, std::string_view bytes) {
    if (descriptor < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) {
            ::close(descriptor);
            return false;
        }
        // write may take fewer bytes than asked for, so the next round goes on from here.
        written += static_cast<std::size_t>(step);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(descriptor) == 0;
}

} // namespace

bool writeWholeFile(const std::filesystem::path& file, std::string_view bytes, FileMode mode) {
    return writeAndClose(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)), bytes);
}

bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, FileMode mode) {
    return writeAndClose(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)),
        bytes);
}

void removeStaleFile(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(file.c_str());
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename works only within one file system, so both paths must be on the same one.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::filesystem::path& file) {
    ::unlink(file.c_str());
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct stat status {};
    // Checking the open descriptor, not the path, ensures that the file checked is the file read.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return std::nullopt;
    }
    std::string bytes;
    // The size only saves reallocations; the loop reads to the real end, even if the file has
    // grown since.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    while (true) {
        ssize_t step = ::read(descriptor, buffer, sizeof buffer);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        if (step == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(step));
    }
    ::close(descriptor);
    return bytes;
}

} // namespace torvane::platform
