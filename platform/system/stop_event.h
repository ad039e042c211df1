#pragma once

// A one-shot wake-up that one thread signals and another waits for through its descriptor (an eventfd),
// so that an asio reactor can wait for it like for a socket.

namespace tarnova::platform {

class StopEvent {
public:
    StopEvent() = default;
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // Creates the event, not signalled. Returns false (with errno set) when the kernel refuses.
    bool create();
    bool valid() const noexcept { return fd_ >= 0; }

    // Makes the descriptor readable; safe from any thread and from a signal handler. Does nothing when invalid.
    void signal() noexcept;

    // A second descriptor of the same event for a waiter that closes what it owns (for example an asio
    // descriptor); -1 on failure. Signalling the event makes both readable.
    int duplicate() const noexcept;

    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

} // namespace tarnova::platform
