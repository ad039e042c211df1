#pragma once

// The library never writes a log itself: each message goes, as bare text, to one of the three handlers the
// host installs. Callers that build a costly text test logging_enabled() first.

#include <libtarnova/error.h>
#include <libtarnova/plain.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include <fmt/format.h>

namespace libtarnova::log {

enum class Level { debug, warning, error };

// Set once by the host before the library is used, read on every message; atomics keep readers on other
// threads well defined without costing a lock.
extern std::atomic<TARNOVA_LOG_HANDLER> debug_handler;
extern std::atomic<TARNOVA_LOG_HANDLER> warning_handler;
extern std::atomic<TARNOVA_LOG_HANDLER> error_handler;
extern std::atomic<bool> logging_on;

inline bool logging_enabled() noexcept { return logging_on.load(std::memory_order_relaxed); }

void emit(Level level, const char* text) noexcept;

// printf-style texts are cut to buffer_size - 1 characters.
void emit_printf(Level level, std::size_t buffer_size, const char* format, va_list args) noexcept;

template <typename... Args>
void emit_format(Level level, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (!logging_enabled()) {
        return;
    }
    try {
        std::string text = fmt::format(format, std::forward<Args>(args)...);
        emit(level, text.c_str());
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace libtarnova::log

namespace libtarnova {

template <typename... Args>
void log_debug_format(fmt::format_string<Args...> format, Args&&... args) noexcept {
    log::emit_format(log::Level::debug, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warning_format(fmt::format_string<Args...> format, Args&&... args) noexcept {
    log::emit_format(log::Level::warning, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_error_format(fmt::format_string<Args...> format, Args&&... args) noexcept {
    log::emit_format(log::Level::error, format, std::forward<Args>(args)...);
}

void log_debug_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void log_warning_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void log_error_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The route report's longer lines.
void log_debug_printf_300(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void log_debug_text(const char* text) noexcept;

} // namespace libtarnova
