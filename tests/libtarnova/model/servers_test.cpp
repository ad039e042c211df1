#include <libtarnova/servers.h>

#include "support/initial_data_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace libtarnova;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

const TARNOVA_COUNTRY_CODE germany("DE");

BridgeServer make_bridge(const proto::BridgeServer& message) {
    const std::string bytes = message.SerializeAsString();
    return BridgeServer(bytes.data(), bytes.size(), germany);
}

proto::BridgeServer bridge_message(const std::function<void(proto::BridgeServer&)>& change) {
    tarnova_test::InitialDataBuilder builder;
    proto::BridgeServer message = builder.add_bridge(11, "DE", "10.20.30.40");
    change(message);
    return message;
}

} // namespace

TEST(BridgeServer, Reads) {
    const BridgeServer bridge = make_bridge(bridge_message([](proto::BridgeServer& m) {
        m.set_tier_id(3);
        m.set_high_udp_port(50000);
        m.set_group_alias("g");
    }));
    EXPECT_EQ(bridge.id.value, 11);
    EXPECT_EQ(bridge.ipv4, tarnova_test::ipv4_number("10.20.30.40"));
    EXPECT_TRUE(bridge.in_user_country);
    EXPECT_EQ(bridge.continent, 4);
    EXPECT_EQ(bridge.tier, 3u);
    EXPECT_EQ(bridge.high_udp_port.value, 50000);
    EXPECT_EQ(bridge.describe(), "10.20.30.40");

    const BridgeServer french = make_bridge(bridge_message([](proto::BridgeServer& m) { m.set_country_code("FR"); }));
    EXPECT_FALSE(french.in_user_country);

    const BridgeServer v6 = make_bridge(bridge_message([](proto::BridgeServer& m) {
        m.clear_ipv4();
        m.set_ipv6("2001:db8::1");
    }));
    EXPECT_EQ(v6.describe(), "2001:0db8:0000:0000:0000:0000:0000:0001");

    const BridgeServer both = make_bridge(bridge_message([](proto::BridgeServer& m) { m.set_ipv6("::1"); }));
    EXPECT_EQ(both.describe(), "10.20.30.40 or 0000:0000:0000:0000:0000:0000:0000:0001");
}

TEST(BridgeServer, BadMessagesAreRefused) {
    struct Case {
        std::function<void(proto::BridgeServer&)> change;
        const char* failure;
    };
    const Case cases[] = {
        {[](auto& m) { m.clear_udp_port(); }, "Bridge ID, TCP port, or/and UDP port is not specified"},
        {[](auto& m) { m.clear_id(); }, "Bridge ID, TCP port, or/and UDP port is not specified"},
        {[](auto& m) { m.set_tcp_port(65536); }, "TCP port is out of range"},
        {[](auto& m) { m.set_udp_port(70000); }, "UDP port is out of range"},
        {[](auto& m) { m.set_high_udp_port(65536); }, "High UDP port is out of range"},
        {[](auto& m) { m.set_ipv4("0.0.0.0"); }, "No valid IP address assigned"},
        {[](auto& m) { m.set_country_code("DEU"); }, "Bad bridge country code"},
        {[](auto& m) { m.clear_country_code(); }, "Cannot detect continent by country code"},
        {[](auto& m) { m.set_country_code("ZZ"); }, "Cannot detect continent by country code"},
    };
    for (const Case& c : cases) {
        try {
            make_bridge(bridge_message(c.change));
            ADD_FAILURE() << "accepted: " << c.failure;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    }
    EXPECT_ANY_THROW(make_bridge(bridge_message([](auto& m) { m.set_ipv4("10.1.2"); })));
    EXPECT_THROW(BridgeServer("\xff\xff", 2, germany), std::runtime_error);
}

TEST(FinalServer, ReadsAndRefusesUnknownCountries) {
    tarnova_test::InitialDataBuilder builder;
    proto::FinalServer message = builder.add_final(4, "NZ");
    message.set_can_proxify_ipv6(true);
    std::string bytes = message.SerializeAsString();
    const FinalServer fs(bytes.data(), bytes.size());
    EXPECT_EQ(fs.id.value, 4);
    EXPECT_EQ(fs.continent, 32);
    EXPECT_TRUE(fs.can_proxify_ipv6);

    message.set_country_code("QQ");
    bytes = message.SerializeAsString();
    try {
        FinalServer(bytes.data(), bytes.size());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Bad continent");
    }
}
