#include "platform/instance_lock/reboot_marker.h"

#include "platform/instance_lock/named_mutex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnova::platform {

std::string userLockDirectory(std::string& error) {
    error.clear();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        std::string folder = std::string(runtime) + "/tarnova";
        if (ensurePrivateDirectory(folder).empty()) {
            return folder;
        }
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        config = std::string(home) + "/.config";
    } else {
        error = "Neither XDG_RUNTIME_DIR, XDG_CONFIG_HOME nor HOME names a folder";
        return {};
    }
    std::string data = config + "/Tarnova";
    if (std::string e = ensurePrivateDirectory(data); !e.empty()) {
        error = e;
        return {};
    }
    std::string folder = data + "/locks";
    if (std::string e = ensurePrivateDirectory(folder); !e.empty()) {
        error = e;
        return {};
    }
    return folder;
}

bool isRebootMarkerHeld(const std::string& lockDirectory) {
    return NamedMutex::isHeld(lockDirectory, kRebootMarkerMutexName);
}

void holdRebootMarkerForever(const std::string& lockDirectory, std::string& error) {
    if (std::string e = ensurePrivateDirectory(lockDirectory); !e.empty()) {
        error = e;
        return;
    }
    std::string path = lockDirectory + "/" + NamedMutex::lockFileName(kRebootMarkerMutexName);
    // The descriptor stays open, and with it the lock, until the process ends. It is not inherited by children.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("Cannot open lock file: ") + std::strerror(errno);
        return;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = std::string("Cannot lock: ") + std::strerror(errno);
            ::close(fd);
            return;
        }
    }
    for (;;) {
        ::sleep(3600);
    }
}

bool startRebootMarker(const std::string& programPath, std::string& error, int* markerPid) {
    if (programPath.empty() || programPath[0] != '/') {
        error = "The marker program's path is not absolute: " + programPath;
        return false;
    }
    if (::access(programPath.c_str(), X_OK) != 0) {
        error = "Cannot run " + programPath + ": " + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the marker outlives the program and ignores the terminal's signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(programPath.c_str()), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, programPath.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        error = "Cannot start " + programPath + ": " + std::strerror(rc);
        return false;
    }
    if (markerPid != nullptr) {
        *markerPid = pid;
    }
    return true;
}

} // namespace tarnova::platform
