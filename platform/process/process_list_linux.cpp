#include "platform/process/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnova::platform {

namespace {

bool parsePid(const char* name, uint32_t& pid) {
    if (*name == '\0') {
        return false;
    }
    uint64_t v = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) {
            return false;
        }
    }
    pid = static_cast<uint32_t>(v);
    return true;
}

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may itself hold spaces and parentheses, so the last ')'
// ends it.
bool readStat(uint32_t pid, std::string& comm, uint32_t& ppid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) {
        return false;
    }
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int64_t parent = -1;
    if (!(rest >> state >> parent) || parent < 0) {
        return false;
    }
    ppid = static_cast<uint32_t>(parent);
    return true;
}

} // namespace

std::string processImagePath(uint32_t pid) {
    if (pid == 0) {
        return {};
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
        return {};
    }
    std::string path(buf, static_cast<size_t>(n));
    // An executable replaced or removed after the start reads as "<path> (deleted)"; it is still that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

ProcessTable runningProcesses(std::string* error) {
    ProcessTable table;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        if (error) {
            *error = std::strerror(errno);
        }
        return table;
    }
    while (dirent* entry = ::readdir(dir)) {
        uint32_t pid = 0;
        if (!parsePid(entry->d_name, pid)) {
            continue;
        }
        RunningProcess p;
        p.pid = pid;
        std::string comm;
        if (!readStat(pid, comm, p.parentPid)) {
            continue;
        }
        const std::string path = processImagePath(pid);
        p.exeName = path.empty() ? comm : path.substr(path.rfind('/') + 1);
        table.emplace(pid, std::move(p));
    }
    ::closedir(dir);
    return table;
}

} // namespace tarnova::platform
