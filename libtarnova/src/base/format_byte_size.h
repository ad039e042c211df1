#pragma once

#include <cstdint>
#include <string>

namespace libtarnova {

// A byte count for log lines: "512 B", "1.5 KB", "23.4 MB", "1023 KB" (three significant digits; whole units
// once a value reaches 1000 of its unit, two digits for terabytes). Never throws anything but std::bad_alloc.
std::string format_byte_size(std::uint64_t bytes);

} // namespace libtarnova
