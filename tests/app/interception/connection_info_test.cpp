#include "interception/connection_info.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <unordered_set>

using namespace tarnova;
using boost::asio::ip::make_address;

namespace {

ConnectionInfo key(uint8_t protocol, const char* local, uint16_t lport, const char* remote, uint16_t rport) {
    return ConnectionInfo(protocol, lport, rport, make_address(local), make_address(remote));
}

TEST(ConnectionInfo, MatchAddressAndMappedIpv4) {
    struct Case {
        const char* remote;
        const char* remote_ipv4;
        const char* match;
    };
    for (const Case& c : {Case{"::ffff:198.51.100.5", "198.51.100.5", "198.51.100.5"}, Case{"::1", "0.0.0.0", "::1"},
                          Case{"0.0.0.0", "0.0.0.0", "0.0.0.0"}, Case{"::", "0.0.0.0", "0.0.0.0"},
                          Case{"203.0.113.7", "0.0.0.0", "203.0.113.7"}}) {
        const ConnectionInfo k = key(6, "::", 1000, c.remote, 443);
        EXPECT_EQ(k.remote_ipv4.to_string(), c.remote_ipv4) << c.remote;
        EXPECT_EQ(k.matchAddress().to_string(), c.match) << c.remote;
    }
}

TEST(ConnectionInfo, EqualityHashAndText) {
    const ConnectionInfo a = key(17, "192.168.1.10", 50000, "203.0.113.7", 3074);
    EXPECT_EQ(a.toString(), "[UDP] 192.168.1.10:50000 -> 203.0.113.7:3074");
    EXPECT_EQ(a.local_port_net, htons(50000));
    EXPECT_EQ(a.remote_port_net, htons(3074));
    EXPECT_EQ(key(2, "1.1.1.1", 1, "2.2.2.2", 2).toString().substr(0, 3), "[?]");
    EXPECT_EQ(key(1, "1.1.1.1", 0, "2.2.2.2", 0).toString().substr(0, 6), "[ICMP]");

    // Each field separates keys.
    EXPECT_NE(a, key(6, "192.168.1.10", 50000, "203.0.113.7", 3074));
    EXPECT_NE(a, key(17, "192.168.1.11", 50000, "203.0.113.7", 3074));
    EXPECT_NE(a, key(17, "192.168.1.10", 50001, "203.0.113.7", 3074));
    EXPECT_NE(a, key(17, "192.168.1.10", 50000, "203.0.113.8", 3074));
    EXPECT_NE(a, key(17, "192.168.1.10", 50000, "203.0.113.7", 3075));
    EXPECT_NE(a, key(17, "192.168.1.10", 50000, "::ffff:203.0.113.7", 3074)) << "families differ";

    // A UDP and an ICMP key with the same endpoints share a hash but stay different.
    const ConnectionInfo icmp = key(1, "192.168.1.10", 50000, "203.0.113.7", 3074);
    EXPECT_EQ(a.hash(), icmp.hash());
    EXPECT_NE(a, icmp);
    EXPECT_NE(a.hash(), key(6, "192.168.1.10", 50000, "203.0.113.7", 3074).hash());

    // Scope ids separate keys but not hashes.
    ConnectionInfo scoped = key(6, "fe80::1", 1000, "fe80::2", 80);
    ConnectionInfo other = scoped;
    auto v6 = other.local_address.to_v6();
    v6.scope_id(3);
    other.local_address = v6;
    EXPECT_NE(scoped, other);
    EXPECT_EQ(scoped.hash(), other.hash());
    EXPECT_EQ(other.toString(), "[TCP] fe80::1%3:1000 -> fe80::2:80");

    std::unordered_set<ConnectionInfo> set{a, icmp, scoped, other};
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.count(key(17, "192.168.1.10", 50000, "203.0.113.7", 3074)));
}

TEST(ConnectionInfo, SocketAddressBuilderDropsScope) {
    sockaddr_in6 local{}, remote{};
    local.sin6_family = remote.sin6_family = AF_INET6;
    local.sin6_port = htons(40000);
    remote.sin6_port = htons(27015);
    local.sin6_addr.s6_addr[15] = 1;
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 51, 100, 5};
    std::memcpy(remote.sin6_addr.s6_addr, mapped, 16);
    local.sin6_scope_id = 7;
    const auto k = ConnectionInfo::fromSockaddrs(AF_INET6, 17, reinterpret_cast<sockaddr*>(&local),
                                                 reinterpret_cast<sockaddr*>(&remote));
    EXPECT_EQ(k, key(17, "::1", 40000, "::ffff:198.51.100.5", 27015));
    EXPECT_EQ(k.matchAddress().to_string(), "198.51.100.5");

    sockaddr_in l4{}, r4{};
    l4.sin_family = r4.sin_family = AF_INET;
    l4.sin_port = htons(1234);
    r4.sin_port = htons(80);
    l4.sin_addr.s_addr = htonl(0x0A000002);
    r4.sin_addr.s_addr = htonl(0xC6336405);
    EXPECT_EQ(
        ConnectionInfo::fromSockaddrs(AF_INET, 6, reinterpret_cast<sockaddr*>(&l4), reinterpret_cast<sockaddr*>(&r4)),
        key(6, "10.0.0.2", 1234, "198.51.100.5", 80));
}

TEST(ConnectionInfo, HeaderBuildersWithoutIpHeaderUseUnspecifiedIpv4) {
    const uint8_t tcp[20] = {0x1F, 0x90, 0x00, 0x50};
    const auto k = ConnectionInfo::fromTcpHeaders(1, PacketHeaders{}, tcp);
    EXPECT_EQ(k.toString(), "[TCP] 0.0.0.0:8080 -> 0.0.0.0:80");
    const auto in = ConnectionInfo::fromUdpHeaders(0, PacketHeaders{}, tcp);
    EXPECT_EQ(in.toString(), "[UDP] 0.0.0.0:80 -> 0.0.0.0:8080");
}

} // namespace

#include "interception/connection_info_metatype.h"

namespace {

TEST(ConnectionInfo, TravelsAsProxyConn) {
    tarnova::registerConnectionInfoMetaType();
    EXPECT_EQ(QMetaType::fromName("ProxyConn"), QMetaType::fromType<tarnova::ConnectionInfo>());
}

} // namespace
