#include <libtarnova/ping_protocols.h>

#include "world.h"

#include <gtest/gtest.h>

#include <vector>

using namespace libtarnova;

namespace {

struct BridgeSpec {
    int32_t id;
    std::optional<int32_t> v4;
    std::optional<int32_t> v6 = std::nullopt;
    uint32_t to_fs = 0;
    const char* country = "FR";
    uint32_t tier = 0;
    bool has_ipv6_address = false;
};

struct Expected {
    int32_t first;
    int32_t second = 0;
    uint8_t flags = 0;
};

struct Case {
    const char* name;
    std::vector<BridgeSpec> bridges;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> bridge_to_bridge = {};
    GetBestInitialRoutesFlags flags = {};
    size_t max_routes = 4;
    bool multibridge = false;
    const char* category = "Game";
    LowerPingProtocols::Code lower = LowerPingProtocols::automatic;
    std::vector<Expected> expected = {};
};

constexpr int32_t fs = 100;

std::vector<Expected> run(const Case& c, Error& error) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(fs);
    builder.add_app(1, {fs}, c.category);
    for (const BridgeSpec& b : c.bridges) {
        auto& bridge = builder.add_bridge(b.id, b.country);
        bridge.set_tier_id(b.tier);
        if (b.has_ipv6_address) {
            bridge.set_ipv6("::1");
        }
        if (b.to_fs != 0) {
            builder.add_fs_to_bridge(fs, b.id, b.to_fs);
        }
    }
    for (const auto& [from, to, ping] : c.bridge_to_bridge) {
        builder.add_bridge_to_bridge(from, to, ping);
    }
    tarnova_test::World world;
    world.load(builder);
    world.api->set_multibridge_routes(c.multibridge);
    for (const BridgeSpec& b : c.bridges) {
        if (b.v4 || b.v6) {
            world.set_client_ping(b.id, b.v4, b.v6);
        }
    }
    LowerPingProtocols::m_user_protocols = c.lower;
    BestInitialRoutesMap result;
    error = world.api->get_nullable_network_map()->get_best_initial_routes(AppID(1), FinalServerID(fs), Port(27015),
                                                                           c.flags, c.max_routes, result);
    LowerPingProtocols::m_user_protocols = LowerPingProtocols::automatic;
    std::vector<Expected> routes;
    if (error.ok()) {
        const BestInitialRoutes& entry = result.at(NetworkInterfaceID(0));
        for (size_t i = 0; i < entry.count; ++i) {
            routes.push_back(
                {entry.routes[i].first_bridge.value, entry.routes[i].second_bridge.value, entry.routes[i].flags});
        }
    }
    return routes;
}

std::vector<BridgeSpec> foreign_five() {
    return {{11, 5, {}, 5}, {12, 5, {}, 15}, {13, 5, {}, 25}, {14, 5, {}, 35}, {15, 5, {}, 45}};
}

} // namespace

TEST(InitialRoutes, Table) {
    const Case cases[] = {
        {"five best of seven, at most four",
         {{1, 5, {}, 25},
          {2, 5, {}, 65},
          {3, 5, {}, 5},
          {4, 5, {}, 45},
          {5, 5, {}, 15},
          {6, 5, {}, 55},
          {7, 5, {}, 35}},
         {},
         {},
         10,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{3}, {5}, {1}, {7}}},
        {"usable client pings stop below one second",
         {{1, 999, {}, 1}, {2, 1000, {}, 1}, {3, 1200, 900, 1, "FR", 0, true}},
         {},
         {},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{3, 0, route_flag_ipv6}, {1}}},
        {"equal pings prefer IPv6",
         {{1, 40, 40, 10, "FR", 0, true}},
         {},
         {},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{1, 0, route_flag_ipv6}}},
        {"only the best route may be expensive",
         {{1, 5, {}, 10, "FR", 3}, {2, 5, {}, 13, "FR", 3}, {3, 5, {}, 15}, {4, 5, {}, 20}, {5, 5, {}, 25}},
         {},
         {},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{1, 0, route_flag_expensive}, {3}, {4}, {5}}},
        {"dual route must win by two milliseconds",
         {{1, 10, {}, 40}, {2, {}, {}, 31}, {3, 20, {}, 40}},
         {{1, 2, 8}},
         {},
         4,
         true,
         "Game",
         LowerPingProtocols::automatic,
         {{1}, {3}}},
        {"dual route first when it wins by two",
         {{1, 10, {}, 40}, {2, {}, {}, 30}, {3, 20, {}, 40}},
         {{1, 2, 8}},
         {},
         4,
         true,
         "Game",
         LowerPingProtocols::automatic,
         {{1, 2}, {3}}},
        {"no dual route for other programs",
         {{1, 10, {}, 40}, {2, {}, {}, 30}, {3, 20, {}, 40}},
         {{1, 2, 8}},
         {},
         4,
         true,
         "Tool",
         LowerPingProtocols::automatic,
         {{1}, {3}}},
        {"reserved local route",
         [] {
             auto b = foreign_five();
             b.push_back({20, 5, {}, 75, "DE"});
             return b;
         }(),
         {},
         {false, true, false},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{20, 0, route_flag_local}, {11}, {12}, {13}}},
        {"local route that is also the best appears once",
         {{20, 5, {}, 1, "DE"}, {11, 5, {}, 5}, {12, 5, {}, 15}},
         {},
         {false, true, false},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{20, 0, route_flag_local}, {11}, {12}}},
        {"reserved IPv6 route",
         [] {
             auto b = foreign_five();
             b.push_back({20, 90, 85, 5, "FR", 0, true});
             return b;
         }(),
         {},
         {false, false, true},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{20, 0, route_flag_ipv6}, {11}, {12}, {13}}},
        {"IPv4-only setting reserves no IPv6 route",
         [] {
             auto b = foreign_five();
             b.push_back({20, 90, 85, 5, "FR", 0, true});
             return b;
         }(),
         {},
         {false, false, true},
         4,
         false,
         "Game",
         LowerPingProtocols::ipv4,
         {{11}, {12}, {13}, {14}}},
        {"a huge remote ping never looks best",
         {{1, 10, {}, 4294967295u}, {2, 10, {}, 70000}},
         {},
         {},
         4,
         false,
         "Game",
         LowerPingProtocols::automatic,
         {{2}, {1}}},
        {"no routes wanted", {{1, 10, {}, 10}}, {}, {}, 0, false, "Game", LowerPingProtocols::automatic, {}},
    };
    for (const Case& c : cases) {
        Error error;
        const auto routes = run(c, error);
        ASSERT_TRUE(error.ok()) << c.name << ": " << error.what();
        ASSERT_EQ(routes.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < routes.size(); ++i) {
            EXPECT_EQ(routes[i].first, c.expected[i].first) << c.name << " #" << i;
            EXPECT_EQ(routes[i].second, c.expected[i].second) << c.name << " #" << i;
            EXPECT_EQ(routes[i].flags, c.expected[i].flags) << c.name << " #" << i;
        }
    }
}

TEST(InitialRoutes, Failures) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(fs);
    builder.add_final(101);
    builder.add_app(1, {fs});
    builder.add_bridge(1);
    builder.add_fs_to_bridge(fs, 1, 10);
    builder.add_community_server(7, 1, {fs});
    tarnova_test::World world;
    const auto map = world.load(builder);
    BestInitialRoutesMap result;
    auto text = [&](const std::variant<AppID, CommunityServerID>& target, int32_t final_server) {
        return std::string(
            map->get_best_initial_routes(target, FinalServerID(final_server), Port(1), {}, 4, result).what());
    };
    EXPECT_EQ(text(AppID(2), fs), "Application #2 not found");
    EXPECT_EQ(text(CommunityServerID(8), fs), "Community server #8 not found");
    EXPECT_EQ(text(AppID(1), 101), "There are no pings from FS #101");
    EXPECT_EQ(text(AppID(1), fs), "Not found"); // no client pings at all
    world.set_client_ping(1, 20, {});
    EXPECT_EQ(text(CommunityServerID(7), fs), "");

    // An interface without measured pings is skipped; the others keep their routes.
    auto second = std::make_shared<NetworkInterface>();
    second->id = NetworkInterfaceID(2);
    second->ipv4 = 0x0100007f;
    map->set_multi_internet_interfaces({map->default_interface, second});
    result.clear();
    EXPECT_EQ(text(AppID(1), fs), "");
    EXPECT_EQ(result.size(), 1u);
    EXPECT_EQ(result.begin()->second.count, 1u);

    const auto expired = map->api;
    map->api.reset();
    EXPECT_EQ(text(AppID(1), fs), "Pointer to the API is undefined or expired.");
    map->api = expired;
}
