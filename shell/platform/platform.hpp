#pragma once
// The few things that differ between operating systems. Each OS has its own files beside this one
// (linux_*.cpp, windows_*.cpp); everything else in the shell is shared.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::platform {

// Reads one environment variable; empty optional when it is not set. Passed in wherever the environment
// matters so that tests can supply their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvironmentLookup processEnvironment();

// Process-wide settings made once at start: a closed standard output or socket, or a file that reaches
// the process's file-size limit, must not end the shell.
void prepareProcess();

// The per-user configuration folder; empty when it cannot be determined.
std::optional<std::filesystem::path> userConfigFolder(const EnvironmentLookup& environment);
std::filesystem::path temporaryFolder(const EnvironmentLookup& environment);

// Secret: readable and writable by the user alone (on Windows the user's own folder keeps others out).
enum class FileMode : unsigned { StateFile = 0644, Downloaded = 0666, Secret = 0600 };

// Creates the folder and any missing parents with mode 0755.
bool createFolderTree(const std::filesystem::path& folder);
// Creates or truncates the file with the mode and writes all bytes.
bool writeWholeFile(const std::filesystem::path& file, std::string_view bytes, FileMode mode);
// Creates the file new and writes all bytes, refusing anything already at its name: a file, a folder
// or a link, which is never followed.
bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, FileMode mode);
// Removes a regular file at the name, left by an earlier run; a link or anything else stays.
void removeStaleFile(const std::filesystem::path& file);
// Puts `from` in the place of `to` in one step, replacing a file already there.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; a missing one is no error.
void removeFile(const std::filesystem::path& file);
// The whole content of a regular file; empty optional for a folder, a missing or unreadable file.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

struct StartedProcess {
    std::int64_t id = 0;
};

// Starts programs from an argument list, never through a command interpreter.
class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    virtual std::optional<StartedProcess> start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) = 0;
    // Collects the process's end in a background task; how it ended is of no interest.
    virtual void collectInBackground(StartedProcess process) = 0;
};
ProcessStarter& systemProcessStarter();

// The app-capable browser to open the window with, in the platform's order of preference.
std::optional<std::filesystem::path> findBrowser(const EnvironmentLookup& environment);

struct ProgramCall {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};
// How the system's URL handler is reached for an address; empty when there is none.
std::optional<ProgramCall> urlHandlerCall(const std::string& address, const EnvironmentLookup& environment);

// What the user chose when another program holds the shell's port: end, or start on a new address
// for this run. TORVANE_PORT_TAKEN_ANSWER ("new-address" or "end") answers for the user in tests: the
// message then goes to standard error instead of a window.
enum class PortTakenChoice { End, NewAddress };
// Windows asks with a message box; Linux writes the message to standard error and takes the answer
// from TORVANE_PORT_TAKEN_ANSWER alone, ending without it.
PortTakenChoice askWhenPortTaken(const std::string& title, const std::string& message,
                                 const EnvironmentLookup& environment);

// Content types that the operating system registers, by extension with its dot (".css").
std::map<std::string, std::string> systemContentTypes();

} // namespace torvane::platform
