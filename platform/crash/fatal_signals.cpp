// The in-process half of crash reporting: everything the signal handler needs is prepared at installation,
// so that the handler itself only calls async-signal-safe functions (open, write, read, close, raise).

#include "platform/crash/crash_reporter.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kMaxFrames = 128;
constexpr std::size_t kAltStackSize = 64 * 1024;

// Prepared at installation; the handler reads them only. The path and the header are swapped in whole by a
// later installation while no handler runs.
char dumpPath[4096];
char annotationText[16384];
std::size_t annotationLength = 0;
std::atomic<bool> handling{false};
alignas(16) char altStack[kAltStackSize];

const char* signalName(int number) {
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "UNKNOWN";
    }
}

void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

void writeUnsigned(int fd, unsigned long long value, int base) {
    char digits[32];
    int n = 0;
    do {
        unsigned digit = static_cast<unsigned>(value % static_cast<unsigned>(base));
        digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= static_cast<unsigned>(base);
    } while (value != 0 && n < 32);
    char out[34];
    int length = 0;
    if (base == 16) {
        out[length++] = '0';
        out[length++] = 'x';
    }
    while (n > 0) {
        out[length++] = digits[--n];
    }
    writeAll(fd, out, static_cast<std::size_t>(length));
}

void copyFile(int out, const char* path) {
    int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        writeAll(out, buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
}

void onFatalSignal(int number, siginfo_t* info, void*) {
    if (!handling.exchange(true)) {
        int fd = ::open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, "Tarnova crash dump 1\nsignal ");
            writeUnsigned(fd, static_cast<unsigned>(number), 10);
            writeText(fd, " ");
            writeText(fd, signalName(number));
            writeText(fd, "\naddress ");
            writeUnsigned(fd, reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr), 16);
            writeText(fd, "\npid ");
            writeUnsigned(fd, static_cast<unsigned long long>(::getpid()), 10);
            writeText(fd, "\nthread ");
            writeUnsigned(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
            writeText(fd, "\n");
            writeAll(fd, annotationText, annotationLength);

            void* frames[kMaxFrames + 1] = {};
            std::size_t count = boost::stacktrace::safe_dump_to(0, frames, sizeof(frames));
            for (std::size_t i = 0; i < count && i < kMaxFrames && frames[i] != nullptr; ++i) {
                writeText(fd, "frame ");
                writeUnsigned(fd, reinterpret_cast<unsigned long long>(frames[i]), 16);
                writeText(fd, "\n");
            }
            writeText(fd, "maps\n");
            copyFile(fd, "/proc/self/maps");
            writeText(fd, "end\n");
            ::close(fd);
        }
    }
    // Die of the same signal with its default action, so that the parent sees the real cause.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    ::raise(number);
}

// Newlines inside a key or value would break the dump's line structure.
std::string oneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

} // namespace

std::string installFatalSignalHandlers(const std::string& reportFolder, const CrashAnnotations& annotations) {
    std::string pending = reportFolder + "/pending";
    if (::mkdir(pending.c_str(), 0700) != 0 && errno != EEXIST) {
        return "Cannot create " + pending + ": " + std::strerror(errno);
    }
    std::string path = pending + "/" + std::to_string(::getpid()) + ".dump";
    std::string text;
    for (const auto& [key, value] : annotations) {
        text += "annotation " + oneLine(key) + "=" + oneLine(value) + "\n";
    }
    if (path.size() >= sizeof(dumpPath) || text.size() > sizeof(annotationText)) {
        return "Crash report folder or annotations too long";
    }
    std::memcpy(dumpPath, path.c_str(), path.size() + 1);
    std::memcpy(annotationText, text.data(), text.size());
    annotationLength = text.size();

    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof(altStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int number : kFatalSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            return std::string("Cannot install handler of ") + signalName(number) + ": " + std::strerror(errno);
        }
    }
    return {};
}

void uninstallFatalSignalHandlers() {
    for (int number : kFatalSignals) {
        ::signal(number, SIG_DFL);
    }
}

} // namespace tarnova::platform
