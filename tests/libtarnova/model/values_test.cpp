#include <libtarnova/ids.h>
#include <libtarnova/ping.h>
#include <libtarnova/ping_protocols.h>
#include <libtarnova/records.h>

#include "base/narrow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <stdexcept>

using namespace libtarnova;

TEST(Identifiers, OrderFollowsTheSignednessOfEachKind) {
    EXPECT_LT(FinalServerID(-1), FinalServerID(0));
    EXPECT_LT(DatacenterID(0), DatacenterID(0xFFFFFFFFu));
    EXPECT_NE(AppID(1), AppID(2));
    EXPECT_EQ(BridgeServerID(7), BridgeServerID(7));
}

TEST(Identifiers, HashIsTheWidenedValue) {
    EXPECT_EQ(std::hash<AppID>{}(AppID(-2)), ~size_t{1});
    EXPECT_EQ(std::hash<IpGroupID>{}(IpGroupID(0xFFFFFFFEu)), size_t{0xFFFFFFFEu});
    EXPECT_EQ(std::hash<BridgeServerID>{}(BridgeServerID(42)), size_t{42});
}

TEST(Identifiers, RangeTestedNarrowing) {
    EXPECT_EQ(narrow_id<BridgeServerID>(2147483647u).value, 2147483647);
    EXPECT_EQ(narrow_id<Port>(65535u).value, 65535);
    struct Case {
        std::function<void()> convert;
        const char* text;
    };
    const Case cases[] = {
        {[] { narrow_id<BridgeServerID>(2147483648u); }, "bad numeric conversion: positive overflow"},
        {[] { narrow_id<FinalServerID>(4000000000u); }, "bad numeric conversion: positive overflow"},
        {[] { narrow_id<Port>(65536u); }, "bad numeric conversion: positive overflow"},
        {[] { narrow_id<CommunityServerID>(-1); }, "bad numeric conversion: negative overflow"},
    };
    for (const Case& c : cases) {
        try {
            c.convert();
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(Records, HostAddressAndRange) {
    TARNOVA_HOST_ADDRESS address{};
    address.set_ipv4((192u << 24) | (168u << 16) | 1u);
    EXPECT_EQ(address.version, 4);
    EXPECT_EQ(address.ipv4(), 0xC0A80001u);

    const TARNOVA_IP_RANGE range{0xFFFFFF00u, 0x0A000005u};
    EXPECT_TRUE(range.contains(0x0A0000C8u));
    EXPECT_FALSE(range.contains(0x0A0001C8u));
    EXPECT_TRUE((TARNOVA_IP_RANGE{0xFF000000u, 0x0B000000u} < range));
}

TEST(Records, InterfaceText) {
    NetworkInterface none{};
    EXPECT_EQ(none.to_string(), "default interface");
    NetworkInterface both{};
    both.ipv4 = htonl(0x7F000001u);
    both.ipv6[15] = 1;
    EXPECT_EQ(both.to_string(), "127.0.0.1 or ::1");
}

TEST(DualStackPing, ZeroIsMeasuredAndTiesGoToIpv6) {
    DualStackPing ping;
    EXPECT_TRUE(ping.empty());
    ping.ipv4 = Ping{0};
    EXPECT_FALSE(ping.empty());
    EXPECT_EQ(ping.best()->milliseconds, 0);
    ping.ipv4 = Ping{40};
    ping.ipv6 = Ping{40};
    EXPECT_TRUE(ping.best_is_ipv6());
    ping.ipv6 = Ping{41};
    EXPECT_FALSE(ping.best_is_ipv6());
    EXPECT_EQ(ping.best()->milliseconds, 40);
}

TEST(AccessGuard, ReadersShareTheWriterIsAlone) {
    AccessGuard<int> guard(5);
    {
        auto a = guard.take_immutable();
        auto b = guard.take_immutable();
        EXPECT_EQ(guard.immutable_count.load(), 2u);
        try {
            auto writer = guard.take_mutable();
            ADD_FAILURE();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Not allowed to take mutable reference when there is an immutable one.");
        }
        EXPECT_FALSE(guard.mutable_taken.load());
    }
    EXPECT_EQ(guard.immutable_count.load(), 0u);
    auto writer = guard.take_mutable();
    *writer = 6;
    EXPECT_THROW(guard.take_mutable(), std::logic_error);
    try {
        auto reader = guard.take_immutable();
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Mutable reference has been already taken.");
    }
}

TEST(PingProtocols, UserChoiceWinsOverTheService) {
    struct Case {
        LowerPingProtocols::Code user_lower, remote_lower;
        UpperPingProtocols::Code user_upper, remote_upper;
        LowerPingProtocols::Code pinging;
        bool ipv6_routes;
        uint32_t upper;
    };
    const Case cases[] = {
        {LowerPingProtocols::automatic, LowerPingProtocols::automatic, UpperPingProtocols::automatic,
         UpperPingProtocols::automatic, LowerPingProtocols::ipv4_and_ipv6, true, UpperPingProtocols::icmp},
        {LowerPingProtocols::automatic, LowerPingProtocols::ipv4, UpperPingProtocols::automatic,
         UpperPingProtocols::udp, LowerPingProtocols::ipv4, false, UpperPingProtocols::udp},
        {LowerPingProtocols::ipv4_and_ipv6, LowerPingProtocols::ipv4, UpperPingProtocols::tcp, UpperPingProtocols::icmp,
         LowerPingProtocols::ipv4_and_ipv6, true, UpperPingProtocols::tcp},
    };
    for (const Case& c : cases) {
        LowerPingProtocols::m_user_protocols = c.user_lower;
        LowerPingProtocols::m_remote_protocols = c.remote_lower;
        UpperPingProtocols::m_user_protocols = c.user_upper;
        UpperPingProtocols::m_remote_protocols = c.remote_upper;
        EXPECT_EQ(LowerPingProtocols::effective_for_pinging(), c.pinging);
        EXPECT_EQ(LowerPingProtocols::ipv6_routes_allowed(), c.ipv6_routes);
        EXPECT_EQ(UpperPingProtocols::effective().protocol, c.upper);
    }
    LowerPingProtocols::m_user_protocols = LowerPingProtocols::automatic;
    LowerPingProtocols::m_remote_protocols = LowerPingProtocols::automatic;
    UpperPingProtocols::m_user_protocols = UpperPingProtocols::automatic;
    UpperPingProtocols::m_remote_protocols = UpperPingProtocols::automatic;
}
