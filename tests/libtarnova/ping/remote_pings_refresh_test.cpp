#include <libtarnova/initial_data.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include "libtarnova/model/log_capture.h"
#include "libtarnova/ping/ping_fixture.h"
#include "platform/priority/priority.h"
#include "service/test_web_service.h"
#include "support/initial_data_builder.h"
#include "webservice/service_paths.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>

using namespace libtarnova;
using namespace std::chrono_literals;
using tarnova_test_service::Fault;
using tarnova_test_service::TestWebService;

namespace {

constexpr std::string_view remote_target = service_paths::remote_pings;

// Remote pings with the given number of bridge-to-bridge pairs, as the service sends them.
Tarnova_WebService_Protocol_L2::RemotePings3 pings_with_pairs(uint32_t pairs) {
    tarnova_test::InitialDataBuilder builder;
    for (uint32_t to = 2; to < 2 + pairs; ++to) {
        builder.add_bridge_to_bridge(1, to, 10 + to);
    }
    builder.add_fs_to_bridge(5, 1, 7);
    return builder.message.remote_pings3();
}

Fault answer(int status, std::string body) {
    Fault fault;
    fault.set_target(std::string(remote_target));
    fault.set_status(status);
    fault.set_body(std::move(body));
    return fault;
}

class RemotePingsRefreshTest : public tarnova_test::PingTest {
protected:
    void SetUp() override {
        PingTest::SetUp();
        tarnova_test_service::TestCertificateAuthority::shared();
        tarnova_test_service::Scenario scenario;
        *scenario.mutable_remote_pings() = pings_with_pairs(3);
        service = std::make_unique<TestWebService>(scenario);
        const char* host = "localhost";
        const uint16_t port = service->port();
        api->web_service->set_endpoints__threadsafe(&host, &port, 1);

        tarnova_test::InitialDataBuilder builder;
        builder.add_bridge(1);
        builder.add_bridge_to_bridge(1, 2, 30);
        TARNOVA_INITIAL_DATA data;
        data.bytes = builder.serialize();
        ASSERT_EQ(parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE")), 0);
        StartupOptions options;
        options.on_remote_pings = [this](const std::shared_ptr<RemotePings>& pings) { delivered.push_back(pings); };
        map = std::make_shared<NetworkMap>(api, &options, data, TARNOVA_COUNTRY_CODE("DE"), api->web_service);
        delivered.clear();
    }

    void TearDown() override {
        if (map) {
            map->stop();
        }
        settle(10ms);
        map.reset();
        PingTest::TearDown();
    }

    static size_t bridge_pairs(const RemotePings& pings) {
        size_t pairs = 0;
        for (const auto& entry : *pings.bridge_to_bridge.take_immutable()) {
            pairs += entry.second.size();
        }
        return pairs;
    }

    // Launches one refresh now and runs the client until it has ended as `done` tells.
    bool refresh_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        map->last_remote_pings_update = {};
        map->async_update_remote_pings_if_obsolete(std::chrono::steady_clock::now(), api->get_stop_flag());
        return run_until(done, limit);
    }

    std::unique_ptr<TestWebService> service;
    std::shared_ptr<NetworkMap> map;
    std::vector<std::shared_ptr<RemotePings>> delivered;
};

TEST_F(RemotePingsRefreshTest, CheckLaunchesOnlyWhenDue) {
    // The time stamp starts at the clock's zero, so the first check launches at once.
    const auto first = std::chrono::steady_clock::now();
    map->async_update_remote_pings_if_obsolete(first, api->get_stop_flag());
    EXPECT_EQ(map->last_remote_pings_update, first);
    ASSERT_TRUE(run_until([&] { return delivered.size() == 1; }));

    const auto base = std::chrono::steady_clock::now() + 1h;
    struct Case {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds since_last;
        bool launches;
    };
    const Case cases[] = {
        {180s, 179s, false}, {180s, 179999ms, false}, {180s, 180s, true},
        {180s, 181s, true},  {2s, 1999ms, false},     {2s, 2s, true},
    };
    size_t requests = service->requests_for(remote_target).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval.count() << " " << c.since_last.count());
        map->remote_pings_refresh_interval = c.interval;
        map->last_remote_pings_update = base;
        map->async_update_remote_pings_if_obsolete(base + c.since_last, api->get_stop_flag());
        EXPECT_EQ(map->last_remote_pings_update, c.launches ? base + c.since_last : base);
        if (c.launches) {
            const size_t expected = delivered.size() + 1;
            ASSERT_TRUE(run_until([&] { return delivered.size() == expected; }));
            ++requests;
        }
    }
    EXPECT_EQ(service->requests_for(remote_target).size(), requests);
}

TEST_F(RemotePingsRefreshTest, AppliedTablesReplaceTheOldOnesByPointer) {
    const auto old = map->get_remote_pings();
    ASSERT_EQ(bridge_pairs(*old), 1u);
    tarnova_test::LogCapture log;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(refresh_until([&] { return delivered.size() == 1; }));

    const auto fresh = map->get_remote_pings();
    EXPECT_EQ(delivered[0], fresh);
    EXPECT_EQ(bridge_pairs(*fresh), 3u);
    // A reader that copied the old pointer keeps reading the old tables.
    EXPECT_EQ(bridge_pairs(*old), 1u);
    EXPECT_TRUE(log.has("D [NetworkMap] Applied remote pings: BB=3, BF=1, FD=0 (connections)"));
    EXPECT_GE(map->last_remote_pings_update, before);

    const auto requests = service->requests_for(remote_target);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(RemotePingsRefreshTest, OneUnpackingThreadAtTheLowestPriority) {
    tarnova_test::LogCapture log;
    ASSERT_TRUE(refresh_until([&] { return delivered.size() == 1; }));
    const auto pool = map->remote_pings_unpacker;
    ASSERT_TRUE(pool);
    ASSERT_TRUE(refresh_until([&] { return delivered.size() == 2; }));
    EXPECT_EQ(map->remote_pings_unpacker, pool);
    EXPECT_EQ(log.count("[NerworkMap] Reduced priority of the thread to unpack remote pings."), 1u);

    std::promise<int> nice;
    boost::asio::post(*pool, [&] { nice.set_value(tarnova::platform::currentThreadNice()); });
    EXPECT_EQ(nice.get_future().get(), tarnova::platform::kThreadLowestNice);

    map->stop();
    EXPECT_FALSE(map->remote_pings_unpacker);
    EXPECT_TRUE(log.has("D [WebService] Waiting for outstanding work end..."));
    EXPECT_TRUE(log.has("D [WebService] Joined"));
}

TEST_F(RemotePingsRefreshTest, AFailedRefreshKeepsTheTablesAndTheNextOneWorks) {
    const std::string good_gzip = tarnova_test_service::gzip(pings_with_pairs(2).SerializeAsString());
    Fault stall;
    stall.set_target(std::string(remote_target));
    stall.set_stall(true);
    Fault drop;
    drop.set_target(std::string(remote_target));
    drop.set_drop(true);
    Fault truncated = answer(200, good_gzip);
    truncated.set_declared_length(good_gzip.size() + 100);
    // The client sends once more after a failed exchange: network faults hit both attempts.
    for (Fault* fault : {&stall, &drop, &truncated}) {
        fault->set_times(2);
    }
    struct Case {
        const char* name;
        Fault fault;
        std::string logged;
    };
    const Case cases[] = {
        {"status 500", answer(500, good_gzip), "E [NetworkMap] Received HTTP 500 instead of remote pings"},
        {"status 404", answer(404, ""), "E [NetworkMap] Received HTTP 404 instead of remote pings"},
        {"not gzip", answer(200, "plain text, not a gzip stream"),
         std::string("E [WebService] Cannot decompress remote pings: ") + tarnova_error_to_string(101)},
        {"gzip cut short", answer(200, good_gzip.substr(0, good_gzip.size() / 2)),
         std::string("E [WebService] Cannot decompress remote pings: ") + tarnova_error_to_string(103)},
        {"empty body", answer(200, ""),
         std::string("E [WebService] Cannot decompress remote pings: ") + tarnova_error_to_string(65)},
        {"not the message", answer(200, tarnova_test_service::gzip(std::string("\xff\xff\xff\xff", 4))),
         "E [NetworkMap] Cannot parse protobuf message."},
        {"body cut short", truncated, "E [NetworkMap] Cannot send request to update remote pings: "},
        {"connection dropped", drop, "E [NetworkMap] Cannot send request to update remote pings: "},
        {"server stalls", stall, "E [NetworkMap] Cannot send request to update remote pings: "},
    };
    map->remote_pings_request_timeout = 1s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto old = map->get_remote_pings();
        service->add_fault(c.fault);
        tarnova_test::LogCapture log;
        ASSERT_TRUE(refresh_until([&] { return log.has(c.logged); }, 5s)) << testing::PrintToString(log.all());
        settle(20ms);
        EXPECT_EQ(map->get_remote_pings(), old);
        EXPECT_TRUE(delivered.empty());

        // The next launch is a fresh attempt, and the service answers it properly.
        ASSERT_TRUE(refresh_until([&] { return delivered.size() == 1; }));
        EXPECT_EQ(bridge_pairs(*map->get_remote_pings()), 3u);
        delivered.clear();
    }
}

TEST_F(RemotePingsRefreshTest, TicksRefreshAtTheShortenedInterval) {
    map->remote_pings_refresh_interval = 300ms;
    map->state_flags.fetch_or(NetworkMap::flag_remote_pings_refresh);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until(
        [&] {
            map->process_1s_timer_event(std::chrono::steady_clock::now(), api->get_stop_flag());
            return delivered.size() == 3;
        },
        10s));
    // The first refresh is due at once, each later one a full interval after the one before.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    EXPECT_EQ(service->requests_for(remote_target).size(), 3u);

    map->stop_background_update();
    settle(400ms);
    map->process_1s_timer_event(std::chrono::steady_clock::now(), api->get_stop_flag());
    settle(50ms);
    EXPECT_EQ(service->requests_for(remote_target).size(), 3u);
}

} // namespace
