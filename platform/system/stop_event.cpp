#include "platform/system/stop_event.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnova::platform {

StopEvent::~StopEvent() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool StopEvent::create() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void StopEvent::signal() noexcept {
    if (fd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd_, &one, sizeof(one));
    }
}

int StopEvent::duplicate() const noexcept {
    return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
}

} // namespace tarnova::platform
