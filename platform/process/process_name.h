#pragma once

// Facts about other processes: the executable's file name, for matching connections to games.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnova::platform {

enum class ProcessNameResult { found, access_denied, not_found };

// The file name (no folder) of the process's executable, from /proc/<pid>/exe. Reading another user's process
// needs CAP_SYS_PTRACE: without it the answer is access_denied.
ProcessNameResult processExecutableName(uint32_t pid, std::wstring& name);

// What a process calls itself when its executable cannot be read: the file name of argv[0], else its
// command name (at most 15 characters). Empty when the process is gone.
std::wstring processFullName(uint32_t pid);

uint32_t currentProcessId();

// UTF-8 to wide characters; invalid sequences become U+FFFD.
std::wstring widenUtf8(const std::string& text);

} // namespace tarnova::platform

namespace tarnova::platform {

// Wide characters to UTF-8; values that are no Unicode scalar become U+FFFD.
std::string narrowUtf8(std::wstring_view text);

} // namespace tarnova::platform
