#pragma once

// The running processes of this machine, from /proc.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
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

} // namespace tarnova::platform
