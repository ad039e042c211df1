#pragma once

// Named mutexes as lock files that the kernel releases when the holding process dies, however it dies.
// The lock files live in a directory that only the current user (or root) can write, so that another user
// can neither plant a link in place of a lock file nor hold a lock on our behalf.

#include <string>

namespace tarnova::platform {

class NamedMutex {
public:
    enum class State {
        owned,          // this process holds the lock
        held_elsewhere, // another process holds it, or made its lock file so that we may not open it
        failed,         // the lock file could not be opened or locked; error() tells why
    };

    // Opens (creating when missing) the lock file of `name` in `directory` and takes the lock without waiting.
    NamedMutex(const std::string& directory, const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    State state() const noexcept { return state_; }
    const std::string& error() const noexcept { return error_; }

    // Gives the lock back and closes the lock file; idempotent.
    void release() noexcept;

    // Whether some process holds the mutex; false when its lock file does not exist. Never creates the file.
    static bool isHeld(const std::string& directory, const std::string& name);

    // The lock file's name for a mutex name: characters that are not portable in file names become '_'.
    static std::string lockFileName(const std::string& name);

private:
    int fd_ = -1;
    State state_ = State::failed;
    std::string error_;
};

// Makes sure `path` is a directory owned by the effective user (or root) that neither group nor others may
// write, creating it with mode 0700 when missing. A symbolic link in its place is refused. Returns an empty
// text on success, else the reason.
std::string ensurePrivateDirectory(const std::string& path);

} // namespace tarnova::platform
