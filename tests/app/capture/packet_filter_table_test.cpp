#include "capture/packet_filter_table.h"

#include <gtest/gtest.h>

using namespace tarnova;
using platform::FilterAction;

namespace {

std::vector<std::uint8_t> ipv4(std::uint8_t protocol, std::array<std::uint8_t, 4> destination) {
    std::vector<std::uint8_t> f(14 + 28, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[14 + 9] = protocol;
    std::copy(destination.begin(), destination.end(), f.begin() + 30);
    return f;
}

std::vector<std::uint8_t> ipv6(std::uint8_t protocol, std::array<std::uint8_t, 2> destination) {
    std::vector<std::uint8_t> f(14 + 48, 0);
    f[12] = 0x86;
    f[13] = 0xDD;
    f[14] = 0x60;
    f[14 + 6] = protocol;
    f[14 + 24] = destination[0];
    f[14 + 25] = destination[1];
    return f;
}

TEST(PacketFilterTable, SpecialDestinationsCrossTheRestOfTcpAndUdpIsDiverted) {
    const auto table = buildPacketFilterTable(true);
    EXPECT_EQ(table.size(), 36u);
    EXPECT_EQ(buildPacketFilterTable(false).size(), 35u);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::uint32_t direction;
        FilterAction ignoring, not_ignoring;
    } cases[] = {
        {"tcp to a public host", ipv4(6, {93, 184, 216, 34}), platform::kFrameFromStack, FilterAction::divert,
         FilterAction::divert},
        {"udp to the home network", ipv4(17, {192, 168, 1, 1}), platform::kFrameFromStack, FilterAction::pass,
         FilterAction::divert},
        {"tcp to loopback", ipv4(6, {127, 0, 0, 1}), platform::kFrameFromStack, FilterAction::pass, FilterAction::pass},
        {"broadcast", ipv4(17, {255, 255, 255, 255}), platform::kFrameFromStack, FilterAction::pass,
         FilterAction::pass},
        {"inbound tcp to a private address", ipv4(6, {10, 0, 0, 2}), platform::kFrameFromWire, FilterAction::divert,
         FilterAction::divert},
        {"icmp to a public host", ipv4(1, {93, 184, 216, 34}), platform::kFrameFromStack, FilterAction::pass,
         FilterAction::pass},
        {"ipv6 udp to a global address", ipv6(17, {0x26, 0x00}), platform::kFrameFromStack, FilterAction::divert,
         FilterAction::divert},
        {"ipv6 tcp to a unique local address", ipv6(6, {0xfd, 0x12}), platform::kFrameFromStack, FilterAction::pass,
         FilterAction::pass},
        {"ipv6 tcp to documentation", ipv6(6, {0x20, 0x01}), platform::kFrameFromStack, FilterAction::pass,
         FilterAction::pass},
    };
    const auto strict = buildPacketFilterTable(false);
    for (const auto& c : cases) {
        EXPECT_EQ(platform::evaluate_filter_table(table, c.frame.data(), c.frame.size(), c.direction), c.ignoring)
            << c.name;
        EXPECT_EQ(platform::evaluate_filter_table(strict, c.frame.data(), c.frame.size(), c.direction), c.not_ignoring)
            << c.name;
    }
}

} // namespace
