#pragma once

// Crash reports without an outside crash kit. The program installs handlers for fatal signals that write a
// raw dump (signal, the faulting thread's frames as collected by Boost.Stacktrace, the annotations and the
// module map) into the folder "pending" of the report folder, using only async-signal-safe calls. A separate
// handler program, started by the program and alive as long as it is, turns each dump into a readable report
// (frames resolved to functions and source lines) once the program has ended.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnova::platform {

using CrashAnnotations = std::map<std::string, std::string>;

// Installs the fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) with an
// alternate stack for the calling thread, so that a stack overflow there is still reported. A second call
// replaces the report folder and the annotations. Returns an empty text on success, else the reason.
std::string installFatalSignalHandlers(const std::string& reportFolder, const CrashAnnotations& annotations);

// Restores the default action of the fatal signals.
void uninstallFatalSignalHandlers();

// The running handler program. It lives until the last descriptor of the lifetime pipe closes, which happens
// when this object is destroyed or the process ends in any way.
class CrashHandlerProcess {
public:
    CrashHandlerProcess() = default;
    ~CrashHandlerProcess();
    CrashHandlerProcess(const CrashHandlerProcess&) = delete;
    CrashHandlerProcess& operator=(const CrashHandlerProcess&) = delete;

    // Starts `program` for `reportFolder` with the extra arguments and waits up to `timeoutMs` for it to report
    // that it is ready. Returns an empty text on success, else the reason; on failure nothing stays running.
    std::string start(const std::string& program, const std::string& reportFolder,
                      const std::vector<std::string>& arguments, int timeoutMs);

    pid_t pid() const noexcept { return pid_; }

private:
    void stop() noexcept;

    pid_t pid_ = -1;
    int lifetimeFd_ = -1;
};

// What the handler program does with the dumps of the report folder: each dump of process `pid`, and each
// dump whose process no longer exists, becomes a report "crash-<time>-<pid>.txt" in the report folder and the
// dump is removed. `addr2line` is the resolver program (empty: frames stay addresses). Returns the reports.
std::vector<std::string> finalizeCrashDumps(const std::string& reportFolder, pid_t pid, const std::string& addr2line);

// The handler program's main: "--database=<folder>" (required), "--pid=<pid>" of the watched program, other
// arguments ignored. Writes "ready" to its standard output, waits for end of file on its standard input, then
// finalizes the dumps.
int runCrashHandlerProgram(int argc, char** argv);

} // namespace tarnova::platform
