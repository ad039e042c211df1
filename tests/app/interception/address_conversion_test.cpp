#include "interception/address_conversion.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace tarnova;
using boost::asio::ip::make_address;

namespace {

TEST(AddressConversion, QtAndAsioForms) {
    for (const char* text : {"198.51.100.5", "2001:db8::7", "::ffff:1.2.3.4"}) {
        boost::asio::ip::address back;
        ASSERT_TRUE(toAsioAddress(toQHostAddress(make_address(text)), back)) << text;
        EXPECT_EQ(back, make_address(text));
    }
    boost::asio::ip::address a = make_address("::1");
    ASSERT_TRUE(toAsioAddress(QHostAddress(), a)) << "a null address is not an error";
    EXPECT_EQ(a, make_address("0.0.0.0"));
    std::string error;
    EXPECT_FALSE(toAsioAddress(QHostAddress(QHostAddress::Any), a, &error));
    EXPECT_EQ(error, "Unknown type of source address");
    EXPECT_TRUE(toQHostAddress(boost::asio::ip::address()).toString() == "0.0.0.0");
}

TEST(AddressConversion, SocketAddressRecords) {
    SockaddrInet raw{};
    ASSERT_TRUE(toSockaddr(QHostAddress("10.1.2.3"), raw));
    EXPECT_EQ(raw.si_family, AF_INET);
    EXPECT_EQ(raw.Ipv4.sin_addr.s_addr, inet_addr("10.1.2.3"));
    QHostAddress back;
    ASSERT_TRUE(fromSockaddrInet(raw, back));
    EXPECT_EQ(back, QHostAddress("10.1.2.3"));
    ASSERT_TRUE(toSockaddr(QHostAddress("fe80::5"), raw));
    EXPECT_EQ(raw.si_family, AF_INET6);
    EXPECT_EQ(raw.Ipv6.sin6_scope_id, 0u);
    ASSERT_TRUE(fromSockaddrInet(raw, back));
    EXPECT_EQ(back, QHostAddress("fe80::5"));

    SockaddrInet untouched{};
    untouched.Ipv4.sin_port = 77;
    EXPECT_FALSE(toSockaddr(QHostAddress(), untouched));
    EXPECT_EQ(untouched.Ipv4.sin_port, 77);
    SockaddrInet unspecified{};
    back = QHostAddress("1.1.1.1");
    EXPECT_FALSE(fromSockaddrInet(unspecified, back)) << "family 0";
    EXPECT_EQ(back, QHostAddress("1.1.1.1"));
}

TEST(AddressConversion, PrefixesAndPacketAddresses) {
    AddressPrefix p4{};
    p4.Prefix.Ipv4.sin_family = AF_INET;
    p4.Prefix.Ipv4.sin_addr.s_addr = inet_addr("10.20.0.0");
    struct Case {
        uint8_t length;
        const char* address;
        bool contained;
    };
    for (const Case& c : {Case{16, "10.20.99.1", true}, Case{16, "10.21.0.1", false}, Case{0, "200.1.1.1", true},
                          Case{33, "10.20.0.0", false}, Case{32, "10.20.0.0", true}}) {
        p4.PrefixLength = c.length;
        EXPECT_EQ(prefixContainsIpv4(p4, inet_addr(c.address)), c.contained) << int(c.length) << " " << c.address;
    }
    AddressPrefix p6{};
    p6.Prefix.Ipv6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2a0f:1000::", &p6.Prefix.Ipv6.sin6_addr);
    p6.PrefixLength = 12; // the first byte whole, the top four bits of the second
    uint8_t other[16];
    inet_pton(AF_INET6, "2a0e::1", other);
    EXPECT_TRUE(prefixContainsIpv6(p6, other));
    inet_pton(AF_INET6, "2a1f::1", other);
    EXPECT_FALSE(prefixContainsIpv6(p6, other));
    p6.PrefixLength = 129;
    EXPECT_FALSE(prefixContainsIpv6(p6, other));

    uint8_t ip[40] = {0x45};
    inet_pton(AF_INET, "10.0.0.2", ip + 12);
    inet_pton(AF_INET, "198.51.100.5", ip + 16);
    EXPECT_EQ(packetAddress(PacketHeaders{ip, nullptr}, 1).to_string(), "10.0.0.2");
    EXPECT_EQ(packetAddress(PacketHeaders{ip, nullptr}, 2).to_string(), "198.51.100.5");
    inet_pton(AF_INET6, "fd00::1", ip + 8);
    inet_pton(AF_INET6, "fd00::2", ip + 24);
    EXPECT_EQ(packetAddress(PacketHeaders{nullptr, ip}, 1).to_string(), "fd00::1");
    EXPECT_EQ(packetAddress(PacketHeaders{nullptr, ip}, 0).to_string(), "fd00::2");
    EXPECT_EQ(packetAddress(PacketHeaders{}, 1).to_string(), "0.0.0.0");

    EXPECT_EQ(ipv4HostToNetwork(0x0A000001), inet_addr("10.0.0.1"));
    EXPECT_EQ(ipv4ToStdString(0xC6336405), "198.51.100.5");
    EXPECT_EQ(ipv4NetworkOrderToString(inet_addr("198.51.100.5")), "198.51.100.5");
    uint8_t copy[16] = {};
    copyIpv6Bytes(ip + 8, copy);
    EXPECT_EQ(std::memcmp(copy, ip + 8, 16), 0);
}

} // namespace
