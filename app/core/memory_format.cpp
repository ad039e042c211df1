#include "core/memory_format.h"

#include <cstdio>

namespace tarnova {

namespace {
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * 1024 * 1024;
// The figures are computed in single precision, as the report has always shown them.
double scaled(uint64_t value, uint64_t unit) {
    return static_cast<float>(value) / static_cast<float>(unit);
}
} // namespace

std::string formatByteSize(uint64_t n) {
    char text[20];
    if (n < kKiB) {
        std::snprintf(text, sizeof(text), "%.3f KB", scaled(n, kKiB));
    } else if (n < kMiB) {
        std::snprintf(text, sizeof(text), "%.2f KB", scaled(n, kKiB));
    } else if (n < kGiB) {
        std::snprintf(text, sizeof(text), "%.2f MB", scaled(n, kMiB));
    } else {
        std::snprintf(text, sizeof(text), "%.2f GB", scaled(n, kGiB));
    }
    return text;
}

std::string formatByteSizeDelta(uint64_t oldBytes, uint64_t newBytes) {
    if (oldBytes == newBytes) {
        return {};
    }
    char sign = newBytes < oldBytes ? '-' : '+';
    uint64_t d = newBytes < oldBytes ? oldBytes - newBytes : newBytes - oldBytes;
    char text[20];
    if (d < kKiB) {
        std::snprintf(text, sizeof(text), " (%c%.3f KB)", sign, scaled(d, kKiB));
    } else if (d < kMiB) {
        std::snprintf(text, sizeof(text), " (%c%.2f KB)", sign, scaled(d, kKiB));
    } else {
        std::snprintf(text, sizeof(text), " (%c%.2f MB)", sign, scaled(d, kMiB));
    }
    return text;
}

std::string formatCountDelta(uint32_t oldCount, uint32_t newCount) {
    char text[20];
    if (newCount > oldCount) {
        std::snprintf(text, sizeof(text), " (+%lu)", static_cast<unsigned long>(newCount - oldCount));
    } else if (newCount < oldCount) {
        std::snprintf(text, sizeof(text), " (-%lu)", static_cast<unsigned long>(oldCount - newCount));
    } else {
        return {};
    }
    return text;
}

} // namespace tarnova
