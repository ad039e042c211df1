#pragma once

// Process and thread priority, best effort. Linux has no priority class for a whole process; nice values are
// per thread and inherited by threads created later, so the process value is set before any thread starts.
// No real-time scheduling is used: a busy thread of a desktop program at a real-time priority could starve
// the whole machine.

#include <string>

namespace tarnova::platform {

// Nice value that stands for the "real time" priority class of the whole process.
inline constexpr int kProcessHighNice = -10;
// Nice value that stands for a time-critical thread.
inline constexpr int kThreadTimeCriticalNice = -20;

// Raises the calling thread's nice value to kProcessHighNice; threads created afterwards inherit it.
// Returns an empty text on success, else the reason (for example missing privileges).
std::string raiseProcessPriority();

// Raises only the calling thread to kThreadTimeCriticalNice. Returns an empty text on success, else the reason.
std::string raiseCurrentThreadPriority();

// Nice value that stands for the lowest normal thread priority: background work that must never compete
// with the I/O thread.
inline constexpr int kThreadLowestNice = 19;

// Lowers only the calling thread to kThreadLowestNice; raising a nice value needs no privilege. Returns an
// empty text on success, else the reason.
std::string lowerCurrentThreadPriority();

// The calling thread's nice value.
int currentThreadNice();

} // namespace tarnova::platform
