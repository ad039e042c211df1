#include "capture/firewall_detector.h"

#include "frames.h"

#include <gtest/gtest.h>

using namespace tarnova;

namespace {

TEST(FirewallDetector, FakeHardwareAddressDiffersFromEveryAdapter) {
    using A = FirewallDetector::Adapters;
    struct Case {
        const char* name;
        A adapters;
        std::optional<platform::MacAddress> expected;
    } cases[] = {
        {"first adapter's address, next last byte", A{{{2, 0, 0, 0, 0, 5}, 1}}, platform::MacAddress{2, 0, 0, 0, 0, 6}},
        {"ff wraps to 01, never 00", A{{{2, 0, 0, 0, 0, 0xFF}, 1}}, platform::MacAddress{2, 0, 0, 0, 0, 1}},
        {"skips every adapter's address", A{{{2, 0, 0, 0, 0, 5}, 1}, {{2, 0, 0, 0, 0, 6}, 2}, {{2, 0, 0, 0, 0, 7}, 3}},
         platform::MacAddress{2, 0, 0, 0, 0, 8}},
        {"none", A{}, platform::MacAddress{0x02, 0x54, 0x4E, 0x56, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirewallDetector::generateUniqueMac(c.adapters), c.expected) << c.name;
    }
    // Every last byte but 00 taken: the budget runs out.
    A full;
    for (int b = 1; b <= 255; ++b) {
        full.push_back({{2, 0, 0, 0, 0, uint8_t(b)}, 1});
    }
    EXPECT_FALSE(FirewallDetector::generateUniqueMac(full));
}

TEST(FirewallDetector, TestFrameIsAnInboundSynWithValidChecksums) {
    const auto frame =
        FirewallDetector::buildTestFrame({2, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 2}, QHostAddress("192.168.78.10"), 443,
                                         QHostAddress("192.168.77.2"), 40000);
    EXPECT_EQ(frame.device_flags, platform::kFrameFromWire);
    ASSERT_EQ(frame.length, 54u);
    const capture_test::Bytes bytes(frame.data.begin(), frame.data.begin() + 54);
    const auto parsed = capture_test::parse(bytes);
    EXPECT_TRUE(parsed.checksums_valid);
    EXPECT_EQ(parsed.source, "192.168.78.10");
    EXPECT_EQ(parsed.destination, "192.168.77.2");
    EXPECT_EQ(parsed.source_port, 443);
    EXPECT_EQ(parsed.destination_port, 40000);
    EXPECT_EQ(parsed.flags, capture_test::SYN);
    EXPECT_EQ(parsed.destination_mac, (platform::MacAddress{2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(parsed.source_mac, (platform::MacAddress{2, 0, 0, 0, 0, 2}));
    EXPECT_EQ(bytes[22], 64);   // time to live
    EXPECT_EQ(bytes[48], 0xFF); // window 65535
    EXPECT_EQ(bytes[46], 0x50); // five words of header
}

} // namespace
