#include <libtarnova/initial_data.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "libtarnova/model/log_capture.h"
#include "libtarnova/ping/ping_fixture.h"
#include "support/initial_data_builder.h"

#include <arpa/inet.h>

#include <cstring>

#include <map>

using namespace libtarnova;
using namespace std::chrono_literals;

namespace {

struct BridgeSeed {
    int32_t id;
    std::string country;
};

class BackgroundPingingTest : public tarnova_test::PingTest {
protected:
    void SetUp() override {
        PingTest::SetUp();
        // TCP over IPv4: every ping reaches a responder of its own loopback address.
        use_protocols(1, 2);
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        ASSERT_TRUE(api->set_background_routes_update(true).ok());
    }

    // A live bridge answers on 127.0.4.<id>; a dead one refuses on 127.0.5.<id>.
    void add_live(int32_t id, const std::string& country = "DE") {
        const std::string address = "127.0.4." + std::to_string(id);
        responders[id] = tarnova_test::start_responder(*context, address, false);
        auto& bridge = builder.add_bridge(id, country, address);
        bridge.set_tcp_port(responders[id].v4->tcp_port());
        bridge.set_udp_port(responders[id].v4->udp_port());
    }
    void add_dead(int32_t id, const std::string& country = "DE") {
        const std::string address = "127.0.5." + std::to_string(id);
        boost::asio::ip::tcp::acceptor closed(*context, {boost::asio::ip::make_address(address), 0});
        auto& bridge = builder.add_bridge(id, country, address);
        bridge.set_tcp_port(closed.local_endpoint().port());
    }

    std::shared_ptr<NetworkMap> make_map() {
        TARNOVA_INITIAL_DATA data;
        data.bytes = builder.serialize();
        EXPECT_EQ(parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE")), 0);
        StartupOptions options;
        return std::make_shared<NetworkMap>(api, &options, data, TARNOVA_COUNTRY_CODE("DE"), nullptr);
    }

    std::vector<int32_t> collection_ids(const NetworkMap& map) {
        std::vector<int32_t> ids;
        for (const auto& bridge : map.background_collection.guarded) {
            ids.push_back(bridge->id.value);
        }
        return ids;
    }

    // One background ping of the map, run until the bridge it chose has written its store; returns that
    // bridge's id (0 when none was written in time).
    int32_t ping_once(NetworkMap& map) {
        for (auto& [id, bridge] : map.bridges) {
            bridge->interface_pings.clear();
        }
        EXPECT_TRUE(map.async_ping_next_available_bridge(api->get_stop_flag()).ok());
        int32_t written = 0;
        run_until([&] {
            for (auto& [id, bridge] : map.bridges) {
                if (!bridge->interface_pings.empty()) {
                    written = id.value;
                }
            }
            return written != 0;
        });
        return written;
    }

    void TearDown() override {
        for (auto& [id, r] : responders) {
            r.stop();
        }
        settle(10ms);
        PingTest::TearDown();
    }

    tarnova_test::InitialDataBuilder builder;
    std::map<int32_t, tarnova_test::DualResponder> responders;
};

TEST_F(BackgroundPingingTest, TickStartsAPingAtMostEveryTwoSeconds) {
    add_live(1);
    auto map = make_map();
    const auto base = std::chrono::steady_clock::now() - 1h;
    struct Case {
        uint8_t flags;
        std::chrono::milliseconds since_last;
        bool stopped;
        bool starts;
    };
    const Case cases[] = {
        {NetworkMap::flag_background_pinging, 0ms, false, false},
        {NetworkMap::flag_background_pinging, 1000ms, false, false},
        {NetworkMap::flag_background_pinging, 1999ms, false, false},
        {NetworkMap::flag_background_pinging, 2000ms, false, true},
        {NetworkMap::flag_background_pinging, 3000ms, false, true},
        {NetworkMap::flag_background_pinging, 3000ms, true, false},
        {0, 3000ms, false, false},
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flags) << " " << c.since_last.count() << " " << c.stopped);
        map->state_flags = c.flags;
        stop->store(c.stopped);
        map->last_background_ping = base;
        const size_t pings_before = responders[1].v4->tcp_connections();
        map->process_1s_timer_event(base + c.since_last, BorrowedStopFlag(stop));
        EXPECT_EQ(map->last_background_ping != base, c.starts);
        if (c.starts) {
            EXPECT_GT(map->last_background_ping, base + 1h - 1min);
            ASSERT_TRUE(run_until([&] { return responders[1].v4->tcp_connections() == pings_before + 5; }));
        }
    }
}

TEST_F(BackgroundPingingTest, BridgesTakeTurnsAndAShrunkCollectionStartsOver) {
    add_live(1, "DE");
    add_live(2, "US");
    add_live(3, "JP");
    auto map = make_map();
    std::vector<int32_t> order;
    for (int i = 0; i < 4; ++i) {
        order.push_back(ping_once(*map));
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 1}));
    for (int i = 0; i < 2; ++i) {
        order.push_back(ping_once(*map));
    }
    ASSERT_EQ(map->next_background_index, 3u);

    // Only North America wanted: Europe stays as the client's own continent, Asia goes.
    auto filter = api->get_background_ping_smart_optimization_filter__threadsafe();
    filter->continent_counters[0] = 1;
    filter->enabled = true;
    order.clear();
    for (int i = 0; i < 3; ++i) {
        order.push_back(ping_once(*map));
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(collection_ids(*map), (std::vector<int32_t>{1, 2}));
}

TEST_F(BackgroundPingingTest, CollectionFollowsTheWantedContinentsOnly) {
    add_dead(1, "DE");
    add_dead(2, "US");
    add_dead(3, "JP");
    auto map = make_map();
    auto filter = api->get_background_ping_smart_optimization_filter__threadsafe();
    struct Step {
        bool enabled;
        uint64_t north_america, europe, asia;
        bool rebuilds;
        std::vector<int32_t> collection;
    };
    const Step steps[] = {
        // Smart optimisation with no app enabled: only the client's own continent.
        {true, 0, 0, 0, true, {1}},
        // The wanted flags are all false either way: switching it off alone changes nothing.
        {false, 0, 0, 0, false, {1}},
        // Counters count only while it is on.
        {false, 3, 0, 4, false, {1}},
        {true, 3, 0, 0, true, {1, 2}},
        {true, 7, 0, 0, false, {1, 2}},
        {true, 3, 1, 4, true, {1, 2, 3}},
        {false, 3, 1, 4, true, {1, 2, 3}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.enabled << step.north_america << step.europe << step.asia);
        filter->enabled = step.enabled;
        filter->continent_counters[0] = step.north_america;
        filter->continent_counters[2] = step.europe;
        filter->continent_counters[3] = step.asia;
        tarnova_test::LogCapture log;
        ASSERT_TRUE(map->async_ping_next_available_bridge(api->get_stop_flag()).ok());
        EXPECT_EQ(log.has("D Rebuild the collection of bridges to ping in background..."), step.rebuilds);
        if (step.rebuilds) {
            EXPECT_TRUE(log.has(fmt::format("D ... collected {} bridges", step.collection.size())));
        }
        EXPECT_EQ(collection_ids(*map), step.collection);
        settle(20ms);
    }
}

TEST_F(BackgroundPingingTest, StoreIsReplacedByWhatAnswered) {
    add_live(1);
    add_dead(2);
    auto map = make_map();
    auto second = std::make_shared<NetworkInterface>();
    second->id = NetworkInterfaceID(7);
    second->ipv4 = htonl(INADDR_LOOPBACK);
    map->set_multi_internet_interfaces({map->default_interface, second});
    for (const int32_t id : {1, 2}) {
        auto& store = map->find_bs(BridgeServerID(id))->interface_pings;
        store[NetworkInterfaceID(0)] = {Ping{900}, Ping{3}};
        store[NetworkInterfaceID(42)] = {Ping{5}, std::nullopt};
    }

    tarnova_test::LogCapture log;
    ASSERT_TRUE(map->async_ping_next_available_bridge(api->get_stop_flag()).ok());
    // Two chains of five single pings, side by side.
    ASSERT_TRUE(run_until([&] { return responders[1].v4->tcp_pings() == 10; }));
    const auto live = map->find_bs(BridgeServerID(1));
    ASSERT_TRUE(run_until([&] { return live->interface_pings.size() == 2; }));
    for (const int32_t interface_id : {0, 7}) {
        const DualStackPing* stored = live->find_interface_ping(NetworkInterfaceID(interface_id));
        ASSERT_NE(stored, nullptr) << interface_id;
        ASSERT_TRUE(stored->ipv4.has_value());
        EXPECT_LT(stored->ipv4->milliseconds, 900);
        // Answered over IPv4 only this time: the old IPv6 value is gone.
        EXPECT_FALSE(stored->ipv6.has_value());
    }
    EXPECT_EQ(log.count("D Background ping to bridge #1 (Europe) using TCP4 via 0.0.0.0 is "), 5u);
    EXPECT_EQ(log.count("D Background ping to bridge #1 (Europe) using TCP4 via 127.0.0.1 is "), 5u);

    // The refusing bridge is pinged next and ends with nothing stored.
    ASSERT_TRUE(map->async_ping_next_available_bridge(api->get_stop_flag()).ok());
    const auto dead = map->find_bs(BridgeServerID(2));
    ASSERT_TRUE(run_until([&] { return dead->interface_pings.empty(); }));
}

TEST_F(BackgroundPingingTest, NothingToPingIsSuccessWithALoggedError) {
    const std::string not_initialized =
        "E Cannot ping routes in background: " + std::string(tarnova_error_to_string(3));
    struct Case {
        const char* name;
        bool stopped;
        bool switch_on;
        bool facade_alive;
        bool with_bridge;
        std::string error;
        bool logged;
    };
    const Case cases[] = {
        {"stopped", true, true, true, true, "", false},
        {"switch off", false, false, true, true, "", false},
        {"facade gone", false, true, false, true, "Pointer to the API is undefined or expired", false},
        {"no bridges", false, true, true, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        builder = {};
        SetUp();
        if (c.with_bridge) {
            add_dead(1);
        }
        auto map = make_map();
        ASSERT_TRUE(api->set_background_routes_update(c.switch_on).ok());
        auto stop = std::make_shared<std::atomic<bool>>(c.stopped);
        const BorrowedStopFlag flag(stop);
        if (!c.facade_alive) {
            api.reset();
        }
        tarnova_test::LogCapture log;
        const Error error = map->async_ping_next_available_bridge(flag);
        EXPECT_EQ(error.view(), c.error);
        EXPECT_EQ(log.has(not_initialized), c.logged);
        EXPECT_EQ(map->last_background_ping, std::chrono::steady_clock::time_point{});
        settle(10ms);
    }
}

TEST_F(BackgroundPingingTest, SwitchesTurnBothActivitiesOnAndOff) {
    add_live(1);
    auto map = make_map();
    constexpr uint8_t both = NetworkMap::flag_background_pinging | NetworkMap::flag_remote_pings_refresh;

    // Nothing started: stopping changes nothing, twice over.
    map->stop_background_update();
    map->stop_background_update();
    EXPECT_EQ(map->state_flags.load() & both, 0);

    ASSERT_TRUE(map->start_background_update(api->get_stop_flag()).ok());
    EXPECT_EQ(map->state_flags.load() & both, both);
    EXPECT_NE(map->last_background_ping, std::chrono::steady_clock::time_point{});
    // The refresh was launched at once: its time stamp started at the clock's zero.
    EXPECT_NE(map->last_remote_pings_update, std::chrono::steady_clock::time_point{});
    ASSERT_TRUE(run_until([&] { return responders[1].v4->tcp_pings() == 5; }));

    map->stop_background_update();
    map->stop_background_update();
    EXPECT_EQ(map->state_flags.load() & both, 0);

    ASSERT_TRUE(map->start_background_update(api->get_stop_flag()).ok());
    tarnova_test::LogCapture log;
    map->stop();
    EXPECT_EQ(map->state_flags.load() & both, 0);
    // No download has succeeded, so there is no unpacking thread to wait for.
    EXPECT_FALSE(log.has("[WebService] Joined"));
    settle(50ms);
}

TEST_F(BackgroundPingingTest, AFirstPingThatCannotStartLeavesTheRefreshOff) {
    add_live(1);
    auto map = make_map();
    const auto bridge = map->find_bs(BridgeServerID(1));
    bridge->interface_pings[NetworkInterfaceID(0)] = {Ping{40}, std::nullopt};
    // Pinging over IPv4 only a bridge that has no IPv4 address: the first pinger cannot start.
    bridge->ipv4 = 0;
    std::memset(bridge->ipv6, 0, sizeof(bridge->ipv6));
    bridge->ipv6[15] = 1;

    tarnova_test::LogCapture log;
    const Error error = map->start_background_update(api->get_stop_flag());
    const std::string code_1 = tarnova_error_to_string(1);
    EXPECT_EQ(error.view(), code_1 + " (on the first pinger start) (on ping the first available bridge)");
    EXPECT_TRUE(log.has("E Cannot ping routes in background: " + code_1));
    EXPECT_EQ(map->state_flags.load(), NetworkMap::flag_background_pinging);
    EXPECT_EQ(map->last_background_ping, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(map->last_remote_pings_update, std::chrono::steady_clock::time_point{});
    settle(20ms);
    // Nothing was measured, so the bridge keeps what it had.
    ASSERT_NE(bridge->find_interface_ping(NetworkInterfaceID(0)), nullptr);
    EXPECT_EQ(bridge->find_interface_ping(NetworkInterfaceID(0))->ipv4, Ping{40});
}

} // namespace
