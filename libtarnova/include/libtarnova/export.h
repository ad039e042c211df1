#pragma once

// Marks what the shared library exports; everything else is built with hidden visibility.
#define TARNOVA_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define TARNOVA_EXTERN_C extern "C"
#else
#define TARNOVA_EXTERN_C
#endif
