#include "platform/packet_device/event_fd.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnova::platform {

EventFd::~EventFd() {
    close();
}

bool EventFd::create() {
    close();
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void EventFd::set() noexcept {
    if (fd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd_, &one, sizeof(one));
    }
}

void EventFd::reset() noexcept {
    if (fd_ >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] auto got = ::read(fd_, &value, sizeof(value));
    }
}

bool EventFd::is_set() const noexcept {
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void EventFd::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// One poll over the descriptors; no value when none is ready before the time-out.
std::optional<WaitResult> poll_once(std::vector<pollfd>& polled, int timeout_ms) {
    for (;;) {
        const int n = ::poll(polled.data(), polled.size(), timeout_ms);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult{WaitOutcome::failed, 0, errno};
        }
        if (n == 0) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents & POLLNVAL) {
                return WaitResult{WaitOutcome::abandoned, i, 0};
            }
            if (polled[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                return WaitResult{WaitOutcome::signalled, i, 0};
            }
        }
    }
}

} // namespace

WaitResult wait_for_events(const std::vector<int>& fds, int timeout_ms) {
    return wait_for_events(fds, timeout_ms, std::chrono::nanoseconds::zero());
}

WaitResult wait_for_events(const std::vector<int>& fds, int timeout_ms, std::chrono::nanoseconds spin) {
    std::vector<pollfd> polled(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
        polled[i] = pollfd{fds[i], POLLIN, 0};
    }
    if (spin > std::chrono::nanoseconds::zero()) {
        const auto until = std::chrono::steady_clock::now() + spin;
        do {
            if (auto result = poll_once(polled, 0)) {
                return *result;
            }
        } while (std::chrono::steady_clock::now() < until);
    }
    if (auto result = poll_once(polled, timeout_ms)) {
        return *result;
    }
    return {WaitOutcome::timeout, 0, 0};
}

} // namespace tarnova::platform
