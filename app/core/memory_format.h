#pragma once

// Texts of the memory-usage report: sizes and their changes between two ticks.

#include <cstdint>
#include <string>

namespace tarnova {

// "%.3f KB" below 1 KiB, "%.2f KB" below 1 MiB, "%.2f MB" below 1 GiB, else "%.2f GB".
std::string formatByteSize(uint64_t bytes);
// "" when equal, else " (+x.xx MB)" and the like with the sign of the change.
std::string formatByteSizeDelta(uint64_t oldBytes, uint64_t newBytes);
// "" when equal, else " (+n)" or " (-n)".
std::string formatCountDelta(uint32_t oldCount, uint32_t newCount);

} // namespace tarnova
