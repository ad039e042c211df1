#include "../model/log_capture.h"
#include "world.h"

#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <map>

using namespace libtarnova;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

TARNOVA_HOST_ADDRESS v4(const char* dotted) {
    TARNOVA_HOST_ADDRESS address{};
    address.set_ipv4(tarnova_test::ipv4_number(dotted));
    return address;
}

TARNOVA_HOST_ADDRESS v6_mapped(const char* dotted) {
    TARNOVA_HOST_ADDRESS address{};
    address.version = 6;
    address.address[10] = address.address[11] = 0xff;
    const uint32_t number = tarnova_test::ipv4_number(dotted);
    for (int i = 0; i < 4; ++i) {
        address.address[12 + i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    }
    return address;
}

TARNOVA_HOST_ADDRESS v6_plain() {
    TARNOVA_HOST_ADDRESS address{};
    address.version = 6;
    address.address[0] = 0x20;
    address.address[15] = 1;
    return address;
}

// App 1 has two regions: region 1 (Europe) with FS 101 (DE) and FS 102 (US), data centre 10 owning 10.0.0.0/8;
// region 2 (North America) with FS 103 (US, IPv6-capable). App 2 has no regions and FS 101 and 104 (branch x, so
// the map drops it). Community server 5 uses address group 20 (172.16.0.0/12) and FS 101, 102.
struct FsWorld : tarnova_test::World {
    std::shared_ptr<NetworkMap> map;

    FsWorld() {
        tarnova_test::InitialDataBuilder builder;
        builder.add_final(101, "DE");
        builder.add_final(102, "US");
        builder.add_final(103, "US").set_can_proxify_ipv6(true);
        builder.add_final(104, "DE").set_git_branch("x");
        builder.add_datacenter(10, 1, {{"10.0.0.0", 8}});
        builder.add_ip_group(20, {{"172.16.0.0", 12}});
        auto& app = builder.add_app(1);
        auto* europe = app.add_regions();
        europe->set_id(1);
        europe->set_continent(proto::CONTINENT_EUROPE);
        europe->add_allowed_fs_ids(101);
        europe->add_allowed_fs_ids(102);
        europe->add_datacenter_ids(10);
        auto* america = app.add_regions();
        america->set_id(2);
        america->set_continent(proto::CONTINENT_NORTH_AMERICA);
        america->add_allowed_fs_ids(103);
        auto& plain = builder.add_app(2, {104, 101});
        plain.add_datacenter_ids(10);
        auto& community = builder.add_community_server(5, 1, {101, 102});
        community.add_ip_group_ids(20);
        community.add_datacenter_ids(10);
        builder.add_bridge(1);
        builder.add_bridge(2);
        for (uint32_t final_server : {101u, 102u, 103u, 104u}) {
            builder.add_fs_to_bridge(final_server, 1, 20);
            builder.add_fs_to_bridge(final_server, 2, 20);
        }
        builder.add_datacenter_to_fs(10, 101, 30);
        builder.add_datacenter_to_fs(10, 102, 10);
        builder.add_datacenter_to_fs(10, 104, 1);
        builder.add_ip_group_to_fs(20, 102, 5);
        map = load(builder);
        set_client_ping(1, 10, {});
        set_client_ping(2, 50, {});
    }

    int choose(int32_t app_id, const TARNOVA_HOST_ADDRESS& destination, const RegionID* region = nullptr,
               const uint8_t* continents = nullptr, const CommunityServer* community = nullptr,
               FinalServerID* chosen = nullptr, bool* registered = nullptr) {
        FinalServerID local_chosen;
        bool local_registered = false;
        return map->get_best_fs(app(app_id), community, region, continents, destination, Port(27015), 12,
                                chosen ? chosen : &local_chosen, registered ? registered : &local_registered);
    }
};

} // namespace

TEST(FinalServerChoice, RegisteredRoutePicksTheLowestEstimate) {
    FsWorld world;
    FinalServerID chosen;
    bool registered = false;
    EXPECT_EQ(world.choose(1, v4("10.1.2.3"), nullptr, nullptr, nullptr, &chosen, &registered), ok);
    EXPECT_TRUE(registered);
    EXPECT_EQ(chosen.value, 102); // 10 + 20 + 10 beats 30 + 20 + 10

    // The IPv4-mapped form is looked up as IPv4, but only servers that carry IPv6 qualify.
    EXPECT_EQ(world.choose(1, v6_mapped("10.1.2.3"), nullptr, nullptr, nullptr, &chosen, &registered), ok);
    EXPECT_FALSE(registered);
    EXPECT_EQ(chosen.value, 103);
}

TEST(FinalServerChoice, AServerTheMapDroppedIsNeverChosen) {
    FsWorld world;
    FinalServerID chosen;
    bool registered = false;
    // FS 104 has the lowest data-centre ping but runs a branch this session does not use.
    EXPECT_EQ(world.choose(2, v4("10.9.9.9"), nullptr, nullptr, nullptr, &chosen, &registered), ok);
    EXPECT_TRUE(registered);
    EXPECT_EQ(chosen.value, 101);
    EXPECT_EQ(world.choose(2, v4("99.9.9.9"), nullptr, nullptr, nullptr, &chosen, &registered), ok);
    EXPECT_EQ(chosen.value, 101);
}

TEST(FinalServerChoice, CommunityServerUsesItsAddressGroups) {
    FsWorld world;
    const auto community = world.map->community_servers.at(CommunityServerID(5));
    const RegionID region(2);
    FinalServerID chosen;
    bool registered = false;
    EXPECT_EQ(world.choose(1, v4("172.16.5.5"), &region, nullptr, community.get(), &chosen, &registered), ok);
    EXPECT_TRUE(registered);
    EXPECT_EQ(chosen.value, 102);
    // The data centre of the community server is not consulted while it has address groups.
    EXPECT_EQ(world.choose(1, v4("10.1.1.1"), nullptr, nullptr, community.get(), &chosen, &registered), ok);
    EXPECT_FALSE(registered);
}

TEST(FinalServerChoice, RegionAndContinentRules) {
    FsWorld world;
    tarnova_test::LogCapture log;
    const RegionID region(1);
    const RegionID missing(9);
    const uint8_t europe = TARNOVA_CONTINENT_EUROPE;
    const uint8_t africa = TARNOVA_CONTINENT_AFRICA;
    EXPECT_EQ(world.choose(2, v4("10.1.1.1"), &region), err_app_without_regions);
    EXPECT_EQ(world.choose(1, v4("10.1.1.1"), &missing, &europe), 31);
    const auto lines = log.all();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "W [Connection #12] Discard continental filter because defined regional filter");
    EXPECT_EQ(lines.back(), "E [Connection #12] Region 9 is not allowed for application #1");

    FinalServerID chosen;
    bool registered = true;
    // Not registered: within Europe first.
    EXPECT_EQ(world.choose(1, v4("99.1.1.1"), nullptr, &europe, nullptr, &chosen, &registered), ok);
    EXPECT_FALSE(registered);
    EXPECT_EQ(chosen.value, 101);
    EXPECT_TRUE(log.has("W [Connection #12] Route is not registered"));
    // No allowed server in Africa: the second attempt takes all of them.
    EXPECT_EQ(world.choose(1, v4("99.1.1.1"), nullptr, &africa, nullptr, &chosen, &registered), ok);
    EXPECT_TRUE(log.has("Attempt 2 to find the closest FS"));

    // Plain IPv6 is never registered, and only IPv6-capable servers qualify.
    EXPECT_EQ(world.choose(1, v6_plain(), nullptr, nullptr, nullptr, &chosen, &registered), ok);
    EXPECT_EQ(chosen.value, 103);
    EXPECT_EQ(world.choose(2, v6_plain()), err_not_found);
}

TEST(FinalServerChoice, SingleCandidateAndUnreachableCandidates) {
    FsWorld world;
    const RegionID america(2);
    FinalServerID chosen;
    // One candidate needs no ping at all.
    world.map->bridges.clear();
    EXPECT_EQ(world.choose(1, v4("99.1.1.1"), &america, nullptr, nullptr, &chosen), ok);
    EXPECT_EQ(chosen.value, 103);
    EXPECT_EQ(world.choose(1, v4("10.1.1.1")), err_not_found);
}

TEST(FinalServerChoice, TiesAreDrawnAtRandom) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(101);
    builder.add_final(102);
    builder.add_app(1, {101, 102});
    builder.add_bridge(1);
    builder.add_fs_to_bridge(101, 1, 60);
    builder.add_fs_to_bridge(102, 1, 60);
    tarnova_test::World world;
    const auto map = world.load(builder);
    world.set_client_ping(1, 10, {});
    std::map<int32_t, int> wins;
    for (int i = 0; i < 400; ++i) {
        FinalServerID chosen;
        bool registered = false;
        ASSERT_EQ(
            map->get_best_fs(world.app(1), nullptr, nullptr, nullptr, v4("99.1.1.1"), Port(1), 1, &chosen, &registered),
            ok);
        ++wins[chosen.value];
    }
    EXPECT_GT(wins[101], 120);
    EXPECT_GT(wins[102], 120);
}

TEST(SpareRoute, Table) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(100);
    auto& app = builder.add_app(1, {100});
    app.add_excluded_bridge_tiers__id(4);
    app.add_excluded_bridge_tiers__type(proto::EXCLUDED_BRIDGE_TIER_TYPE_EXCLUDE_COMPLETELY);
    builder.add_bridge(1);
    builder.add_bridge(2).set_tier_id(3);
    builder.add_bridge(3).set_tier_id(4);
    builder.add_bridge(4);
    for (uint32_t bridge : {1u, 2u, 3u}) {
        builder.add_fs_to_bridge(100, bridge, 10);
    }
    tarnova_test::World world;
    const auto map = world.load(builder);
    world.set_client_ping(1, 1500, {});
    world.set_client_ping(2, 5, {});
    world.set_client_ping(3, 1, {});
    world.set_client_ping(4, 1, {});
    struct Case {
        std::vector<BridgeServerID> avoid;
        bool allow_expensive;
        int result;
        int32_t bridge;
    };
    const Case cases[] = {
        {{}, false, ok, 1}, // 1500 ms is still a spare
        {{}, true, ok, 2},  // tier 3 allowed, tier 4 excluded completely
        {{BridgeServerID(2)}, true, ok, 1},
        {{BridgeServerID(1), BridgeServerID(2)}, true, err_not_found, 0},
    };
    for (const Case& c : cases) {
        Route route{BridgeServerID(9), BridgeServerID(9), 77, 5};
        EXPECT_EQ(map->get_best_spare_route(&world.app(1), FinalServerID(100), c.avoid.data(), c.avoid.size(),
                                            c.allow_expensive, map->default_interface, &route),
                  c.result);
        EXPECT_EQ(route.first_bridge.value, c.bridge);
        if (c.result == ok) {
            EXPECT_EQ(route.second_bridge.value, 0);
            EXPECT_EQ(route.flags, 0);
        }
    }
    Route untouched{BridgeServerID(9), BridgeServerID(0), 0, 0};
    EXPECT_EQ(map->get_best_spare_route(&world.app(1), FinalServerID(555), nullptr, 0, true, map->default_interface,
                                        &untouched),
              err_not_found);
    EXPECT_EQ(untouched.first_bridge.value, 9);
}
