#include "platform/crash/crash_reporter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnova::platform {

CrashHandlerProcess::~CrashHandlerProcess() {
    stop();
}

void CrashHandlerProcess::stop() noexcept {
    if (lifetimeFd_ >= 0) {
        // The handler sees end of file, finalizes what there is and exits on its own.
        ::close(lifetimeFd_);
        lifetimeFd_ = -1;
    }
    if (pid_ > 0) {
        // Reap it when it is already gone; otherwise it is reparented once this process ends.
        ::waitpid(pid_, nullptr, WNOHANG);
        pid_ = -1;
    }
}

std::string CrashHandlerProcess::start(const std::string& program, const std::string& reportFolder,
                                       const std::vector<std::string>& arguments, int timeoutMs) {
    stop();
    if (::access(program.c_str(), X_OK) != 0) {
        return "Missing " + program;
    }
    int lifetime[2];
    int ready[2];
    if (::pipe2(lifetime, O_CLOEXEC) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(lifetime[0]);
        ::close(lifetime[1]);
        return std::string("pipe: ") + std::strerror(error);
    }

    std::vector<std::string> args{program, "--database=" + reportFolder, "--pid=" + std::to_string(::getpid())};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Standard input is the lifetime pipe, standard output the ready pipe; every other descriptor of ours is
    // close-on-exec, so the handler holds no write end of its own lifetime pipe.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, lifetime[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(lifetime[0]);
    ::close(ready[1]);
    if (spawnError != 0) {
        ::close(lifetime[1]);
        ::close(ready[0]);
        return "Cannot start " + program + ": " + std::strerror(spawnError);
    }
    pid_ = pid;
    lifetimeFd_ = lifetime[1];

    std::string received;
    pollfd waitFor{ready[0], POLLIN, 0};
    while (received.find('\n') == std::string::npos) {
        int n = ::poll(&waitFor, 1, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        char buffer[64];
        ssize_t got = ::read(ready[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (received.rfind("ready\n", 0) != 0) {
        ::kill(pid_, SIGTERM);
        ::close(lifetimeFd_);
        lifetimeFd_ = -1;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return "The crash handler did not report ready";
    }
    return {};
}

} // namespace tarnova::platform
