// The session's network map against the real core library: the core library's facade loads an initial data made
// the way the service sends it, its client-to-bridge pings are set on the I/O thread as a ping run would leave
// them, and the program's map asks its questions through the client base.

#include "routes/network_map.h"

#include "../core/log_capture.h"
#include "core/client_base.h"
#include "support/initial_data_builder.h"

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace tarnova;
using libtarnova::BridgeServerID;
using libtarnova::FinalServerID;
using libtarnova::NetworkInterfaceID;
using libtarnova::Ping;

namespace {

constexpr uint8_t kEurope = 4;
constexpr uint8_t kNorthAmerica = 1;
const NetworkInterfaceID kDefaultInterface{0};

BridgeServerInfo bridgeEntry(int32_t id, const char* name, uint32_t ipv4) {
    BridgeServerInfo entry;
    entry.id = id;
    entry.name = name;
    if (ipv4 != 0) {
        entry.ipv4.set_ipv4(ipv4);
    }
    entry.tcpPort = 443;
    entry.udpPort = 443;
    entry.countryCode = "DE";
    entry.continent = kEurope;
    return entry;
}

FinalServer finalEntry(int32_t id, const char* alias, uint8_t continent) {
    FinalServer fs;
    fs.id = id;
    fs.name = QString::fromLatin1(alias).toUpper();
    fs.alias = alias;
    fs.continent = continent;
    return fs;
}

class NetworkMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::capture()->clear();
        base = std::make_shared<ClientBase>();
        ASSERT_TRUE(base->init(CommandLineInterface{}));

        // Bridges 1 to 3 reach FS 101 (Frankfurt); FS 102 lies in North America; bridge 1 reaches bridge 2.
        tarnova_test::InitialDataBuilder data;
        data.add_city(1, "Frankfurt", "DE");
        data.add_datacenter(10, 1, {{"10.0.0.0", 8}});
        data.add_final(101, "DE");
        data.add_final(102, "US");
        data.add_app(1, {101, 102});
        data.add_bridge(1, "DE", "127.0.0.1");
        data.add_bridge(2, "DE", "127.0.0.2").set_ipv6("::1");
        data.add_bridge(3, "DE", "127.0.0.3");
        data.add_fs_to_bridge(101, 1, 10);
        data.add_fs_to_bridge(101, 2, 12);
        data.add_fs_to_bridge(101, 3, 30);
        data.add_fs_to_bridge(102, 1, 90);
        data.add_bridge_to_bridge(1, 2, 5);
        data.add_final(103, "DE");
        data.add_fs_to_bridge(103, 2, 2147483640); // a service table's worst value
        auto api = base->api();
        bool loaded = false;
        base->run_in_io_thread([&, body = data.gzipped()] {
            libtarnova::StartupOptions options;
            loaded = api->load_initial_data(body, options).ok();
            auto map = api->get_nullable_network_map();
            if (!map) {
                return;
            }
            // As a ping run over the default interface leaves them: bridge 2 answered over IPv6 only.
            map->bridges.at(BridgeServerID(1))->interface_pings[kDefaultInterface] = {Ping{20}, Ping{25}};
            map->bridges.at(BridgeServerID(2))->interface_pings[kDefaultInterface] = {std::nullopt, Ping{7}};
            map->bridges.at(BridgeServerID(3))->interface_pings[kDefaultInterface] = {Ping{40}, std::nullopt};
        });
        ASSERT_TRUE(loaded);

        // The program's records: bridge 3 is left out, so routes over it cannot be shown.
        session.bridgeServers = {bridgeEntry(1, "old name", 0x7f000001), bridgeEntry(1, "bs-1", 0x7f000001),
                                 bridgeEntry(2, "bs-2", 0x7f000002), bridgeEntry(9, "no address", 0)};
        session.finalServers = {finalEntry(101, "fra", kEurope), finalEntry(102, "nyc", kNorthAmerica)};
        map = std::make_shared<NetworkMap>(base);
        map->load_servers(session);
    }

    void TearDown() override {
        if (base) {
            base->join();
        }
    }

    Route routeOf(std::initializer_list<int32_t> ids) const {
        Route route;
        for (int32_t id : ids) {
            route.bridges.push_back(map->find_bridge_server(BridgeServerID(id)));
        }
        return route;
    }

    std::shared_ptr<ClientBase> base;
    InitialData session;
    std::shared_ptr<NetworkMap> map;
};

TEST_F(NetworkMapTest, LoadsTheSessionsServersAndLooksThemUp) {
    ASSERT_NE(map->find_bridge_server(BridgeServerID(1)), nullptr);
    EXPECT_EQ(map->find_bridge_server(BridgeServerID(1))->name, "bs-1") << "the later entry of an id wins";
    EXPECT_EQ(map->find_bridge_server(BridgeServerID(2))->addresses.front().to_string(), "127.0.0.2");
    EXPECT_EQ(map->find_bridge_server(BridgeServerID(9)), nullptr);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Cannot parse BS #9: No valid IP address assigned"));
    EXPECT_EQ(map->find_bridge_server(BridgeServerID(3)), nullptr);

    ASSERT_NE(map->find_final_server(FinalServerID(102)), nullptr);
    EXPECT_EQ(map->find_final_server(FinalServerID(102))->name, "NYC");
    EXPECT_EQ(map->find_final_server(FinalServerID(7)), nullptr);
    EXPECT_EQ(map->find_final_server_by_name("fra"), map->find_final_server(FinalServerID(101)));
    EXPECT_EQ(map->find_final_server_by_name("FRA"), nullptr) << "aliases are compared byte for byte";

    // Records stay usable after the map is gone.
    auto kept = map->find_bridge_server(BridgeServerID(2));
    map.reset();
    EXPECT_EQ(kept->name, "bs-2");
}

TEST_F(NetworkMapTest, HopPingsComeFromTheCoreLibraryAndUnknownOnesAreEmpty) {
    const auto both = map->find_best_ping_from_us_to_bs(kDefaultInterface, BridgeServerID(1));
    EXPECT_EQ(both.ipv4, Ping{20});
    EXPECT_EQ(both.ipv6, Ping{25});
    EXPECT_TRUE(map->find_best_ping_from_us_to_bs(NetworkInterfaceID(5), BridgeServerID(1)).empty());
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Cannot get ping to bridge: No ping for specified network "
                                                      "interface"));

    EXPECT_EQ(map->find_ping_from_bs_to_bs(BridgeServerID(2), BridgeServerID(1)), Ping{5}) << "either direction";
    EXPECT_EQ(map->find_ping_from_bs_to_bs(BridgeServerID(1), BridgeServerID(3)), std::nullopt);
    EXPECT_EQ(test::capture()->take().back().second.rfind("Cannot get ping from BS #1 to BS #3: ", 0), 0u);
    EXPECT_EQ(map->find_ping_from_bs_to_fs(BridgeServerID(2), FinalServerID(101)), Ping{12});
    EXPECT_EQ(map->find_ping_from_bs_to_fs(BridgeServerID(2), FinalServerID(102)), std::nullopt);
    EXPECT_EQ(test::capture()->take().back().second.rfind("Cannot get ping from BS #2 to FS #102: ", 0), 0u);
}

TEST_F(NetworkMapTest, RoutePingsAddTheirHopsAndAnyUnknownHopLeavesNone) {
    const FinalServerID fra(101);
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({1}), fra), 20 + 10) << "the better half first";
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({2}), fra), 7 + 12) << "only an IPv6 ping";
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({1, 2}), fra), 20 + 5 + 12);
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({2, 1}), FinalServerID(102)), 7 + 5 + 90);
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({1, 2}), FinalServerID(103)), 2147483647)
        << "the largest total, not a wrapped one";
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, Route{}, fra), std::nullopt) << "no bridges";
    EXPECT_EQ(map->get_route_ping(NetworkInterfaceID(5), routeOf({1}), fra), std::nullopt) << "no first hop";
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({2}), FinalServerID(102)), std::nullopt) << "no last";

    // A dual route without a bridge-to-bridge ping has none; the set's best comes from the others.
    BridgeServerInfo three = bridgeEntry(3, "bs-3", 0x7f000003);
    Route unknownMiddle;
    unknownMiddle.bridges = {map->find_bridge_server(BridgeServerID(2)), std::make_shared<BridgeServer>(three)};
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, unknownMiddle, fra), std::nullopt);

    RouteSet set;
    set[kDefaultInterface] = {unknownMiddle, routeOf({1}), routeOf({1, 2}), routeOf({2})};
    set[NetworkInterfaceID(5)] = {routeOf({2})};
    EXPECT_EQ(map->get_best_route_ping(set, fra), std::nullopt) << "no network-map controller";
    uint8_t analysed = kNorthAmerica;
    map->setAnalysedContinents([&analysed] { return analysed; });
    EXPECT_EQ(map->get_best_route_ping(set, fra), std::nullopt) << "Europe not analysed yet";
    analysed |= kEurope;
    EXPECT_EQ(map->get_best_route_ping(set, fra), 19);
    EXPECT_EQ(map->get_best_route_ping(set, FinalServerID(7)), std::nullopt) << "unknown final server";
}

TEST_F(NetworkMapTest, BestRoutesBecomeTheProgramsRecordsAndRoutesOverUnknownBridgesAreDropped) {
    test::capture()->clear();
    const auto routes = map->get_best_routes(FinalServerID(101), libtarnova::Port(NetworkMap::kDefaultPort), false,
                                             false, 4, RouteTarget(libtarnova::AppID(1)));
    ASSERT_EQ(routes.size(), 1u) << "the default interface";
    ASSERT_EQ(routes.begin()->first, kDefaultInterface);
    const auto& list = routes.begin()->second;
    ASSERT_EQ(list.size(), 2u) << "bridge 3's route is dropped";
    EXPECT_EQ(list[0].bridges.size(), 1u);
    EXPECT_EQ(list[0].bridges[0], map->find_bridge_server(BridgeServerID(2))) << "19 ms first";
    EXPECT_TRUE(list[0].ipv6);
    EXPECT_EQ(list[1].bridges[0], map->find_bridge_server(BridgeServerID(1)));
    EXPECT_FALSE(list[1].ipv6);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Bridge #3 not found"));

    map->setAnalysedContinents([] { return kEurope; });
    OptimizedPingParams params;
    params.tcp_connection_routes = 1;
    params.udp_connection_routes = 3;
    params.target = libtarnova::AppID(1);
    EXPECT_EQ(map->get_best_ping_for_rule(params, FinalServerID(101), libtarnova::Port(NetworkMap::kDefaultPort)), 19);

    // The core library's refusal is logged and gives an empty set.
    EXPECT_TRUE(map->get_best_routes(FinalServerID(101), libtarnova::Port(NetworkMap::kDefaultPort), false, false, 4,
                                     RouteTarget(libtarnova::AppID(77)))
                    .empty());
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Cannot get best initial routes: Application #77 not found"));
}

TEST_F(NetworkMapTest, WithoutTheCoreLibrarysMapOrWhileStoppingAnswersAreEmpty) {
    auto fresh = std::make_shared<ClientBase>();
    ASSERT_TRUE(fresh->init(CommandLineInterface{}));
    NetworkMap early(fresh);
    early.load_servers(session);
    EXPECT_TRUE(early.find_best_ping_from_us_to_bs(kDefaultInterface, BridgeServerID(1)).empty());
    EXPECT_EQ(early.find_ping_from_bs_to_fs(BridgeServerID(1), FinalServerID(101)), std::nullopt);
    EXPECT_TRUE(early
                    .get_best_routes(FinalServerID(101), libtarnova::Port(50000), false, false, 4,
                                     RouteTarget(libtarnova::AppID(1)))
                    .empty());
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Pointer to the network map is undefined"));
    fresh->join();

    // Stopping: every query returns at once with its empty result and nothing reaches the I/O thread.
    base->join();
    test::capture()->clear();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(map->get_route_ping(kDefaultInterface, routeOf({1}), FinalServerID(101)), std::nullopt);
    EXPECT_TRUE(map->get_best_routes(FinalServerID(101), libtarnova::Port(50000), false, false, 4,
                                     RouteTarget(libtarnova::AppID(1)))
                    .empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_TRUE(test::capture()->take().empty());
    EXPECT_NE(map->find_bridge_server(BridgeServerID(2)), nullptr) << "look-ups need no I/O thread";
}

} // namespace
