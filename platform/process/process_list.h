#pragma once

// The running processes of this machine, from /proc.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tarnova::platform {

struct ProcessInfo {
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    std::wstring name; // the command name (at most 15 characters, as the kernel keeps it)
};

// Every process that could be read, in ascending id order; a process that ends while it is read is left out.
// Nothing (and `error` set) when /proc cannot be listed.
std::optional<std::vector<ProcessInfo>> listProcesses(std::error_code& error);

// The full path of the process's executable; empty when it cannot be read (another user's process without
// CAP_SYS_PTRACE, a kernel thread, a process that has ended).
std::wstring processImagePath(uint32_t pid);

// The same processes keyed by id, with the executable's file name (UTF-8) where it can be read and the kernel's
// command name otherwise (kernel threads, other users' processes).
struct RunningProcess {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    std::string exeName;
};
using ProcessTable = std::unordered_map<uint32_t, RunningProcess>;

// Empty, with `error` set when given, when /proc cannot be listed.
ProcessTable runningProcesses(std::string* error = nullptr);

} // namespace tarnova::platform
