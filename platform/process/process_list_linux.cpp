#include "platform/process/process_list.h"

#include "platform/process/process_name.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tarnova::platform {

namespace {

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may itself hold spaces and parentheses, so the fields
// after it are found from the last ')'.
bool readStat(uint32_t pid, ProcessInfo& info) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) {
        return false;
    }
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    uint32_t parent = 0;
    if (!(rest >> state >> parent)) {
        return false;
    }
    info.pid = pid;
    info.parent_pid = parent;
    info.name = widenUtf8(line.substr(open + 1, close - open - 1));
    return true;
}

} // namespace

std::optional<std::vector<ProcessInfo>> listProcesses(std::error_code& error) {
    error.clear();
    DIR* dir = opendir("/proc");
    if (!dir) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    std::vector<ProcessInfo> processes;
    while (dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            name.size() > 10) {
            continue;
        }
        const unsigned long pid = std::stoul(std::string(name));
        ProcessInfo info;
        if (pid <= UINT32_MAX && readStat(uint32_t(pid), info)) {
            processes.push_back(std::move(info));
        }
    }
    closedir(dir);
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return processes;
}

std::wstring processImagePath(uint32_t pid) {
    if (pid == 0) {
        return {};
    }
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(target, size_t(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return widenUtf8(path);
}

ProcessTable runningProcesses(std::string* error) {
    std::error_code listError;
    auto processes = listProcesses(listError);
    ProcessTable table;
    if (!processes) {
        if (error != nullptr) {
            *error = listError.message();
        }
        return table;
    }
    table.reserve(processes->size());
    for (const auto& info : *processes) {
        RunningProcess entry{info.pid, info.parent_pid, {}};
        const std::wstring path = processImagePath(info.pid);
        const auto slash = path.find_last_of(L'/');
        entry.exeName = narrowUtf8(path.empty() ? std::wstring_view(info.name)
                                                : std::wstring_view(path).substr(slash == std::wstring::npos ? 0 : slash + 1));
        table.emplace(info.pid, std::move(entry));
    }
    return table;
}

} // namespace tarnova::platform
