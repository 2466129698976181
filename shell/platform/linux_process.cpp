#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform.hpp"

extern char** environ;

namespace torvane::platform {
namespace {

class PosixProcessStarter final : public ProcessStarter {
  public:
    std::optional<StartedProcess> start(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) override {
        std::vector<std::string> argumentTexts;
        argumentTexts.reserve(arguments.size() + 1);
        argumentTexts.push_back(program.string());
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : argumentTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        // The child gets no terminal streams of ours and none of our sockets: a browser that outlives
        // the shell must not keep its port or the pipe of whoever reads our address line.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        // A fresh process group, so that a terminal's Ctrl-C meant for the shell leaves the browser alone.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t defaultSignals;
        sigemptyset(&defaultSignals);
        sigaddset(&defaultSignals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        int failure =
            posix_spawn(&pid, argumentTexts.front().c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failure != 0) return std::nullopt;
        return StartedProcess{pid};
    }

    void collectInBackground(StartedProcess process) override {
        std::thread([pid = static_cast<pid_t>(process.id)] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
};

} // namespace

ProcessStarter& systemProcessStarter() {
    static PosixProcessStarter starter;
    return starter;
}

} // namespace torvane::platform
