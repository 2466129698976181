#include <windows.h>

#include "platform.hpp"
#include "windows_text.hpp"

namespace torvane::platform {
namespace {

bool isProgramFile(const std::filesystem::path& candidate) {
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The first folder of PATH that holds the program. Relative entries are skipped, so the current folder
// never supplies it; only the ".exe" form counts, so no command interpreter is ever involved.
std::optional<std::filesystem::path> findOnPath(const std::wstring& fileName,
                                                const EnvironmentLookup& environment) {
    auto path = environment("PATH");
    if (!path) return std::nullopt;
    const std::wstring folders = wideText(*path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(L';', start);
        if (end == std::wstring::npos) end = folders.size();
        std::wstring folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / fileName;
        if (candidate.is_absolute() && isProgramFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// A quote would make the address an argument in quotes, which the URL handler takes literally, quotes
// and all; as %22 it means the same to any web server.
std::string withoutQuotes(const std::string& address) {
    std::string plain;
    for (char letter : address) {
        if (letter == '"')
            plain += "%22";
        else
            plain.push_back(letter);
    }
    return plain;
}

} // namespace

std::optional<std::filesystem::path> findBrowser(const EnvironmentLookup& environment) {
    for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        auto folder = environment(root);
        if (!folder || folder->empty()) continue;
        const std::filesystem::path base(wideText(*folder));
        for (const std::filesystem::path& candidate : {
                 base / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe",
                 base / L"Google" / L"Chrome" / L"Application" / L"chrome.exe",
             })
            if (isProgramFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<ProgramCall> urlHandlerCall(const std::string& address, const EnvironmentLookup& environment) {
    auto program = findOnPath(L"rundll32.exe", environment);
    if (!program) return std::nullopt;
    return ProgramCall{*program, {"url.dll,FileProtocolHandler", withoutQuotes(address)}};
}

} // namespace torvane::platform
