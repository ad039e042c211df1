// The pool's liveness rules and its robustness against faulty bridges, each against the test bridge's knobs:
// silence, keep-alive, obsolete packets, the IPv4 retry, malformed packets and failing ticks.

#include "relay_fixture.h"

#include <boost/asio/ip/address_v6.hpp>

#include <cstring>
#include <stdexcept>

namespace relay_test {
namespace {

using Clock = std::chrono::steady_clock;

// Debug lines as well: the close reasons are only written there.
void keep_debug_lines() {
    tarnova_log_set_debug_handler([](const char* text) {
        std::lock_guard lock(log_mutex);
        if (log_lines.size() < 100000) {
            log_lines.emplace_back(text);
        }
    });
}

size_t count_logged(const std::string& needle) {
    std::lock_guard lock(log_mutex);
    size_t n = 0;
    for (const auto& line : log_lines) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

// An error report (code 15) whose body is not a valid message: field 1 with wire type 7.
const std::vector<uint8_t> malformed_report = {0x02, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x0F};

struct MalformedCase {
    const char* name;
    uint8_t tcp_routes;
    uint8_t udp_routes;
};

class MalformedReport : public RelayTest, public ::testing::WithParamInterface<MalformedCase> {};

// A UDP datagram stands alone: a bad one is dropped and the socket goes on receiving, with the rest of its
// batch. A TCP stream cannot be resynchronised, so its socket is replaced.
TEST_P(MalformedReport, DoesNotSilenceTheRoute) {
    const MalformedCase& c = GetParam();
    // Neither the inactivity rule nor keep-alives may hide a deaf socket here.
    timings.socket_inactivity = std::chrono::hours(1);
    timings.keep_alive_after = std::chrono::hours(1);
    start_bridges(1);
    auto pool = make_pool(4, c.tcp_routes, c.udp_routes, echo->udp_echo_port());
    const std::string first = pattern(200, 1);
    ASSERT_EQ(pool->start(first.data(), first.size()), 0);
    ASSERT_TRUE(run_until([&] { return events.payloads.size() == 1; }, 5s));
    const auto socket = pool->get_sockets().at(0);

    // Both reach the socket before the pool reads again, so a UDP socket takes them in one batch.
    bridges[0]->send_raw(malformed_report);
    bridges[0]->send_keep_alive_request();
    run_for(50ms);
    const std::string second = pattern(300, 2);
    ASSERT_EQ(pool->send_payload(second.data(), second.size()), 0);
    ASSERT_TRUE(run_until([&] { return events.payloads.size() == 2; }, 2s)) << dump_log();
    EXPECT_EQ(events.payloads[1], second);
    EXPECT_FALSE(pool->is_closed());
    if (c.udp_routes != 0) {
        EXPECT_TRUE(logged("Cannot receive data from UDP bridge: ")) << dump_log();
        ASSERT_TRUE(run_until([&] { return bridges[0]->counters().keep_alive_responses_received == 1; }, 2s))
            << "the datagram after the malformed one was not read";
        EXPECT_FALSE(socket->broken);
        EXPECT_EQ(pool->get_sockets().at(0), socket);
    } else {
        EXPECT_TRUE(logged("Cannot process incoming data: ")) << dump_log();
        EXPECT_NE(pool->get_sockets().at(0), socket);
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, MalformedReport,
                         ::testing::Values(MalformedCase{"udp", 0, 1}, MalformedCase{"tcp", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTest, FailingTicksDoNotStopTheLivenessChecks) {
    timings.no_alive_bridges = 1s;
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return pool->get_sockets().at(0)->accepted; }, 5s));

    // The program's callback fails every replacement of the dead bridge's socket.
    tarnova_callback_connection_socket_created = [](const libtarnova::BridgePoolSocketStartupInfo*) {
        throw std::runtime_error("program refuses the socket");
    };
    struct Reset {
        ~Reset() { tarnova_callback_connection_socket_created = nullptr; }
    } reset;
    bridges[0]->die();
    ASSERT_TRUE(run_until([&] { return pool->is_closed(); }, 5s)) << dump_log();
    EXPECT_EQ(events.closed, 1);
    EXPECT_GE(count_logged("Cannot process bridge failure: program refuses the socket"), 2u)
        << "the timer went on after the first failure";
}

TEST_F(RelayTest, SilentBridgesCloseThePoolWithNoAliveBridges) {
    keep_debug_lines();
    timings.socket_inactivity = 300ms;
    timings.no_alive_bridges = 1s;
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return pool->get_sockets().at(0)->accepted; }, 5s));
    auto knobs = bridges[0]->knobs();
    knobs.silent = true;
    bridges[0]->set_knobs(knobs);
    const auto silent_since = Clock::now();

    ASSERT_TRUE(run_until([&] { return pool->is_closed(); }, 5s));
    const auto after = Clock::now() - silent_since;
    EXPECT_GE(after, 900ms);
    EXPECT_LT(after, 3s);
    EXPECT_TRUE(logged("Close: No alive bridges"));
    EXPECT_TRUE(logged("is inactive 0 seconds")) << "silent sockets were handed to the failure handling first";
    EXPECT_EQ(events.closed, 1);
}

struct PayloadCase {
    const char* name;
    int32_t protocol;
    bool closes;
};

class NoPayload : public RelayTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(NoPayload, OnlyAUdpConnectionClosesForLackOfPayload) {
    const PayloadCase& c = GetParam();
    keep_debug_lines();
    timings.no_udp_payload = 800ms;
    timings.no_alive_bridges = 1h;
    start_bridges(1);
    const bool udp = c.protocol == 4;
    auto pool = make_pool(c.protocol, udp ? 0 : 1, udp ? 1 : 0, udp ? echo->udp_echo_port() : echo->tcp_echo_port());
    const std::string bytes = pattern(100, 3);
    ASSERT_EQ(pool->start(udp ? bytes.data() : nullptr, udp ? bytes.size() : 0), 0);
    if (!udp) {
        ASSERT_EQ(pool->send_payload(bytes.data(), bytes.size()), 0);
    }
    ASSERT_TRUE(run_until([&] { return events.payloads.size() == 1; }, 5s));
    const auto last_payload = Clock::now();

    run_until([&] { return pool->is_closed(); }, 2500ms);
    EXPECT_EQ(pool->is_closed(), c.closes);
    if (c.closes) {
        EXPECT_GE(Clock::now() - last_payload, 700ms);
        EXPECT_TRUE(logged("Close: No UDP payload"));
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, NoPayload,
                         ::testing::Values(PayloadCase{"udp", 4, true}, PayloadCase{"tcp", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTest, KeepAliveRequestFollowsSilenceAndItsAnswerKeepsThePoolAlive) {
    timings.keep_alive_after = 400ms;
    timings.socket_inactivity = 1h;
    timings.no_alive_bridges = 1s;
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return pool->get_sockets().at(0)->accepted; }, 5s));
    const auto accepted = Clock::now();

    run_for(200ms);
    EXPECT_EQ(bridges[0]->counters().keep_alive_requests_received, 0u) << "sent before the silence period";
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().keep_alive_requests_received != 0; }, 2s));
    EXPECT_GE(Clock::now() - accepted, 350ms);
    // Twice the no-alive-bridges period: only the answers keep the pool open.
    run_for(2s);
    EXPECT_FALSE(pool->is_closed());
    EXPECT_GE(bridges[0]->counters().keep_alive_responses_sent, 2u);
}

struct KeepAliveCase {
    const char* name;
    uint8_t tcp_routes;
    uint8_t udp_routes;
    int queued;
    uint64_t resent;
};

class BridgeKeepAlive : public RelayTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(BridgeKeepAlive, IsAnsweredAndResendsWhenOnlyUdpBridgesCarryAStream) {
    const KeepAliveCase& c = GetParam();
    timings.keep_alive_after = std::chrono::hours(1);
    timings.socket_inactivity = std::chrono::hours(1);
    start_bridges(1);
    auto knobs = bridges[0]->knobs();
    knobs.withhold_confirmations = true;
    bridges[0]->set_knobs(knobs);
    auto pool = make_pool(2, c.tcp_routes, c.udp_routes, echo->tcp_sink_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return pool->get_sockets().at(0)->accepted; }, 5s));
    const std::string chunk = pattern(100, 4);
    for (int i = 0; i < c.queued; ++i) {
        ASSERT_EQ(pool->send_payload(chunk.data(), chunk.size()), 0);
    }
    const auto queued = static_cast<uint64_t>(c.queued);
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().data_received == queued; }, 5s));

    bridges[0]->send_keep_alive_request();
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().keep_alive_responses_received == 1; }, 5s));
    run_for(200ms);
    EXPECT_EQ(bridges[0]->counters().data_received, queued + c.resent);
    EXPECT_EQ(bridges[0]->counters().keep_alive_responses_received, 1u);
}

INSTANTIATE_TEST_SUITE_P(Routes, BridgeKeepAlive,
                         ::testing::Values(KeepAliveCase{"udp_only_three_queued", 0, 1, 3, 3},
                                           KeepAliveCase{"udp_only_nothing_queued", 0, 1, 0, 0},
                                           KeepAliveCase{"tcp_route_three_queued", 1, 0, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTest, UnconfirmedUdpPacketsAreDroppedAtTheirAge) {
    timings.udp_packet_obsolete = 600ms;
    start_bridges(1);
    auto knobs = bridges[0]->knobs();
    knobs.withhold_confirmations = true;
    bridges[0]->set_knobs(knobs);
    auto pool = make_pool(4, 0, 1, echo->udp_sink_port());
    const std::string datagram = pattern(100, 5);
    const auto sent = Clock::now();
    ASSERT_EQ(pool->start(datagram.data(), datagram.size()), 0);
    ASSERT_EQ(pool->send_payload(datagram.data(), datagram.size()), 0);
    ASSERT_EQ(pool->send_payload(datagram.data(), datagram.size()), 0);
    run_for(300ms);
    EXPECT_EQ(pool->get_unconfirmed_count(), 3u);
    ASSERT_TRUE(run_until([&] { return pool->get_unconfirmed_count() == 0; }, 3s));
    EXPECT_GE(Clock::now() - sent, 600ms);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(logged("Delete obsolete UDP data packet " + std::to_string(n))) << n;
    }
    EXPECT_FALSE(pool->is_closed());
}

TEST_F(RelayTest, FailedIpv6SocketIsRetriedOverIpv4TowardsTheSameBridge) {
    keep_debug_lines();
    start_bridges(2); // 12 would be the spare
    auto map = api->get_nullable_network_map();
    auto bridge = map->find_bs(libtarnova::BridgeServerID(11));
    // Nothing of the bridge listens on ::1, so the IPv6 connection is refused.
    const auto loopback = boost::asio::ip::address_v6::loopback().to_bytes();
    std::memcpy(bridge->ipv6, loopback.data(), loopback.size());
    libtarnova::DualStackPing ping;
    ping.ipv4 = libtarnova::Ping{20};
    ping.ipv6 = libtarnova::Ping{1};
    bridge->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;

    static std::vector<uint8_t> versions;
    versions.clear();
    tarnova_callback_connection_socket_created = [](const libtarnova::BridgePoolSocketStartupInfo* info) {
        versions.push_back(info->ip_version);
    };
    struct Reset {
        ~Reset() { tarnova_callback_connection_socket_created = nullptr; }
    } reset;

    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    const std::string bytes = pattern(10000, 6);
    ASSERT_TRUE(relay_stream(*pool, bytes, 1000, 10s)) << dump_log();
    EXPECT_TRUE(events.downstream == bytes);
    EXPECT_EQ(versions, (std::vector<uint8_t>{6, 4}));
    EXPECT_TRUE(logged("Attempt to use IPv4 for bridge 11..."));
    EXPECT_FALSE(logged("Search for spare bridge")) << "the IPv4 retry does not ask for a spare";
    EXPECT_EQ(bridges[1]->counters().setup_requests, 0u);
    const auto sockets = pool->get_sockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]->bridge->id.value, 11);
    EXPECT_TRUE(sockets[0]->ipv4);
}

} // namespace
} // namespace relay_test
