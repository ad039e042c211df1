#pragma once

// One process's priority class, kept by the scheduler as a nice value. What the program asks of another process
// here never needs more than the rights of its user; a raise beyond them fails.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarnova::platform {

// The priority classes the program speaks of, each standing for a scheduler nice value.
enum class PriorityClass : uint32_t {
    idle = 0x40,           // nice 19
    below_normal = 0x4000, // nice 10
    normal = 0x20,         // nice 0
    above_normal = 0x8000, // nice -5
    high = 0x80,           // nice -10
    realtime = 0x100,      // nice -20
};

// An opened process: the constructor fails with "Cannot open process %1%" (and the reason) when the process
// does not exist.
class ProcessHandle {
public:
    explicit ProcessHandle(uint32_t pid);

    uint32_t pid() const { return pid_; }
    // The class of the process's nice value (the nearest class at or above it); 0 when it cannot be read.
    uint32_t priorityClass() const;
    // Sets the class's nice value; false when the scheduler refuses (a raise beyond this user's limit).
    bool setPriorityClass(uint32_t priorityClass);

private:
    uint32_t pid_;
};

} // namespace tarnova::platform
