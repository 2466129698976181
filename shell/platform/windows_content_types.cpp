/*
 * Builds the table of content types from the extensions registered under HKEY_CLASSES_ROOT. Each
 * subkey whose name starts with a dot is asked for its "Content Type" value, and those without one
 * are left out. Extensions are lowered to one spelling, and text types gain a charset.
 */
#include <windows.h>

#include <algorithm>

#include "platform.hpp"
#include "windows_text.hpp"

namespace torvane::platform {
namespace {

// Changes only A to Z, so the result does not depend on the locale and UTF-8 bytes pass unchanged.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

std::optional<std::wstring> registeredType(HKEY classes, const std::wstring& extension) {
    wchar_t value[256];
    DWORD size = sizeof value;
    // The size is in bytes, not characters. A value too long for the buffer fails and counts as
    // not registered.
    if (RegGetValueW(classes, extension.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

} // namespace

std::map<std::string, std::string> systemContentTypes() {
    std::map<std::string, std::string> table;
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"", 0, KEY_READ, &classes) != ERROR_SUCCESS) return table;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Set again for each key, because the call overwrites it with the length of the name
        // found.
        DWORD nameLength = static_cast<DWORD>(std::size(name));
        const LONG status =
            RegEnumKeyExW(classes, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer is passed over; the other failures, including the end of
        // the list, stop the loop.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        if (nameLength < 2 || name[0] != L'.') continue;
        auto type = registeredType(classes, std::wstring(name, nameLength));
        if (!type || type->empty()) continue;
        std::string text = utf8Text(*type);
        // Every text file we serve is UTF-8, as on the other platforms.
        if (text.rfind("text/", 0) == 0 && lowerAscii(text).find("charset=") == std::string::npos)
            text += "; charset=utf-8";
        // A key ".CSS" of type "text/css" is stored as ".css" with "text/css; charset=utf-8".
        table.insert_or_assign(lowerAscii(utf8Text(std::wstring(name, nameLength))), text);
    }
    RegCloseKey(classes);
    return table;
}

} // namespace torvane::platform
