#include <thread>

#include "ping/bridge_pinger.h"

#include "libtarnova/model/log_capture.h"
#include "libtarnova/ping/ping_fixture.h"
#include "platform/icmp/icmp_echo.h"
#include "platform/icmp/netns.h"

#include <libtarnova/error.h>

#include <algorithm>
#include <set>

using namespace libtarnova;
using tarnova::test_service::BridgePingKnobs;
using tarnova::test_service::PongShape;

namespace {

struct Reply {
    int protocol;
    uint8_t ip_version;
    int32_t milliseconds;
    int code;
};

struct Recorder : BridgePinger::UserData {
    std::vector<Reply> replies;
    int finished = 0;
};

void record(BridgePinger& pinger, int protocol, uint8_t ip_version, Ping ping, int code) {
    static_cast<Recorder&>(*pinger.m_user_data).replies.push_back({protocol, ip_version, ping.milliseconds, code});
}

std::shared_ptr<BridgePinger> make_pinger(std::shared_ptr<BridgeServer> bridge,
                                          std::shared_ptr<NetworkInterface> network_interface = nullptr) {
    auto pinger = std::make_shared<BridgePinger>(std::move(bridge), std::move(network_interface));
    auto recorder = std::make_shared<Recorder>();
    pinger->m_user_data = recorder;
    pinger->m_handlers[1] = &record;
    pinger->m_on_finished = [recorder](BridgePinger&) { ++recorder->finished; };
    pinger->m_second = std::chrono::milliseconds(300);
    return pinger;
}

Recorder& recorder_of(BridgePinger& pinger) {
    return static_cast<Recorder&>(*pinger.m_user_data);
}

std::multiset<std::string> names_of(const std::vector<Reply>& replies) {
    std::multiset<std::string> names;
    for (const auto& r : replies) {
        names.insert(ping_protocol_name(r.protocol, r.ip_version));
    }
    return names;
}

bool icmp_available() {
    boost::asio::io_context context;
    boost::system::error_code error;
    return tarnova::platform::icmp::EchoSocket::open(context, tarnova::platform::icmp::Family::v4,
                                                     tarnova::platform::icmp::SocketKind::automatic, error) != nullptr;
}

class BridgePingerTest : public tarnova_test::PingTest {};

TEST_F(BridgePingerTest, ProtocolSettingsChooseTheSubPings) {
    struct Case {
        uint32_t lower, upper;
        std::multiset<std::string> expected;
    };
    const Case cases[] = {
        {0, 0, {"ICMP4", "ICMP6"}},
        {1, 1, {"ICMP4"}},
        {1, 2, {"TCP4"}},
        {2, 3, {"UDP4", "UDP6"}},
        {0, 4, {"TCP4", "UDP4", "TCP6", "UDP6"}},
    };
    const bool icmp = icmp_available();
    auto responder = tarnova_test::start_responder(*context, "127.0.0.2", true);
    const auto bridge =
        tarnova_test::make_bridge(7, "127.0.0.2", "::1", responder.v4->tcp_port(), responder.v4->udp_port());
    for (const auto& c : cases) {
        if (c.expected.count("ICMP4") != 0 && !icmp) {
            std::cout << "ICMP rows skipped: this process may open no ICMP socket\n";
            continue;
        }
        SCOPED_TRACE(testing::Message() << "lower " << c.lower << " upper " << c.upper);
        use_protocols(c.lower, c.upper);
        auto pinger = make_pinger(bridge);
        ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
        EXPECT_EQ(recorder_of(*pinger).finished, 1);
        EXPECT_EQ(names_of(recorder_of(*pinger).replies), c.expected);
        for (const auto& r : recorder_of(*pinger).replies) {
            EXPECT_EQ(r.code, 0);
        }
        EXPECT_TRUE(pinger->m_responded);
        EXPECT_EQ(pinger->m_pending, 0);
    }
    responder.stop();
}

TEST_F(BridgePingerTest, StartFailures) {
    use_protocols(1, 2);
    auto v6_only = make_pinger(tarnova_test::make_bridge(3, "", "::1"));
    EXPECT_STREQ(v6_only->start(api, api->get_stop_flag()).what(), "Bridge has no an IP address");
    auto no_bridge = make_pinger(nullptr);
    EXPECT_STREQ(no_bridge->start(api, api->get_stop_flag()).what(), "Bridge is undefined");

    // A TCP sub-ping that cannot bind fails the start; its connection still finishes once its timer is done.
    auto network_interface = std::make_shared<NetworkInterface>();
    network_interface->ipv4 = htonl(0xC0000201); // 192.0.2.1: never local here, so the bind fails
    auto unbound = make_pinger(tarnova_test::make_bridge(4, "127.0.0.3"), network_interface);
    tarnova_test::LogCapture log;
    EXPECT_STREQ(unbound->start(api, api->get_stop_flag()).what(), "No one sub-pinger started");
    EXPECT_TRUE(log.has("E Cannot start TCP/IPv4 pinger: Cannot bind TCP socket to 192.0.2.1: "));
    ASSERT_TRUE(run_until([&] { return recorder_of(*unbound).finished != 0; }));
    EXPECT_TRUE(recorder_of(*unbound).replies.empty());
}

TEST_F(BridgePingerTest, SeveralPacketsPerConnectionEachMeasured) {
    auto responder = tarnova_test::start_responder(*context, "127.0.0.4", false);
    const auto bridge =
        tarnova_test::make_bridge(9, "127.0.0.4", "", responder.v4->tcp_port(), responder.v4->udp_port());
    for (const uint32_t upper : {2u, 3u}) {
        use_protocols(1, upper);
        auto pinger = make_pinger(bridge);
        pinger->m_packets_per_connection = 3;
        ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
        EXPECT_EQ(recorder_of(*pinger).replies.size(), 3u) << upper;
    }
    EXPECT_EQ(responder.v4->tcp_connections(), 1u);
    EXPECT_EQ(responder.v4->tcp_pings(), 3u);
    EXPECT_EQ(responder.v4->udp_pings(), 3u);
    responder.stop();
}

TEST_F(BridgePingerTest, DelayedAndSilentBridges) {
    auto responder = tarnova_test::start_responder(*context, "127.0.0.5", false);
    const auto bridge =
        tarnova_test::make_bridge(11, "127.0.0.5", "", responder.v4->tcp_port(), responder.v4->udp_port());
    for (const uint32_t upper : {2u, 3u}) {
        use_protocols(1, upper);
        responder.set_knobs({.delay = std::chrono::milliseconds(60)});
        auto late = make_pinger(bridge);
        ASSERT_TRUE(late->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*late).finished != 0; }));
        ASSERT_EQ(recorder_of(*late).replies.size(), 1u);
        EXPECT_GE(recorder_of(*late).replies[0].milliseconds, 60);
        EXPECT_LT(recorder_of(*late).replies[0].milliseconds, 300);

        // Silence: nothing is measured and the connection ends at its deadline.
        responder.set_knobs({.silent = true});
        auto silent = make_pinger(bridge);
        silent->m_packets_per_connection = 2;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(silent->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*silent).finished != 0; }));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(recorder_of(*silent).replies.empty());
        EXPECT_FALSE(silent->m_responded);
        EXPECT_GE(took, std::chrono::milliseconds(600)); // two packets: twice the 300 ms unit
        EXPECT_LT(took, std::chrono::milliseconds(2000));
        EXPECT_EQ(recorder_of(*silent).finished, 1);
    }
    responder.stop();
}

TEST_F(BridgePingerTest, MalformedAnswersAreNotMeasured) {
    struct Case {
        uint32_t upper;
        PongShape shape;
        bool measured;
        const char* log; // expected warning, or null for none
    };
    const Case cases[] = {
        {2, PongShape::long_pong, false, nullptr},
        {2, PongShape::ping_echo, false, nullptr},
        {2, PongShape::truncated, false, nullptr},
        {3, PongShape::no_number, false, "W [BridgePinger] Response does not contain a number (out-of-dated server?)"},
        {3, PongShape::wrong_number, false, "does not correspond to ID of request"},
        {3, PongShape::ping_echo, false, "is not a pong with optional number"},
        {3, PongShape::truncated, false, "is not a pong with optional number"},
        {3, PongShape::padded_number, true, nullptr},
        {3, PongShape::long_pong, true, nullptr}, // bytes after a complete message are not part of it
    };
    auto responder = tarnova_test::start_responder(*context, "127.0.0.6", false);
    const auto bridge =
        tarnova_test::make_bridge(12, "127.0.0.6", "", responder.v4->tcp_port(), responder.v4->udp_port());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "upper " << c.upper << " shape " << static_cast<int>(c.shape));
        use_protocols(1, c.upper);
        responder.set_knobs({.shape = c.shape});
        tarnova_test::LogCapture log;
        auto pinger = make_pinger(bridge);
        ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
        EXPECT_EQ(recorder_of(*pinger).replies.size(), c.measured ? 1u : 0u);
        EXPECT_EQ(pinger->m_responded, c.measured);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.has(c.log));
        } else {
            EXPECT_EQ(log.count("W "), 0u);
        }
    }
    responder.stop();
}

TEST_F(BridgePingerTest, UdpPingsOfOneInterfaceReuseTheirLocalPort) {
    use_protocols(1, 3);
    auto responder = tarnova_test::start_responder(*context, "127.0.0.7", false);
    const auto bridge =
        tarnova_test::make_bridge(13, "127.0.0.7", "", responder.v4->tcp_port(), responder.v4->udp_port());
    tarnova_test::LogCapture log;
    for (int round = 0; round < 2; ++round) {
        auto pinger = make_pinger(bridge);
        ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
        EXPECT_EQ(recorder_of(*pinger).replies.size(), 1u);
    }
    auto senders = responder.v4->udp_senders();
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0], senders[1]);
    EXPECT_TRUE(log.has("D [BridgePinger] Bound to cached local endpoint: bridge #13 -> local [127.0.0.1]:"));

    // The cached port taken by someone else: the ping goes on from another port and the cache stays.
    boost::asio::ip::udp::socket squatter(*context, senders[0]);
    auto pinger = make_pinger(bridge);
    ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
    ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
    EXPECT_EQ(recorder_of(*pinger).replies.size(), 1u);
    EXPECT_TRUE(log.has("because endpoint already in use"));
    senders = responder.v4->udp_senders();
    ASSERT_EQ(senders.size(), 3u);
    EXPECT_NE(senders[2], senders[0]);
    const auto cache = api->local_endpoint_cache.take_immutable();
    EXPECT_EQ(cache->at(NetworkInterfaceID(0)).at(BridgeServerID(13)).ipv4_port, senders[0].port());
    responder.stop();
}

TEST_F(BridgePingerTest, UdpPingsLeaveFromTheChosenInterfaceEvenWhenTheCachedPortIsTaken) {
    // The chosen interface has 127.0.0.3; a ping sent unbound to 127.0.0.10 would leave from 127.0.0.1.
    use_protocols(1, 3);
    auto responder = tarnova_test::start_responder(*context, "127.0.0.10", false);
    const auto bridge =
        tarnova_test::make_bridge(16, "127.0.0.10", "", responder.v4->tcp_port(), responder.v4->udp_port());
    auto chosen = std::make_shared<NetworkInterface>();
    chosen->id = NetworkInterfaceID(7);
    chosen->ipv4 = htonl(0x7F000003);
    const auto ping_once = [&] {
        auto pinger = make_pinger(bridge, chosen);
        ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
        EXPECT_EQ(recorder_of(*pinger).replies.size(), 1u);
    };
    ping_once();
    ping_once();
    boost::asio::ip::udp::socket squatter(*context, responder.v4->udp_senders().at(0));
    ping_once();
    squatter.close();
    ping_once();

    const auto senders = responder.v4->udp_senders();
    ASSERT_EQ(senders.size(), 4u);
    for (const auto& sender : senders) {
        EXPECT_EQ(sender.address().to_string(), "127.0.0.3");
    }
    EXPECT_EQ(senders[1], senders[0]);
    EXPECT_NE(senders[2].port(), senders[0].port());
    EXPECT_EQ(senders[3], senders[0]); // the cache kept its port for when it is free again
    responder.stop();
}

TEST_F(BridgePingerTest, HighUdpPortWhenSwitchedOn) {
    use_protocols(1, 3);
    auto normal = tarnova_test::start_responder(*context, "127.0.0.8", false);
    auto high = tarnova_test::start_responder(*context, "127.0.0.8", false);
    const auto bridge = tarnova_test::make_bridge(14, "127.0.0.8", "", 1, normal.v4->udp_port(), high.v4->udp_port());
    for (const bool on : {false, true}) {
        api->set_high_udp_ports(on);
        auto pinger = make_pinger(bridge);
        ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
    }
    EXPECT_EQ(normal.v4->udp_pings(), 1u);
    EXPECT_EQ(high.v4->udp_pings(), 1u);
    normal.stop();
    high.stop();
}

TEST_F(BridgePingerTest, UdpPingNumbersOnTheWire) {
    use_protocols(1, 3);
    auto responder = tarnova_test::start_responder(*context, "127.0.0.9", false);
    const auto bridge =
        tarnova_test::make_bridge(15, "127.0.0.9", "", responder.v4->tcp_port(), responder.v4->udp_port());
    set_ping_packet_counter(0xFFFFFFFEu);
    auto pinger = make_pinger(bridge);
    pinger->m_packets_per_connection = 3;
    ASSERT_TRUE(pinger->start(api, api->get_stop_flag()).ok());
    ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
    // The number after the largest is 1: 0 is never used.
    EXPECT_EQ(responder.v4->udp_numbers(), (std::vector<uint32_t>{0xFFFFFFFFu, 1u, 2u}));
    EXPECT_EQ(recorder_of(*pinger).replies.size(), 3u);

    // The exact datagram for number 7, read back by the responder's own reader.
    set_ping_packet_counter(6);
    EXPECT_EQ(next_ping_packet_number(), 7u);
    const uint8_t ping7[] = {0x01, 0x08, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01, 0x05, 0x1E, 0x01, 0x07};
    uint32_t number = 0;
    const auto pong = tarnova::test_service::udp_pong_for(ping7, sizeof(ping7), PongShape::pong, &number);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(pong, (std::vector<uint8_t>{0x01, 0x08, 0x00, 0x00, 0x05, 0x01, 0x01, 0x02, 0x05, 0x1E, 0x01, 0x07}));
    responder.stop();
}

TEST(PingNumbers, ThreadsNeverShareANumber) {
    set_ping_packet_counter(0xFFFFFFFFu - 50000);
    constexpr int per_thread = 50000;
    std::vector<std::vector<uint32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& mine : taken) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < per_thread; ++i) {
                mine.push_back(next_ping_packet_number());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<uint32_t> unique;
    for (const auto& mine : taken) {
        unique.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(unique.size(), taken.size() * per_thread);
    EXPECT_EQ(unique.count(0), 0u);
}

TEST_F(BridgePingerTest, StopFlagEndsTheConnectionBeforeItsSend) {
    use_protocols(1, 2);
    auto responder = tarnova_test::start_responder(*context, "127.0.0.10", false);
    const auto bridge = tarnova_test::make_bridge(16, "127.0.0.10", "", responder.v4->tcp_port());
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto pinger = make_pinger(bridge);
    ASSERT_TRUE(pinger->start(api, BorrowedStopFlag(flag)).ok()); // the connect is out; the send sees the flag
    ASSERT_TRUE(run_until([&] { return recorder_of(*pinger).finished != 0; }));
    EXPECT_TRUE(recorder_of(*pinger).replies.empty());
    EXPECT_EQ(responder.v4->tcp_pings(), 0u);
    responder.stop();
}

// A failed echo reaches the handlers as a failure and never counts as a reply.
TEST_F(BridgePingerTest, FailedIcmpEchoIsNotAMeasurement) {
    use_protocols(1, 1);
    std::shared_ptr<BridgePinger> silent;
    std::shared_ptr<BridgePinger> unreachable;
    Error unreachable_start;
    const auto failure = tarnova::test::run_in_new_netns({.answer_echoes = false}, [&] {
        silent = make_pinger(tarnova_test::make_bridge(17, "127.0.0.1"));
        ASSERT_TRUE(silent->start(api, api->get_stop_flag()).ok());
        ASSERT_TRUE(run_until([&] { return recorder_of(*silent).finished != 0; }));
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
    ASSERT_EQ(recorder_of(*silent).replies.size(), 1u);
    EXPECT_EQ(recorder_of(*silent).replies[0].code, 13);
    EXPECT_FALSE(silent->m_responded);

    tarnova_test::LogCapture log;
    tarnova::test::run_in_new_netns({.loopback_up = false}, [&] {
        unreachable = make_pinger(tarnova_test::make_bridge(18, "127.0.0.1"));
        unreachable_start = unreachable->start(api, api->get_stop_flag());
    });
    EXPECT_STREQ(unreachable_start.what(), "No one sub-pinger started");
    EXPECT_TRUE(log.has("E Cannot start ICMP/IPv4 pinger: "));
    settle();
    EXPECT_EQ(recorder_of(*unreachable).finished, 0); // nothing was launched, so nothing finishes
}

} // namespace
