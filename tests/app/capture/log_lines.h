#pragma once

// The process log, captured for the capture's tests: created once by main with a writer that keeps every line.

#include "core/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace capture_test {

class LogLines : public tarnova::Log::Writer {
public:
    void write(tarnova::Log::Level level, std::string_view text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(tarnova::Log::levelName(level)) + " " + std::string(text));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    void clear() { take(); }
    // Lines that contain `text`, without taking them.
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& line : lines_) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LogLines& log_lines();

} // namespace capture_test
