#pragma once

// The machine's running processes from /proc: ids, parents, executable names and paths.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tarnova::platform {

struct RunningProcess {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    // The executable's file name; the kernel's command name for processes without an executable.
    std::string exeName;
};

using ProcessTable = std::unordered_map<uint32_t, RunningProcess>;

// Every process whose /proc entry could be read; a process that ends during the walk is left out. Empty (with
// `error` set) when /proc itself cannot be listed.
ProcessTable runningProcesses(std::string* error = nullptr);

// The full path of the process's executable; empty for pid 0, kernel threads, ended processes and processes
// whose executable this process may not read.
std::string processImagePath(uint32_t pid);

} // namespace tarnova::platform
