#pragma once

// A manual-reset event over an eventfd: once set it stays readable for poll until reset, like the events the
// packet loop waits on. wait_for_events is the loop's wait over several of them.

#include <chrono>
#include <cstdint>
#include <vector>

namespace tarnova::platform {

class EventFd {
public:
    EventFd() = default;
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    // Creates the descriptor, not set. False (errno set) when the kernel refuses.
    bool create();
    bool valid() const noexcept { return fd_ >= 0; }
    // Any thread. Does nothing when invalid.
    void set() noexcept;
    void reset() noexcept;
    bool is_set() const noexcept;
    void close() noexcept;
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

enum class WaitOutcome { signalled, abandoned, timeout, failed };

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::failed;
    std::size_t index = 0; // the lowest signalled (or closed) descriptor
    int error = 0;         // errno when failed
};

// Waits until one of the descriptors is readable. A descriptor that is no longer open counts as abandoned.
// timeout_ms < 0 waits without limit.
WaitResult wait_for_events(const std::vector<int>& fds, int timeout_ms);
// The same, but looks without sleeping for up to `spin` first: when an answer is due within microseconds,
// looking again costs less than being put to sleep and woken. timeout_ms counts from the end of the spin.
WaitResult wait_for_events(const std::vector<int>& fds, int timeout_ms, std::chrono::nanoseconds spin);

} // namespace tarnova::platform
