#include "platform/priority/priority.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

std::string setThreadNice(int nice) {
    // PRIO_PROCESS with a thread id addresses that single thread on Linux.
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current <= nice) {
        return {}; // already at least as high; never lower a priority
    }
    if (::setpriority(PRIO_PROCESS, tid, nice) != 0) {
        return std::string("setpriority(") + std::to_string(nice) + "): " + std::strerror(errno);
    }
    return {};
}

} // namespace

std::string raiseProcessPriority() {
    return setThreadNice(kProcessHighNice);
}

std::string raiseCurrentThreadPriority() {
    return setThreadNice(kThreadTimeCriticalNice);
}

std::string lowerCurrentThreadPriority() {
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, kThreadLowestNice) != 0) {
        return std::string("setpriority(") + std::to_string(kThreadLowestNice) + "): " + std::strerror(errno);
    }
    return {};
}

int currentThreadNice() {
    errno = 0;
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::getpriority(PRIO_PROCESS, tid);
}

} // namespace tarnova::platform
