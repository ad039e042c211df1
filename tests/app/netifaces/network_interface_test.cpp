#include "netifaces/network_interface.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

namespace ip = boost::asio::ip;

NetworkInterface::Address entry(const char* text, bool online) {
    NetworkInterface::Address a;
    a.address = ip::make_address(text);
    a.online = online;
    return a;
}

TEST(NetworkInterfaceRecord, EmptyRecordHasNothingToOffer) {
    NetworkInterface record;
    EXPECT_TRUE(record.preferredAddress().isNull());
    const auto [v4, v6] = record.bindAddresses();
    EXPECT_TRUE(v4.is_unspecified());
    EXPECT_TRUE(v6.is_unspecified());
    EXPECT_FALSE(record.hasActiveAddress());
    record.setMiEnabled(true);
    EXPECT_FALSE(record.isMiReady());
    EXPECT_TRUE(record.isMiListed());
    const QJsonObject json = record.toJson(1, true);
    EXPECT_EQ(json.value("ipv4").toString(), "");
    EXPECT_EQ(json.value("ipv6").toString(), "");
    EXPECT_FALSE(json.value("miActive").toBool());
}

TEST(NetworkInterfaceRecord, OfflineAddressesAreShownButNeverUsed) {
    NetworkInterface record;
    record.index = 7;
    record.miPriority = 2;
    record.activePriority = 1;
    record.addresses = {entry("10.0.0.2", false), entry("2001:db8::5", true), entry("10.0.0.3", true),
                        entry("2001:db8::6", true)};
    EXPECT_EQ(record.preferredAddress(), QHostAddress("10.0.0.3"));
    const auto [v4, v6] = record.bindAddresses();
    EXPECT_EQ(v4, ip::make_address_v4("10.0.0.3"));
    EXPECT_EQ(v6, ip::make_address_v6("2001:db8::5"));
    record.addresses[2].online = false;
    EXPECT_EQ(record.preferredAddress(), QHostAddress("2001:db8::5"));

    record.setMiEnabled(true);
    QJsonObject mi = record.toJson(1, true);
    QJsonObject active = record.toJson(0, true);
    // The first address of each family, online or not.
    EXPECT_EQ(mi.value("ipv4").toString(), "10.0.0.2");
    EXPECT_EQ(mi.value("ipv6").toString(), "2001:db8::5");
    EXPECT_TRUE(mi.value("miActive").toBool());
    EXPECT_EQ(mi.value("priority").toInt(), 2);
    EXPECT_EQ(active.value("priority").toInt(), 1);
    mi.remove("priority");
    active.remove("priority");
    EXPECT_EQ(mi, active);
    // With the switch off nothing is active for multi-internet, whatever the choice says.
    EXPECT_FALSE(record.toJson(1, false).value("miActive").toBool());
}

TEST(NetworkInterfaceRecord, StalePublicDataGoesPerFamily) {
    NetworkInterface record;
    record.addresses = {entry("10.0.0.2", true), entry("2001:db8::5", false)};
    record.publicIPv4 = "198.51.100.1";
    record.publicIPv6 = "2001:db8:ffff::1";
    record.isp = "Carrier";
    record.city = "City";
    record.country = "Country";
    record.dropStalePublicInfo();
    EXPECT_EQ(record.publicIPv4, "198.51.100.1");
    EXPECT_EQ(record.publicIPv6, "");
    EXPECT_EQ(record.isp, "Carrier");
    EXPECT_EQ(record.publicIpAddress(), "198.51.100.1");

    record.addresses[0].online = false;
    record.dropStalePublicInfo();
    EXPECT_EQ(record.publicIPv4, "");
    EXPECT_EQ(record.isp, "");
    EXPECT_EQ(record.city, "");
    EXPECT_EQ(record.country, "");

    record.publicIPv6 = "2001:db8:ffff::1";
    EXPECT_EQ(record.publicIpAddress(), "2001:db8:ffff::1");
}

} // namespace
} // namespace tarnova
