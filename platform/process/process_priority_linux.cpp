#include "platform/process/process_priority.h"

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

struct NiceClass {
    int nice;
    PriorityClass priority;
};

constexpr NiceClass kClasses[] = {
    {-20, PriorityClass::realtime}, {-10, PriorityClass::high},        {-5, PriorityClass::above_normal},
    {0, PriorityClass::normal},     {10, PriorityClass::below_normal}, {19, PriorityClass::idle},
};

} // namespace

ProcessHandle::ProcessHandle(uint32_t pid) : pid_(pid) {
    if (pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        throw std::runtime_error("Cannot open process " + std::to_string(pid) + " (" + std::strerror(ESRCH) + ")");
    }
}

uint32_t ProcessHandle::priorityClass() const {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid_));
    if (nice == -1 && errno != 0) {
        return 0;
    }
    for (const auto& entry : kClasses) {
        if (nice <= entry.nice) {
            return static_cast<uint32_t>(entry.priority);
        }
    }
    return static_cast<uint32_t>(PriorityClass::idle);
}

bool ProcessHandle::setPriorityClass(uint32_t priorityClass) {
    for (const auto& entry : kClasses) {
        if (static_cast<uint32_t>(entry.priority) == priorityClass) {
            return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), entry.nice) == 0;
        }
    }
    return false;
}

} // namespace tarnova::platform
