#include "platform/instance_lock/named_mutex.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

std::string errnoText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Opens the directory without following a link and checks who may write it.
int openPrivateDirectory(const std::string& path, std::string& error) {
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        error = errnoText(("Cannot open directory " + path).c_str(), errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        error = errnoText(("Cannot inspect directory " + path).c_str(), errno);
        ::close(dir);
        return -1;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = "Directory " + path + " belongs to another user";
        ::close(dir);
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "Directory " + path + " is writable by other users";
        ::close(dir);
        return -1;
    }
    return dir;
}

} // namespace

std::string ensurePrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return errnoText(("Cannot create directory " + path).c_str(), errno);
    }
    std::string error;
    int dir = openPrivateDirectory(path, error);
    if (dir >= 0) {
        ::close(dir);
    }
    return error;
}

std::string NamedMutex::lockFileName(const std::string& name) {
    std::string file;
    file.reserve(name.size() + 5);
    for (char c : name) {
        bool portable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == '{' || c == '}';
        file.push_back(portable ? c : '_');
    }
    if (file.empty() || file[0] == '.') {
        file.insert(file.begin(), '_');
    }
    return file + ".lock";
}

NamedMutex::NamedMutex(const std::string& directory, const std::string& name) {
    int dir = openPrivateDirectory(directory, error_);
    if (dir < 0) {
        return;
    }
    // O_NOFOLLOW: a link planted in place of the lock file is refused instead of creating or locking its target.
    fd_ = ::openat(dir, lockFileName(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int openError = errno;
    ::close(dir);
    if (fd_ < 0) {
        error_ = errnoText("Cannot open lock file", openError);
        // A lock file we may not open was made by another process that holds the name: another instance.
        if (openError == EACCES || openError == EPERM) {
            state_ = State::held_elsewhere;
        }
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::owned;
        return;
    }
    if (errno == EWOULDBLOCK) {
        state_ = State::held_elsewhere;
    } else {
        error_ = errnoText("Cannot lock", errno);
    }
}

NamedMutex::~NamedMutex() {
    release();
}

void NamedMutex::release() noexcept {
    if (fd_ >= 0) {
        // Closing the last descriptor of the open file gives the lock back.
        ::close(fd_);
        fd_ = -1;
    }
}

bool NamedMutex::isHeld(const std::string& directory, const std::string& name) {
    std::string error;
    int dir = openPrivateDirectory(directory, error);
    if (dir < 0) {
        return false;
    }
    int fd = ::openat(dir, lockFileName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) {
        return false;
    }
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else {
        held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

} // namespace tarnova::platform
