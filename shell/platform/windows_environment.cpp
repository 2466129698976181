#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "platform.hpp"
#include "windows_text.hpp"

namespace torvane::platform {

EnvironmentLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const std::wstring wideName = wideText(name);
        std::wstring value(256, L'\0');
        while (true) {
            SetLastError(ERROR_SUCCESS);
            const DWORD length =
                GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (length == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            // Too small: the length asked for counts the terminating zero.
            if (length >= value.size()) {
                value.resize(length);
                continue;
            }
            value.resize(length);
            return utf8Text(value);
        }
    };
}

void prepareProcess() {
    // The address line must end in "\n" alone for whoever reads the redirected output. Started from the
    // desktop there is no standard output at all, and nothing to change.
    if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
    // No system dialog for a missing drive or a failed load: the shell shows nothing of its own.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

} // namespace torvane::platform
