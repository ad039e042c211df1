// The program's bridge-server record from an initial-data entry.

#include "routes/bridge_server.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

TEST(BridgeServer, AddressesFromTheEntry) {
    BridgeServerInfo entry;
    entry.id = 4;
    entry.name = "Frankfurt";
    entry.tcpPort = 443;
    entry.udpPort = 4500;
    entry.countryCode = "DE";
    entry.continent = 4;
    try {
        BridgeServer none(entry);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No valid IP address assigned");
    }

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    entry.ipv6.set_ipv6(v6);
    BridgeServer only6(entry);
    ASSERT_EQ(only6.addresses.size(), 1u);
    EXPECT_EQ(only6.addresses[0].to_string(), "2001:db8::1");

    entry.ipv4.set_ipv4(0x01020304);
    BridgeServer both(entry);
    ASSERT_EQ(both.addresses.size(), 2u);
    EXPECT_EQ(both.addresses[0].to_string(), "1.2.3.4");
    // Two addresses stay inside the record, without a heap block.
    const auto* inside = reinterpret_cast<const char*>(&both.addresses);
    const auto* data = reinterpret_cast<const char*>(both.addresses.data());
    EXPECT_TRUE(data >= inside && data < inside + sizeof(both.addresses));
    EXPECT_EQ(both.name, "Frankfurt");
    EXPECT_EQ(both.udp_port, 4500);

    // A family byte in the wrong slot counts as no address.
    BridgeServerInfo swapped = entry;
    swapped.ipv4.version = 6;
    swapped.ipv6.version = 4;
    EXPECT_THROW(BridgeServer{swapped}, std::invalid_argument);
}

} // namespace
} // namespace tarnova
