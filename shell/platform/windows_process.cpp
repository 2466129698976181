#include <windows.h>

#include <thread>

#include "platform.hpp"
#include "windows_command_line.hpp"
#include "windows_text.hpp"

namespace torvane::platform {
namespace {

class WindowsProcessStarter final : public ProcessStarter {
  public:
    std::optional<StartedProcess> start(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) override {
        std::wstring commandLine = commandLineFor(program.native(), arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The program is named in full, so nothing is searched for, and no handle of ours is inherited:
        // a browser that outlives the shell must not hold its port or the pipe of the address line.
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return std::nullopt;
        CloseHandle(process.hThread);
        // The process handle is what the waiting task waits on.
        return StartedProcess{static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(process.hProcess))};
    }

    void collectInBackground(StartedProcess process) override {
        HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(process.id));
        std::thread([handle] {
            WaitForSingleObject(handle, INFINITE);
            CloseHandle(handle);
        }).detach();
    }
};

} // namespace

std::wstring quotedArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t letter : argument) {
        if (letter == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: double them there, and escape the quote itself.
        if (letter == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(letter);
    }
    // Before the closing quote they are doubled too, so it stays a closing quote.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring commandLineFor(const std::wstring& program, const std::vector<std::string>& arguments) {
    std::wstring line = quotedArgument(program);
    for (const std::string& argument : arguments) {
        line.push_back(L' ');
        line += quotedArgument(wideText(argument));
    }
    return line;
}

ProcessStarter& systemProcessStarter() {
    static WindowsProcessStarter starter;
    return starter;
}

} // namespace torvane::platform
