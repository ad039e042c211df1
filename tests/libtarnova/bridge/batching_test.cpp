// Packets that leave or arrive many at a time (gathered writes, datagram batches) keep their order and content,
// and a downstream pause still holds the receive that follows it.

#include "relay_fixture.h"

namespace relay_test {
namespace {

struct BridgeKind {
    const char* name;
    uint8_t tcp_routes;
    uint8_t udp_routes;
};

class Batching : public RelayTest, public ::testing::WithParamInterface<BridgeKind> {};

// Everything the application writes before the bridge socket is connected waits in the socket's queue and then
// leaves in batches: more packets than one gathered write or one sendmmsg carries.
TEST_P(Batching, PacketsQueuedBeforeConnectingArriveInOrder) {
    const BridgeKind& kind = GetParam();
    start_bridges(1);
    auto pool = make_pool(2, kind.tcp_routes, kind.udp_routes, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    std::string sent;
    for (uint32_t i = 0; i < 300; ++i) {
        const std::string payload = pattern(1 + (i * 53) % 900, i + 1);
        ASSERT_EQ(pool->send_payload(payload.data(), payload.size()), 0);
        sent += payload;
    }
    ASSERT_TRUE(run_until([&] { return events.downstream.size() >= sent.size(); }))
        << events.downstream.size() << " of " << sent.size() << dump_log();
    EXPECT_TRUE(events.downstream == sent) << "stream differs";
    run_for(100ms);
    EXPECT_EQ(events.downstream.size(), sent.size());
    EXPECT_EQ(echo->counters().tcp_echo_bytes, sent.size()) << "the destination got bytes twice";
    if (kind.tcp_routes != 0) {
        // Nothing is lost on a TCP bridge socket, so no gap may have been asked for and every packet is confirmed.
        // (A burst over UDP may overflow a socket buffer on loopback; what recovers it is tested elsewhere.)
        EXPECT_EQ(bridges[0]->counters().retransmission_requests_sent, 0u);
        EXPECT_EQ(pool->get_unconfirmed_count(), 0);
    }
}

// A pause given while a receive is under way holds the one after it until the deadline, however many packets
// that receive took at once.
TEST_P(Batching, DownstreamPauseHoldsTheNextReceive) {
    const BridgeKind& kind = GetParam();
    start_bridges(1);
    const bool udp = kind.udp_routes != 0;
    auto pool =
        make_pool(udp ? 4 : 2, kind.tcp_routes, kind.udp_routes, udp ? echo->udp_echo_port() : echo->tcp_echo_port());
    const std::string first = pattern(200, 1);
    ASSERT_EQ(pool->start(udp ? first.data() : nullptr, udp ? first.size() : 0), 0);
    if (!udp) {
        ASSERT_TRUE(run_until([&] { return bridges[0]->counters().setups_accepted == 1; }));
        ASSERT_EQ(pool->send_payload(first.data(), first.size()), 0);
    }
    ASSERT_TRUE(run_until([&] { return events.downstream.size() == first.size(); }));

    constexpr auto pause = std::chrono::milliseconds(400);
    const auto paused_at = std::chrono::steady_clock::now();
    pool->suspend_downstream(static_cast<int32_t>(pause.count()));
    const std::string a = pattern(300, 2);
    ASSERT_EQ(pool->send_payload(a.data(), a.size()), 0);
    ASSERT_TRUE(run_until([&] { return events.downstream.size() == first.size() + a.size(); }, 3s));
    const std::string b = pattern(100, 3);
    ASSERT_EQ(pool->send_payload(b.data(), b.size()), 0);
    ASSERT_TRUE(run_until([&] { return events.downstream.size() == first.size() + a.size() + b.size(); }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - paused_at, pause);
    EXPECT_TRUE(events.downstream == first + a + b) << "stream differs";
    EXPECT_FALSE(pool->is_closed());
}

INSTANTIATE_TEST_SUITE_P(Bridges, Batching,
                         ::testing::Values(BridgeKind{"tcp_bridge", 1, 0}, BridgeKind{"udp_bridge", 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace relay_test
