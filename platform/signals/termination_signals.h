#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that an event loop can end the program in order
// instead of the process dying inside whatever it was doing.

namespace tarnova::platform {

// Installs the handlers once per process and returns the pipe's read end (non-blocking, close-on-exec); each
// signal that arrives writes its number as one byte. Returns -1 when the pipe cannot be made.
int terminationSignalDescriptor();

// Restores the default action of the three signals; the pipe stays open.
void restoreDefaultTerminationSignals();

} // namespace tarnova::platform
