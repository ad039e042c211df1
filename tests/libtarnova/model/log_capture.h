#pragma once

// Collects the library's log lines during a test, prefixed with their level ("D ", "W ", "E ").

#include <libtarnova/plain.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tarnova_test {

class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        tarnova_log_set_debug_handler([](const char* text) { add("D ", text); });
        tarnova_log_set_warning_handler([](const char* text) { add("W ", text); });
        tarnova_log_set_error_handler([](const char* text) { add("E ", text); });
    }
    ~LogCapture() {
        tarnova_log_set_debug_handler(nullptr);
        tarnova_log_set_warning_handler(nullptr);
        tarnova_log_set_error_handler(nullptr);
    }

    std::vector<std::string> all() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    // Lines that contain the text.
    size_t count(const std::string& text) const {
        std::lock_guard lock(mutex());
        return static_cast<size_t>(std::count_if(
            lines().begin(), lines().end(), [&](const std::string& line) { return line.find(text) != line.npos; }));
    }
    bool has(const std::string& text) const { return count(text) != 0; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void add(const char* level, const char* text) {
        std::lock_guard lock(mutex());
        lines().push_back(std::string(level) + text);
    }
};

} // namespace tarnova_test
