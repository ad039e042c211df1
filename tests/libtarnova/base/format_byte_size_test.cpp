#include "base/format_byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

TEST(FormatByteSize, UnitsAndDigits) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    constexpr std::uint64_t tib = gib * 1024;
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {kib, "1 KB"},
        {1536, "1.5 KB"},
        {185991, "182 KB"},           // 181.63, three significant digits
        {999 * kib + 1000, "999 KB"}, // 999.98 rounds to 1e+03; the whole number is truncated
        {mib - 1, "1023 KB"},         // scientific notation replaced by the whole number
        {mib, "1 MB"},
        {10 * mib + mib / 2, "10.5 MB"},
        {123456789, "118 MB"},
        {gib - 1, "1024 MB"}, // the float conversion rounds up to the next unit's size
        {gib, "1 GB"},
        {5 * gib / 2, "2.5 GB"},
        {tib - 1, "1024 GB"},
        {tib, "1 TB"},
        {tib * 3 / 2, "1.5 TB"},
        {tib * 1234, "1.2e+03 TB"}, // terabytes keep the stream's notation, two digits
        {std::numeric_limits<std::uint64_t>::max(), "1.7e+07 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(libtarnova::format_byte_size(bytes), text) << bytes;
    }
}
