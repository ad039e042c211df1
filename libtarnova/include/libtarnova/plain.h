#pragma once

// The library's plain exported functions, callable without C++ name decoration.

#include <libtarnova/export.h>

#include <stdint.h>

typedef void (*TARNOVA_LOG_HANDLER)(const char* text);

// Each setter installs one level's handler and turns logging on; a null handler silences only that level.
// Handlers may be called from several threads at once and must copy a text they keep.
TARNOVA_EXTERN_C TARNOVA_API void tarnova_log_set_debug_handler(TARNOVA_LOG_HANDLER handler);
TARNOVA_EXTERN_C TARNOVA_API void tarnova_log_set_warning_handler(TARNOVA_LOG_HANDLER handler);
TARNOVA_EXTERN_C TARNOVA_API void tarnova_log_set_error_handler(TARNOVA_LOG_HANDLER handler);

// Text of a library error code; never null, valid for the life of the process.
TARNOVA_EXTERN_C TARNOVA_API const char* tarnova_error_to_string(int32_t code);
TARNOVA_EXTERN_C TARNOVA_API const char* tarnova_get_error_string(int32_t code);

// Monotonic time stamps in nanoseconds from an unspecified origin.
TARNOVA_EXTERN_C TARNOVA_API int64_t tarnova_steady_clock_now(void);
TARNOVA_EXTERN_C TARNOVA_API int64_t tarnova_steady_clock_elapsed_ms(int64_t since);
