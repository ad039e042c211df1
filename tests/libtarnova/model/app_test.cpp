#include <libtarnova/app.h>
#include <libtarnova/servers.h>

#include "log_capture.h"
#include "support/initial_data_builder.h"

#include <gtest/gtest.h>

using namespace libtarnova;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

std::shared_ptr<FinalServer> final_server(int32_t id) {
    tarnova_test::InitialDataBuilder builder;
    const std::string bytes = builder.add_final(id).SerializeAsString();
    return std::make_shared<FinalServer>(bytes.data(), bytes.size());
}

App make_app(const proto::App& message) {
    const FinalServerMap servers{{FinalServerID(1), final_server(1)}, {FinalServerID(2), final_server(2)}};
    return App(&message, servers, DatacenterMap{});
}

proto::App app_message(int32_t id = 5) {
    tarnova_test::InitialDataBuilder builder;
    return builder.add_app(id);
}

} // namespace

TEST(App, Category) {
    struct Case {
        const char* category;
        bool game;
    };
    for (const Case& c : {Case{"Game", true}, Case{"gAmE", true}, Case{"games", false}, Case{"gam", false}}) {
        proto::App message = app_message();
        message.set_category(c.category);
        EXPECT_EQ(make_app(message).is_game, c.game) << c.category;
    }
}

TEST(App, UnknownServersShrinkTheLists) {
    tarnova_test::LogCapture log;
    proto::App message = app_message(5);
    for (int32_t fs : {1, 99, 2, 98}) {
        message.add_allowed_fs_ids(fs);
    }
    message.add_datacenter_ids(7);
    const App app = make_app(message);
    ASSERT_EQ(app.allowed_fs.size(), 2u);
    EXPECT_EQ(app.allowed_fs[1]->id.value, 2);
    EXPECT_TRUE(app.datacenters.empty());
    EXPECT_TRUE(log.has("E [App #5] FS #99 not found"));
    EXPECT_TRUE(log.has("E [App #5] Datacenter #7 not found"));
}

TEST(App, ProtocolAndRegions) {
    proto::App message = app_message();
    message.clear_protocol();
    auto* oceania = message.add_regions();
    oceania->set_id(1);
    oceania->set_continent(proto::CONTINENT_OCEANIA);
    oceania->add_allowed_fs_ids(2);
    message.add_regions()->set_id(2);
    const App app = make_app(message);
    EXPECT_TRUE(app.uses_tcp);
    EXPECT_FALSE(app.uses_udp);
    ASSERT_EQ(app.regions.size(), 2u);
    EXPECT_EQ(app.regions[0].continent, 32);
    EXPECT_EQ(app.regions[0].allowed_fs.size(), 1u);
    EXPECT_EQ(app.regions[1].continent, 1);
}

TEST(App, ExcludedTiers) {
    proto::App message = app_message();
    message.add_excluded_bridge_tiers__id(7);
    message.add_excluded_bridge_tiers__type(proto::EXCLUDED_BRIDGE_TIER_TYPE_EXCLUDE_IF_NOT_BETTER);
    message.add_excluded_bridge_tiers__id(8);
    message.add_excluded_bridge_tiers__type(proto::EXCLUDED_BRIDGE_TIER_TYPE_EXCLUDE_COMPLETELY);
    const App app = make_app(message);
    EXPECT_FALSE(app.is_bridge_tier_allowed(7, false));
    EXPECT_TRUE(app.is_bridge_tier_allowed(7, true));
    EXPECT_FALSE(app.is_bridge_tier_allowed(8, true));
    EXPECT_TRUE(app.is_bridge_tier_allowed(0, false));
    EXPECT_TRUE(app.is_bridge_tier_allowed(3, false));

    tarnova_test::LogCapture log;
    message.add_excluded_bridge_tiers__id(9);
    const App uneven = make_app(message);
    EXPECT_TRUE(uneven.excluded_bridge_tiers.empty());
    EXPECT_EQ(log.count("Ignore excluded tiers because size of IDs is not equal to size of types"), 1u);
}

TEST(App, ExpensivePorts) {
    tarnova_test::LogCapture log;
    proto::App message = app_message(6);
    for (uint32_t port : {27015u, 3478u, 27015u, 70000u}) {
        message.add_ports_disallowed_for_expensive_bridges(port);
    }
    auto* range = message.add_port_ranges_disallowed_for_expensive_bridges();
    range->set_first(5000);
    range->set_last(5100);
    auto* bad = message.add_port_ranges_disallowed_for_expensive_bridges();
    bad->set_first(1);
    bad->set_last(70000);
    const App app = make_app(message);
    EXPECT_EQ(app.expensive_ports.size(), 2u);
    EXPECT_EQ(app.expensive_port_ranges.size(), 1u);
    EXPECT_TRUE(log.has("E [App #6] Cannot parse expensive port range: bad numeric conversion: positive overflow"));
    EXPECT_TRUE(log.has("E [App #6] Cannot parse expensive port: bad numeric conversion: positive overflow"));
    for (uint16_t port : {3478, 5000, 5050, 5100, 27015}) {
        EXPECT_FALSE(app.is_port_allowed_for_expensive_bridges(Port(port))) << port;
    }
    for (uint16_t port : {4999, 5101, 27016}) {
        EXPECT_TRUE(app.is_port_allowed_for_expensive_bridges(Port(port))) << port;
    }
}

TEST(App, InfoPorts) {
    proto::App message = app_message();
    auto* udp = message.add_ports();
    udp->set_protocol(proto::App::InfoPort::APP_INFO_PORT_PROTOCOL_UDP);
    udp->add_port_ranges()->set_first(10);
    message.add_ports();
    const App app = make_app(message);
    ASSERT_EQ(app.info_ports.size(), 2u);
    EXPECT_EQ(app.info_ports[0].protocol, info_port_udp);
    EXPECT_EQ(app.info_ports[0].port_ranges[0].first, 10u);
    EXPECT_FALSE(app.info_ports[0].port_ranges[0].second);
    EXPECT_FALSE(app.info_ports[1].protocol);
}

TEST(App, NullMessage) {
    EXPECT_THROW(App(nullptr, FinalServerMap{}, DatacenterMap{}), std::logic_error);
}
