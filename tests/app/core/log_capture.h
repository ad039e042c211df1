#pragma once

#include "core/log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnova::test {

// The log writer every test of this executable can read; tests clear it before they act.
class CaptureLog : public Log::Writer {
public:
    void write(Log::Level level, std::string_view text) override {
        {
            std::lock_guard lock(mutex);
            lines.emplace_back(level, std::string(text));
        }
        if (echoToConsole) {
            console.write(level, text);
        }
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    std::vector<std::pair<Log::Level, std::string>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    bool contains(Log::Level level, const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [l, t] : lines) {
            if (l == level && t == text) {
                return true;
            }
        }
        return false;
    }
    // When set, every message also goes through the console writer (Qt's message output).
    std::atomic<bool> echoToConsole{false};
    ConsoleLog console;
    std::mutex mutex;
    std::vector<std::pair<Log::Level, std::string>> lines;
};

inline std::shared_ptr<CaptureLog> capture() {
    static auto log = std::make_shared<CaptureLog>();
    return log;
}

} // namespace tarnova::test
