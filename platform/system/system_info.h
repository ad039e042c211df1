#pragma once

// Facts about the running process and machine that the program logs or needs to find its files.

#include <cstdint>
#include <string>

namespace tarnova::platform {

// The folder of the running executable (from /proc/self/exe), without a trailing slash; empty when unknown.
std::string executableDirectory();

// The version a shared object's file name carries after ".so." (e.g. "5.21.3.0" for libtarnova.so.5.21.3.0), for
// the object that holds `symbol`, following symbolic links; empty when the file carries none.
std::string sharedObjectVersion(const void* symbol);

// Number of hardware threads, at least 1.
unsigned hardwareConcurrency();

// Memory counters of the own process, in the roles the program's memory report gives them.
struct ProcessMemoryCounters {
    uint32_t pageFaultCount = 0;     // minor and major faults
    uint64_t peakWorkingSetSize = 0; // bytes, VmHWM
    uint64_t workingSetSize = 0;     // bytes, VmRSS
    uint64_t pagefileUsage = 0;      // bytes of private memory, VmData + VmStk
    uint64_t peakPagefileUsage = 0;  // bytes, VmPeak
    uint64_t swapUsage = 0;          // bytes, VmSwap
};

// Reads the counters from /proc; false when they cannot be read.
bool processMemoryCounters(ProcessMemoryCounters& counters);

// True when nothing names a display (no QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY in the environment), so a
// graphical start would fail before it could say why.
bool headlessFallbackNeeded();

} // namespace tarnova::platform
