#include <libtarnova/initial_data.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "libtarnova/model/log_capture.h"
#include "libtarnova/ping/ping_fixture.h"
#include "support/initial_data_builder.h"

#include <boost/asio/ip/tcp.hpp>

#include <map>

using namespace libtarnova;

namespace {

// Everything a run reported.
struct RunLog {
    std::vector<size_t> ranges;
    std::optional<uint8_t> continents;
    int measured = 0;
    std::vector<uint8_t> routes;
    std::vector<int32_t> progress;
    int limit_reached = 0;
    int done = 0;
    int32_t code = -1;
    TARNOVA_PING_RATE_LIMIT_DETECTOR_STATISTIC statistic{};
    std::vector<std::string> order; // "limit", "done"
};

RunLog& log_of(TARNOVA_USER_DATA data) {
    return *static_cast<RunLog*>(data.pointer);
}

PingRoutesOptions options_for(RunLog& run) {
    PingRoutesOptions options;
    options.user_data.pointer = &run;
    options.on_ranges_defined = [](size_t b, size_t p, size_t s, TARNOVA_USER_DATA d) { log_of(d).ranges = {b, p, s}; };
    options.on_continents_defined = [](uint8_t c, TARNOVA_USER_DATA d) { log_of(d).continents = c; };
    options.on_ping_measured = [](int32_t, int32_t, uint8_t, int32_t, TARNOVA_USER_DATA d) { ++log_of(d).measured; };
    options.on_route_analyzed = [](uint8_t c, TARNOVA_USER_DATA d) { log_of(d).routes.push_back(c); };
    options.on_progress = [](int32_t p, TARNOVA_USER_DATA d) { log_of(d).progress.push_back(p); };
    options.on_ping_limit_reached = [](TARNOVA_USER_DATA d) {
        ++log_of(d).limit_reached;
        log_of(d).order.push_back("limit");
    };
    options.on_done = [](int32_t code, const TARNOVA_PING_RATE_LIMIT_DETECTOR_STATISTIC* s, TARNOVA_USER_DATA d) {
        auto& run = log_of(d);
        ++run.done;
        run.code = code;
        run.statistic = *s;
        run.order.push_back("done");
    };
    return options;
}

// A free TCP and UDP port on an address: bound, read, released. Nothing listens there afterwards, so a
// connect is refused at once.
std::pair<uint16_t, uint16_t> dead_ports(boost::asio::io_context& context, const std::string& address) {
    boost::asio::ip::tcp::acceptor tcp(context, {boost::asio::ip::make_address(address), 0});
    boost::asio::ip::udp::socket udp(context, {boost::asio::ip::make_address(address), 0});
    return {tcp.local_endpoint().port(), udp.local_endpoint().port()};
}

class PingRoutesTest : public tarnova_test::PingTest {
protected:
    // A live bridge answers pings; a dead one refuses them.
    void add_live(int32_t id, const std::string& country = "DE") {
        const std::string address = "127.0.2." + std::to_string(id);
        responders[id] = tarnova_test::start_responder(*context, address, false);
        auto& bridge = builder.add_bridge(id, country, address);
        bridge.set_tcp_port(responders[id].v4->tcp_port());
        bridge.set_udp_port(responders[id].v4->udp_port());
    }
    void add_dead(int32_t id, const std::string& country = "DE") {
        const std::string address = "127.0.3." + std::to_string(id);
        const auto [tcp, udp] = dead_ports(*context, address);
        auto& bridge = builder.add_bridge(id, country, address);
        bridge.set_tcp_port(tcp);
        bridge.set_udp_port(udp);
    }
    void add_v6_only(int32_t id) {
        auto& bridge = builder.add_bridge(id, "DE", "127.0.0.1");
        bridge.clear_ipv4();
        bridge.set_ipv6("::1");
    }
    std::shared_ptr<NetworkMap> make_map() {
        TARNOVA_INITIAL_DATA data;
        data.bytes = builder.serialize();
        EXPECT_EQ(parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE")), 0);
        StartupOptions options;
        return std::make_shared<NetworkMap>(api, &options, data, TARNOVA_COUNTRY_CODE("DE"), nullptr);
    }
    void TearDown() override {
        for (auto& [id, r] : responders) {
            r.stop();
        }
        settle(std::chrono::milliseconds(10));
        PingTest::TearDown();
    }

    tarnova_test::InitialDataBuilder builder;
    std::map<int32_t, tarnova_test::DualResponder> responders;
};

TEST_F(PingRoutesTest, RunSizesFollowTheProtocol) {
    auto map = make_map();
    struct Case {
        uint32_t upper;
        size_t experiments, streams;
    };
    for (const Case c : {Case{1, 3, 30}, Case{2, 1, 20}, Case{3, 1, 10}, Case{4, 1, 20}}) {
        use_protocols(1, c.upper);
        RunLog run;
        auto options = options_for(run);
        const BridgeServerID unknown[] = {BridgeServerID(999)};
        options.bridge_ids = unknown;
        options.bridge_count = 1;
        tarnova_test::LogCapture log;
        ASSERT_TRUE(map->ping_routes(options).ok());
        EXPECT_TRUE(log.has("W Bridge #%999 does not exist, ignore"));
        EXPECT_EQ(run.ranges, (std::vector<size_t>{0, c.experiments, c.streams})) << c.upper;
        // Nothing to ping is an empty success, reported at once.
        EXPECT_EQ(run.done, 1);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.statistic.total_count, 0u);
    }
    EXPECT_THROW(NetworkMap::get_number_of_ping_experiments({}, {UpperPingProtocols::automatic}), std::logic_error);
    EXPECT_EQ(NetworkMap::get_number_of_ping_experiments({}, {7}), 0u);
}

TEST_F(PingRoutesTest, TwoInterfacesMultiplyThePingsPerBridge) {
    for (int32_t id = 1; id <= 10; ++id) {
        add_dead(id);
    }
    auto map = make_map();
    auto second = std::make_shared<NetworkInterface>();
    second->id = NetworkInterfaceID(5);
    map->set_multi_internet_interfaces({map->default_interface, second});
    use_protocols(1, 2);
    RunLog run;
    auto options = options_for(run);
    options.experiments = 3;
    options.streams = 4;
    ASSERT_TRUE(map->ping_routes(options).ok());
    EXPECT_EQ(run.ranges, (std::vector<size_t>{10, 6, 4}));
    ASSERT_TRUE(run_until([&] { return run.done != 0; }));
    EXPECT_EQ(run.routes.size(), 60u);
    EXPECT_EQ(run.statistic.total_count, 60u);
    EXPECT_EQ(run.statistic.success_count, 0u);
}

TEST_F(PingRoutesTest, RunMeasuresStoresAndReports) {
    for (const uint32_t upper : {2u, 3u, 4u}) {
        SCOPED_TRACE(upper);
        builder = {};
        responders.clear();
        for (int32_t id = 1; id <= 3; ++id) {
            add_live(id);
        }
        add_dead(4, "US");
        auto map = make_map();
        // A stored IPv6 value that this IPv4-only run does not confirm is dropped.
        map->find_bs(BridgeServerID(1))->interface_pings[NetworkInterfaceID(0)] = {Ping{500}, Ping{20}};
        // A bridge without any reply keeps what it had.
        map->find_bs(BridgeServerID(4))->interface_pings[NetworkInterfaceID(0)] = {Ping{70}, std::nullopt};
        use_protocols(1, upper);
        RunLog run;
        auto options = options_for(run);
        options.experiments = 2;
        options.streams = 3;
        ASSERT_TRUE(map->ping_routes(options).ok());
        EXPECT_EQ(run.continents, TARNOVA_CONTINENT_EUROPE | TARNOVA_CONTINENT_NORTH_AMERICA);
        ASSERT_TRUE(run_until([&] { return run.done != 0; }));
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.routes.size(), 8u);
        EXPECT_EQ(run.statistic.total_count, 8u);
        EXPECT_EQ(run.statistic.success_count, 6u);
        EXPECT_FALSE(run.statistic.limit_detected);
        EXPECT_EQ(run.measured, upper == 4 ? 12 : 6);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_EQ(run.progress.back(), 100);
        for (int32_t id = 1; id <= 3; ++id) {
            const DualStackPing* stored = map->find_bs(BridgeServerID(id))->find_interface_ping(NetworkInterfaceID(0));
            ASSERT_NE(stored, nullptr);
            ASSERT_TRUE(stored->ipv4.has_value());
            EXPECT_LT(stored->ipv4->milliseconds, 100);
            EXPECT_FALSE(stored->ipv6.has_value());
        }
        const DualStackPing* dead = map->find_bs(BridgeServerID(4))->find_interface_ping(NetworkInterfaceID(0));
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->ipv4, Ping{70});
    }
}

TEST_F(PingRoutesTest, RateLimitDetector) {
    add_live(1);
    add_dead(2);
    auto map = make_map();
    use_protocols(1, 2);
    struct Case {
        size_t live, dead;
        std::optional<uint64_t> percent;
        bool detected;
        uint64_t limit_at;
    };
    const Case cases[] = {
        {0, 24, {}, false, 0},                        // too few routes to judge
        {10, 15, {}, true, 10},                       // 60 percent
        {11, 14, {}, false, 0},                       // 56 percent
        {11, 14, 50, true, 11}, {0, 30, {}, true, 0}, // nothing succeeded: no position to report
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.live << " live, " << c.dead << " dead");
        std::vector<BridgeServerID> ids(c.live, BridgeServerID(1));
        ids.insert(ids.end(), c.dead, BridgeServerID(2));
        RunLog run;
        auto options = options_for(run);
        options.bridge_ids = ids.data();
        options.bridge_count = ids.size();
        options.streams = 1; // one chain: routes finish in list order
        options.rate_limit_percent = c.percent;
        ASSERT_TRUE(map->ping_routes(options).ok());
        ASSERT_TRUE(run_until([&] { return run.done != 0; }));
        EXPECT_EQ(run.statistic.total_count, c.live + c.dead);
        EXPECT_EQ(run.statistic.success_count, c.live);
        EXPECT_EQ(run.statistic.limit_detected, c.detected);
        EXPECT_EQ(run.statistic.limit_at, c.limit_at);
        EXPECT_EQ(run.limit_reached, c.detected ? 1 : 0);
        EXPECT_EQ(run.order.back(), "done");
    }
}

TEST_F(PingRoutesTest, SkipMeasuredCountsStoredPingsWithoutPinging) {
    add_dead(1);
    add_dead(2);
    add_live(3);
    auto map = make_map();
    map->find_bs(BridgeServerID(1))->interface_pings[NetworkInterfaceID(0)] = {Ping{999}, std::nullopt};
    map->find_bs(BridgeServerID(2))->interface_pings[NetworkInterfaceID(0)] = {Ping{1000}, std::nullopt};
    map->find_bs(BridgeServerID(3))->interface_pings[NetworkInterfaceID(0)] = {};
    use_protocols(1, 2);
    RunLog run;
    auto options = options_for(run);
    options.skip_measured = true;
    ASSERT_TRUE(map->ping_routes(options).ok());
    ASSERT_TRUE(run_until([&] { return run.done != 0; }));
    EXPECT_EQ(run.statistic.total_count, 3u);
    EXPECT_EQ(run.statistic.success_count, 2u);
    EXPECT_EQ(run.measured, 1);
    EXPECT_EQ(responders[3].v4->tcp_pings(), 1u);
}

TEST_F(PingRoutesTest, PingsPerConnectionLimit) {
    add_live(1);
    auto map = make_map();
    use_protocols(1, 2);
    RunLog refused;
    auto options = options_for(refused);
    options.pings_per_connection = 256;
    EXPECT_STREQ(map->ping_routes(options).what(), "Too many pings per connection");
    EXPECT_EQ(refused.ranges.size(), 3u);
    EXPECT_TRUE(refused.continents.has_value());
    settle();
    EXPECT_EQ(refused.done, 0);

    RunLog run;
    options = options_for(run);
    options.pings_per_connection = 255;
    ASSERT_TRUE(map->ping_routes(options).ok());
    ASSERT_TRUE(run_until([&] { return run.done != 0; }));
    EXPECT_EQ(run.measured, 255);
    EXPECT_EQ(responders[1].v4->tcp_connections(), 1u);
}

TEST_F(PingRoutesTest, StartsThatFailAreFinishedRoutesAndTheChainGoesOn) {
    add_v6_only(1);
    add_live(2);
    add_v6_only(3);
    add_live(4);
    auto map = make_map();
    use_protocols(1, 2); // IPv4 only: the IPv6-only bridges cannot start
    const BridgeServerID ids[] = {BridgeServerID(1), BridgeServerID(2), BridgeServerID(3), BridgeServerID(4)};
    RunLog run;
    auto options = options_for(run);
    options.bridge_ids = ids;
    options.bridge_count = 4;
    options.streams = 1;
    tarnova_test::LogCapture log;
    ASSERT_TRUE(map->ping_routes(options).ok());
    ASSERT_TRUE(run_until([&] { return run.done != 0; }));
    EXPECT_TRUE(log.has("E Cannot start first chained pinger: Bridge has no an IP address"));
    EXPECT_TRUE(log.has("E Cannot start next chained pinger: Bridge has no an IP address"));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.statistic.total_count, 4u);
    EXPECT_EQ(run.statistic.success_count, 2u);
    EXPECT_EQ(run.progress.back(), 100);

    // When no pinger could start at all, the run is a failure.
    const BridgeServerID only_v6[] = {BridgeServerID(1), BridgeServerID(3)};
    RunLog failed;
    options = options_for(failed);
    options.bridge_ids = only_v6;
    options.bridge_count = 2;
    ASSERT_TRUE(map->ping_routes(options).ok());
    ASSERT_TRUE(run_until([&] { return failed.done != 0; }));
    EXPECT_EQ(failed.code, 17);
    EXPECT_EQ(failed.statistic.total_count, 2u);
    EXPECT_EQ(failed.routes.size(), 2u);
}

TEST_F(PingRoutesTest, ContinentFilterSkipsBridgesOfOtherContinents) {
    add_dead(1, "DE");
    add_dead(2, "US");
    add_dead(3, "JP");
    auto map = make_map();
    api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
    use_protocols(1, 2);
    RunLog run;
    auto options = options_for(run);
    options.continents[0] = true; // North America
    tarnova_test::LogCapture log;
    ASSERT_TRUE(map->ping_routes(options).ok());
    EXPECT_TRUE(log.has("D Skip bridge #3 due to location (AS)"));
    EXPECT_EQ(run.continents, TARNOVA_CONTINENT_EUROPE | TARNOVA_CONTINENT_NORTH_AMERICA);
    EXPECT_EQ(run.ranges[0], 2u);
    ASSERT_TRUE(run_until([&] { return run.done != 0; }));
}

TEST_F(PingRoutesTest, StopDuringARunEndsItAsCancelledAndStoresNothing) {
    for (int32_t id = 1; id <= 6; ++id) {
        add_live(id);
        tarnova::test_service::BridgePingKnobs knobs;
        knobs.delay = std::chrono::milliseconds(50);
        responders[id].set_knobs(knobs);
    }
    auto map = make_map();
    use_protocols(1, 2);
    RunLog run;
    auto options = options_for(run);
    options.streams = 1; // one chain: the stop must keep its later bridges from being pinged
    ASSERT_TRUE(map->ping_routes(options).ok());
    ASSERT_TRUE(run_until([&] { return !run.routes.empty(); }));
    api->stop();
    ASSERT_TRUE(run_until([&] { return run.done != 0; }));
    settle(std::chrono::milliseconds(200));
    EXPECT_EQ(run.done, 1);
    EXPECT_EQ(run.code, 58);
    EXPECT_LT(run.routes.size(), 6u);
    for (int32_t id = 1; id <= 6; ++id) {
        EXPECT_EQ(map->find_bs(BridgeServerID(id))->find_interface_ping(NetworkInterfaceID(0)), nullptr) << id;
    }
}

TEST_F(PingRoutesTest, FacadeGone) {
    auto map = make_map();
    api.reset();
    RunLog run;
    EXPECT_STREQ(map->ping_routes(options_for(run)).what(), "Pointer to the API is undefined or expired");
    EXPECT_EQ(run.done, 0);
}

} // namespace
