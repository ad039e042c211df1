#include "base/log.h"

#include <cstdio>


namespace libtarnova::log {

std::atomic<TARNOVA_LOG_HANDLER> debug_handler{nullptr};
std::atomic<TARNOVA_LOG_HANDLER> warning_handler{nullptr};
std::atomic<TARNOVA_LOG_HANDLER> error_handler{nullptr};
std::atomic<bool> logging_on{false};

void emit(Level level, const char* text) noexcept {
    if (!logging_enabled()) {
        return;
    }
    TARNOVA_LOG_HANDLER handler = nullptr;
    switch (level) {
    case Level::debug:
        handler = debug_handler.load(std::memory_order_acquire);
        break;
    case Level::warning:
        handler = warning_handler.load(std::memory_order_acquire);
        break;
    case Level::error:
        handler = error_handler.load(std::memory_order_acquire);
        break;
    }
    if (handler != nullptr) {
        handler(text);
    }
}

void emit_printf(Level level, std::size_t buffer_size, const char* format, va_list args) noexcept {
    char buffer[300];
    if (buffer_size > sizeof(buffer)) {
        buffer_size = sizeof(buffer);
    }
    std::vsnprintf(buffer, buffer_size, format, args);
    emit(level, buffer);
}

} // namespace libtarnova::log

namespace libtarnova {

#define TARNOVA_PRINTF_FRONT_END(name, level, size, skip_when_off)                                                  \
    void name(const char* format, ...) noexcept {                                                                   \
        if ((skip_when_off) && !log::logging_enabled()) {                                                           \
            return;                                                                                                 \
        }                                                                                                           \
        va_list args;                                                                                               \
        va_start(args, format);                                                                                     \
        log::emit_printf(level, size, format, args);                                                                \
        va_end(args);                                                                                               \
    }

TARNOVA_PRINTF_FRONT_END(log_debug_printf, log::Level::debug, 200, true)
TARNOVA_PRINTF_FRONT_END(log_debug_printf_300, log::Level::debug, 300, true)
TARNOVA_PRINTF_FRONT_END(log_warning_printf, log::Level::warning, 200, false)
TARNOVA_PRINTF_FRONT_END(log_error_printf, log::Level::error, 200, false)

#undef TARNOVA_PRINTF_FRONT_END

void log_debug_text(const char* text) noexcept { log::emit(log::Level::debug, text); }

} // namespace libtarnova

void tarnova_log_set_debug_handler(TARNOVA_LOG_HANDLER handler) {
    libtarnova::log::debug_handler.store(handler, std::memory_order_release);
    libtarnova::log::logging_on.store(true);
}

void tarnova_log_set_warning_handler(TARNOVA_LOG_HANDLER handler) {
    libtarnova::log::warning_handler.store(handler, std::memory_order_release);
    libtarnova::log::logging_on.store(true);
}

void tarnova_log_set_error_handler(TARNOVA_LOG_HANDLER handler) {
    libtarnova::log::error_handler.store(handler, std::memory_order_release);
    libtarnova::log::logging_on.store(true);
}
