#pragma once

// The process that owns an intercepted connection. Made once by the owner cache and never changed after it is
// handed out, so one record is shared freely between threads (connection table, signals, relayed connections).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnova {

struct ProxyConnOwner {
    uint32_t pid = 0;
    std::wstring name; // executable file name in lower case; empty when unknown and for this program
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
};

// "<name> (pid <pid>)", the name narrowed to its low bytes.
std::string ownerToString(const ProxyConnOwner& owner);

} // namespace tarnova
