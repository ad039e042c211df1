// The handler program's half of crash reporting: raw dumps become readable reports.

#include "platform/crash/crash_reporter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnova::platform {

namespace {

struct Mapping {
    unsigned long long start = 0;
    unsigned long long end = 0;
    unsigned long long offset = 0;
    std::string path;
};

struct Frame {
    unsigned long long address = 0;
    const Mapping* mapping = nullptr;
    unsigned long long moduleOffset = 0;
    std::string function;
    std::string location;
};

struct Dump {
    std::string signal;
    std::string address;
    std::string pid;
    std::string thread;
    std::vector<std::pair<std::string, std::string>> annotations;
    std::vector<Frame> frames;
    std::vector<Mapping> mappings;
    bool complete = false;
};

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

Dump parseDump(std::istream& in) {
    Dump dump;
    std::string line;
    bool inMaps = false;
    while (std::getline(in, line)) {
        if (inMaps) {
            if (line == "end") {
                dump.complete = true;
                break;
            }
            // start-end perms offset dev inode path
            Mapping mapping;
            std::istringstream fields(line);
            std::string range;
            std::string perms;
            std::string offset;
            std::string device;
            std::string inode;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, mapping.path);
            auto dash = range.find('-');
            if (dash == std::string::npos) {
                continue;
            }
            mapping.start = std::strtoull(range.c_str(), nullptr, 16);
            mapping.end = std::strtoull(range.c_str() + dash + 1, nullptr, 16);
            mapping.offset = std::strtoull(offset.c_str(), nullptr, 16);
            dump.mappings.push_back(mapping);
        } else if (line == "maps") {
            inMaps = true;
        } else if (startsWith(line, "signal ")) {
            dump.signal = line.substr(7);
        } else if (startsWith(line, "address ")) {
            dump.address = line.substr(8);
        } else if (startsWith(line, "pid ")) {
            dump.pid = line.substr(4);
        } else if (startsWith(line, "thread ")) {
            dump.thread = line.substr(7);
        } else if (startsWith(line, "annotation ")) {
            auto text = line.substr(11);
            auto equals = text.find('=');
            dump.annotations.emplace_back(text.substr(0, equals),
                                          equals == std::string::npos ? std::string() : text.substr(equals + 1));
        } else if (startsWith(line, "frame ")) {
            Frame frame;
            frame.address = std::strtoull(line.c_str() + 6, nullptr, 16);
            dump.frames.push_back(frame);
        }
    }
    return dump;
}

// Runs the resolver once per module with every offset of that module; it answers two lines per offset.
void resolveModule(const std::string& addr2line, const std::string& module, std::vector<Frame*>& frames) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> args{addr2line, "-f", "-C", "-e", module};
    for (Frame* frame : frames) {
        std::ostringstream hex;
        hex << "0x" << std::hex << frame->moduleOffset;
        args.push_back(hex.str());
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, addr2line.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
        ::close(out[0]);
        return;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    std::istringstream lines(text);
    for (Frame* frame : frames) {
        if (!std::getline(lines, frame->function) || !std::getline(lines, frame->location)) {
            break;
        }
    }
}

void symbolize(Dump& dump, const std::string& addr2line) {
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
        Frame& frame = dump.frames[i];
        // Frames above the first are return addresses; the call itself lies one byte earlier.
        unsigned long long lookup = i == 0 ? frame.address : frame.address - 1;
        for (const auto& mapping : dump.mappings) {
            if (lookup >= mapping.start && lookup < mapping.end) {
                frame.mapping = &mapping;
                frame.moduleOffset = lookup - mapping.start + mapping.offset;
                break;
            }
        }
    }
    if (addr2line.empty() || ::access(addr2line.c_str(), X_OK) != 0) {
        return;
    }
    std::vector<std::string> modules;
    for (const auto& frame : dump.frames) {
        if (frame.mapping != nullptr && startsWith(frame.mapping->path, "/") &&
            std::find(modules.begin(), modules.end(), frame.mapping->path) == modules.end()) {
            modules.push_back(frame.mapping->path);
        }
    }
    for (const auto& module : modules) {
        if (::access(module.c_str(), R_OK) != 0) {
            continue;
        }
        std::vector<Frame*> frames;
        for (auto& frame : dump.frames) {
            if (frame.mapping != nullptr && frame.mapping->path == module) {
                frames.push_back(&frame);
            }
        }
        resolveModule(addr2line, module, frames);
    }
}

std::string renderReport(const Dump& dump) {
    std::ostringstream report;
    std::string number = dump.signal.substr(0, dump.signal.find(' '));
    std::string name = dump.signal.find(' ') == std::string::npos ? "" : dump.signal.substr(dump.signal.find(' ') + 1);
    report << "Tarnova crash report\n";
    report << "Signal: " << number << " (" << name << ")\n";
    report << "Fault address: " << dump.address << "\n";
    report << "Process: " << dump.pid << "\n";
    report << "Thread: " << dump.thread << "\n";
    if (!dump.complete) {
        report << "Note: the dump is incomplete\n";
    }
    report << "Annotations:\n";
    for (const auto& [key, value] : dump.annotations) {
        report << "  " << key << " = " << value << "\n";
    }
    report << "Stack trace:\n";
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
        const Frame& frame = dump.frames[i];
        report << "  #" << i << " 0x" << std::hex << frame.address << std::dec;
        if (!frame.function.empty() && frame.function != "??") {
            report << " in " << frame.function;
        }
        if (!frame.location.empty() && frame.location.rfind("??", 0) != 0) {
            report << " at " << frame.location;
        }
        if (frame.mapping != nullptr) {
            report << " (" << (frame.mapping->path.empty() ? "[anonymous]" : frame.mapping->path) << "+0x" << std::hex
                   << frame.moduleOffset << std::dec << ")";
        }
        report << "\n";
    }
    return report.str();
}

bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::vector<std::string> finalizeCrashDumps(const std::string& reportFolder, pid_t pid, const std::string& addr2line) {
    std::vector<std::string> reports;
    std::string pending = reportFolder + "/pending";
    DIR* dir = ::opendir(pending.c_str());
    if (dir == nullptr) {
        return reports;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".dump") == 0) {
            names.push_back(name);
        }
    }
    ::closedir(dir);

    for (const auto& name : names) {
        char* end = nullptr;
        long owner = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || owner <= 0) {
            continue;
        }
        if (owner != pid && processExists(static_cast<pid_t>(owner))) {
            continue; // a running program's dump is its own handler's business
        }
        std::string dumpPath = pending + "/" + name;
        int fd = ::open(dumpPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ::close(fd);
        std::ifstream in(dumpPath);
        Dump dump = parseDump(in);
        symbolize(dump, addr2line);
        std::string reportPath =
            reportFolder + "/crash-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(owner) + ".txt";
        std::string partial = reportPath + ".partial";
        {
            std::ofstream out(partial, std::ios::trunc);
            out << renderReport(dump);
            if (!out) {
                continue;
            }
        }
        if (::rename(partial.c_str(), reportPath.c_str()) == 0) {
            ::unlink(dumpPath.c_str());
            reports.push_back(reportPath);
        }
    }
    return reports;
}

int runCrashHandlerProgram(int argc, char** argv) {
    std::string folder;
    pid_t watched = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (startsWith(arg, "--database=")) {
            folder = arg.substr(11);
        } else if (startsWith(arg, "--pid=")) {
            watched = static_cast<pid_t>(std::strtol(arg.c_str() + 6, nullptr, 10));
        }
    }
    if (folder.empty()) {
        return 2;
    }
    // A Ctrl+C or a closed terminal reaches the whole process group; the handler must outlive the program.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/pending").c_str(), 0700);
    const std::string addr2line = "/usr/bin/addr2line";

    // Dumps left by programs that ended while no handler ran.
    finalizeCrashDumps(folder, -1, addr2line);

    static const char ready[] = "ready\n";
    if (::write(1, ready, sizeof(ready) - 1) != static_cast<ssize_t>(sizeof(ready) - 1)) {
        return 1;
    }
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }

    char buffer[256];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    finalizeCrashDumps(folder, watched, addr2line);
    return 0;
}

} // namespace tarnova::platform
