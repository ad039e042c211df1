#include "platform/process/process_table.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

bool readStat(uint32_t pid, RunningProcess& process) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return false;
    }
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so it ends at the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    uint32_t parent = 0;
    if (!(rest >> state >> parent)) {
        return false;
    }
    process.pid = pid;
    process.parentPid = parent;
    process.name = line.substr(open + 1, close - open - 1);
    return true;
}

struct NiceClass {
    int nice;
    PriorityClass priority;
};

constexpr NiceClass kClasses[] = {
    {-20, PriorityClass::realtime}, {-10, PriorityClass::high},        {-5, PriorityClass::above_normal},
    {0, PriorityClass::normal},     {10, PriorityClass::below_normal}, {19, PriorityClass::idle},
};

} // namespace

std::map<uint32_t, RunningProcess> runningProcesses(std::string* error) {
    std::map<uint32_t, RunningProcess> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return processes;
    }
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0) {
            continue;
        }
        RunningProcess process;
        // A process that ends between the listing and the read is left out.
        if (readStat(static_cast<uint32_t>(pid), process)) {
            processes.emplace(process.pid, std::move(process));
        }
    }
    ::closedir(proc);
    return processes;
}

std::string processImagePath(uint32_t pid) {
    if (pid == 0) {
        return {};
    }
    char path[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path, static_cast<std::size_t>(length));
}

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
