#pragma once

// The pending-restart marker: tarnova_reboot_required holds the lock of a named mutex for its whole life, and the
// kernel drops that lock when the marker dies. The program asks whether someone holds it. Both sides find the
// lock in the same private folder of the user, so neither takes arguments.

#include <string>

namespace tarnova::platform {

inline constexpr const char* kRebootMarkerMutexName = "Global\\Tarnova_IsRebootRequired";
inline constexpr const char* kRebootMarkerProgram = "tarnova_reboot_required";

// The user's private lock folder: $XDG_RUNTIME_DIR/tarnova where the runtime folder exists (it is emptied at
// every boot, like the kernel-object namespace a restart clears), else <configuration folder>/Tarnova/locks.
// Created 0700 when missing. Empty when neither can be made private; `error` then tells why.
std::string userLockDirectory(std::string& error);

// Whether a marker holds the mutex. Never waits and never creates the lock file.
bool isRebootMarkerHeld(const std::string& lockDirectory);

// The marker's side: takes the mutex, waiting while another marker holds it (so the pending state lasts until
// the last marker ends), then idles for good. Returns only on failure, with the reason in `error`.
void holdRebootMarkerForever(const std::string& lockDirectory, std::string& error);

// Starts the marker program found at `programPath` (an absolute path), detached, with no arguments and standard
// streams on /dev/null. Returns false with the reason when it cannot be started; `pid`, when given, receives the
// marker's process id.
bool startRebootMarker(const std::string& programPath, std::string& error, int* pid = nullptr);

} // namespace tarnova::platform
