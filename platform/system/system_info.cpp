#include "platform/system/system_info.h"

#include <cstdlib>

#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarnova::platform {

std::string sharedObjectVersion(const void* symbol) {
    Dl_info info{};
    if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    std::string file = ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    file = file.substr(file.rfind('/') + 1);
    const auto so = file.find(".so.");
    return so == std::string::npos ? std::string() : file.substr(so + 4);
}

std::string executableDirectory() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return {};
    }
    std::string exe(path, static_cast<std::size_t>(n));
    auto slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

unsigned hardwareConcurrency() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

bool processMemoryCounters(ProcessMemoryCounters& counters) {
    std::ifstream status("/proc/self/status");
    if (!status) {
        return false;
    }
    counters = {};
    uint64_t data = 0;
    uint64_t stack = 0;
    std::string line;
    while (std::getline(status, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        uint64_t kb = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        uint64_t bytes = kb * 1024;
        if (key == "VmHWM") {
            counters.peakWorkingSetSize = bytes;
        } else if (key == "VmRSS") {
            counters.workingSetSize = bytes;
        } else if (key == "VmData") {
            data = bytes;
        } else if (key == "VmStk") {
            stack = bytes;
        } else if (key == "VmPeak") {
            counters.peakPagefileUsage = bytes;
        } else if (key == "VmSwap") {
            counters.swapUsage = bytes;
        }
    }
    counters.pagefileUsage = data + stack;

    // Fields 10 and 12 of /proc/self/stat are the minor and major fault counts; the command name (field 2)
    // may contain blanks, so counting starts after its closing parenthesis.
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        uint64_t minor = 0;
        uint64_t major = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 10) {
                minor = std::strtoull(field.c_str(), nullptr, 10);
            } else if (index == 12) {
                major = std::strtoull(field.c_str(), nullptr, 10);
                break;
            }
        }
        counters.pageFaultCount = static_cast<uint32_t>(minor + major);
    }
    return true;
}

bool headlessFallbackNeeded() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    return !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

} // namespace tarnova::platform
