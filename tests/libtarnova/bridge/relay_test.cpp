// Connections relayed end to end: bridge pool -> test bridges -> loopback destinations and back.

#include "relay_fixture.h"

#include "tunnel/packet_writer.h"

#include <algorithm>
#include <map>

namespace relay_test {
namespace {

ts::LinkFaults faults(double share) {
    ts::LinkFaults f;
    f.loss = share;
    f.duplication = share;
    f.reordering = share;
    return f;
}

void set_faults(ts::TestBridge& bridge, double share) {
    auto knobs = bridge.knobs();
    knobs.inbound = faults(share);
    knobs.outbound = faults(share);
    bridge.set_knobs(knobs);
}

struct StreamCase {
    const char* name;
    uint8_t tcp_routes;
    uint8_t udp_routes;
    double fault_share;
};

class TcpStream : public RelayTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TcpStream, TenMegabytesComeBackByteForByte) {
    const StreamCase& c = GetParam();
    const size_t sockets = c.tcp_routes + c.udp_routes;
    start_bridges(sockets);
    for (auto& bridge : bridges) {
        set_faults(*bridge, c.fault_share);
    }
    auto pool = make_pool(2, c.tcp_routes, c.udp_routes, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    EXPECT_EQ(pool->get_sockets().size(), sockets);

    const std::string bytes = pattern(10 * 1024 * 1024, 1);
    ASSERT_TRUE(relay_stream(*pool, bytes, 16 * 1024)) << events.downstream.size() << " of " << bytes.size();
    EXPECT_TRUE(events.downstream == bytes) << "stream differs";
    EXPECT_EQ(echo->counters().tcp_echo_bytes, bytes.size());
    EXPECT_FALSE(pool->is_closed());
    for (auto& bridge : bridges) {
        EXPECT_GE(bridge->counters().setups_accepted, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, TcpStream,
                         ::testing::Values(StreamCase{"one_tcp", 1, 0, 0}, StreamCase{"one_udp", 0, 1, 0},
                                           StreamCase{"tcp_and_udp", 1, 1, 0}, StreamCase{"four_udp", 0, 4, 0},
                                           StreamCase{"one_tcp_faulty", 1, 0, 0.05},
                                           StreamCase{"two_udp_faulty", 0, 2, 0.05},
                                           StreamCase{"four_mixed_faulty", 2, 2, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

class UdpFlow : public RelayTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(UdpFlow, EveryDatagramComesBackOnce) {
    const StreamCase& c = GetParam();
    start_bridges(c.udp_routes);
    for (auto& bridge : bridges) {
        set_faults(*bridge, c.fault_share);
    }
    auto pool = make_pool(4, 0, c.udp_routes, echo->udp_echo_port());

    std::map<std::string, int> expected;
    std::vector<std::string> datagrams;
    for (uint32_t i = 0; i < 2000; ++i) {
        std::string d = pattern(1 + (i * 37) % 1200, i + 1);
        expected[d] += 1;
        datagrams.push_back(std::move(d));
    }
    ASSERT_EQ(pool->start(datagrams[0].data(), datagrams[0].size()), 0);
    // A few datagrams in flight at a time, as a game sends them: a burst would overflow the destination's
    // socket buffer, and UDP to the destination has no recovery.
    for (size_t i = 1; i < datagrams.size(); ++i) {
        ASSERT_TRUE(run_until([&] { return i - events.payloads.size() < 16; }));
        ASSERT_EQ(pool->send_payload(datagrams[i].data(), datagrams[i].size()), 0);
    }
    // A single lossy bridge may lose a datagram for good, as UDP may; copies through several bridges may not.
    const bool may_lose = c.fault_share > 0 && c.udp_routes == 1;
    const size_t wanted = may_lose ? datagrams.size() * 9 / 10 : datagrams.size();
    ASSERT_TRUE(run_until([&] { return events.payloads.size() >= wanted; }))
        << events.payloads.size() << " of " << datagrams.size();
    run_for(300ms); // late copies would show up now
    std::map<std::string, int> received;
    for (const auto& p : events.payloads) {
        received[p] += 1;
    }
    if (may_lose) {
        for (const auto& [datagram, count] : received) {
            EXPECT_EQ(count, 1) << "a datagram came back twice";
            EXPECT_EQ(expected.count(datagram), 1u) << "a datagram that was never sent";
        }
    } else {
        EXPECT_TRUE(received == expected);
    }
    EXPECT_TRUE(events.buffer_states.empty()) << "a UDP connection never pauses";
}

INSTANTIATE_TEST_SUITE_P(Routes, UdpFlow,
                         ::testing::Values(StreamCase{"one", 0, 1, 0}, StreamCase{"two", 0, 2, 0},
                                           StreamCase{"four", 0, 4, 0}, StreamCase{"one_faulty", 0, 1, 0.05},
                                           StreamCase{"four_faulty", 0, 4, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailoverCase {
    const char* name;
    uint8_t tcp_routes;
    uint8_t udp_routes;
    bool silent; // falls silent instead of dying
};

class Failover : public RelayTest, public ::testing::WithParamInterface<FailoverCase> {};

TEST_P(Failover, SpareBridgeTakesOverWithoutLossOrDuplication) {
    const FailoverCase& c = GetParam();
    start_bridges(2); // 11 carries the route, 12 is the spare
    auto pool = make_pool(2, c.tcp_routes, c.udp_routes, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);

    const std::string bytes = pattern(4 * 1024 * 1024, 3);
    const size_t half = bytes.size() / 2;
    ASSERT_TRUE(relay_stream(*pool, bytes.substr(0, half), 16 * 1024));
    EXPECT_EQ(bridges[1]->counters().setup_requests, 0u);
    if (c.silent) {
        auto knobs = bridges[0]->knobs();
        knobs.silent = true;
        bridges[0]->set_knobs(knobs);
    } else {
        bridges[0]->die();
    }
    // The second half is written while the first bridge is already gone.
    const std::string rest = bytes.substr(half);
    events.downstream.erase(0, half);
    ASSERT_TRUE(relay_stream(*pool, rest, 16 * 1024)) << events.downstream.size() << " of " << rest.size();
    EXPECT_TRUE(events.downstream == rest) << "stream differs after the failover";
    EXPECT_GE(bridges[1]->counters().setups_accepted, 1u);
    EXPECT_EQ(echo->counters().tcp_echo_bytes, bytes.size());
    const auto sockets = pool->get_sockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]->bridge->id.value, 12);
}

INSTANTIATE_TEST_SUITE_P(Bridges, Failover,
                         ::testing::Values(FailoverCase{"tcp_dies", 1, 0, false}, FailoverCase{"udp_dies", 0, 1, false},
                                           FailoverCase{"tcp_silent", 1, 0, true},
                                           FailoverCase{"udp_silent", 0, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTest, WithheldConfirmationsPauseAtTheHundredthPacketAndResume) {
    start_bridges(1);
    auto knobs = bridges[0]->knobs();
    knobs.withhold_confirmations = true;
    bridges[0]->set_knobs(knobs);
    auto pool = make_pool(2, 1, 0, echo->tcp_sink_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().setups_accepted == 1; }));

    const std::string chunk = pattern(100, 5);
    for (int i = 1; i <= 99; ++i) {
        ASSERT_EQ(pool->send_payload(chunk.data(), chunk.size()), 0);
    }
    EXPECT_TRUE(events.buffer_states.empty());
    ASSERT_EQ(pool->send_payload(chunk.data(), chunk.size()), 0);
    EXPECT_EQ(events.buffer_states, std::vector<bool>{false}) << "the 100th unconfirmed packet pauses";
    ASSERT_EQ(pool->send_payload(chunk.data(), chunk.size()), 0);
    EXPECT_EQ(events.buffer_states.size(), 1u) << "paused once";
    run_for(300ms);
    EXPECT_TRUE(pool->is_upstream_paused());

    knobs.withhold_confirmations = false;
    bridges[0]->set_knobs(knobs);
    ASSERT_TRUE(run_until([&] { return events.buffer_states.size() == 2; }));
    EXPECT_EQ(events.buffer_states, (std::vector<bool>{false, true}));
    ASSERT_TRUE(run_until([&] { return echo->counters().tcp_sink_bytes == 101 * chunk.size(); }));
    ASSERT_TRUE(run_until([&] { return pool->get_unconfirmed_count() == 0; }));
}

TEST_F(RelayTest, FinFromTheApplicationFirstThenFromTheDestination) {
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    const std::string bytes = pattern(5000, 9);
    ASSERT_TRUE(relay_stream(*pool, bytes, 1000));
    pool->send_tcp_fin();
    EXPECT_FALSE(pool->is_closed());
    // The echo answers the FIN with its own once everything was echoed.
    ASSERT_TRUE(run_until([&] { return pool->is_closed(); }));
    EXPECT_EQ(events.fins, 1);
    EXPECT_EQ(events.closed, 1);
    EXPECT_EQ(bridges[0]->counters().tcp_fin_received, 1u);
    EXPECT_TRUE(events.downstream == bytes);
}

TEST_F(RelayTest, FinFromTheDestinationFirstThenFromTheApplication) {
    start_bridges(2);
    auto pool = make_pool(2, 1, 1, echo->tcp_source_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    // The source sends its bytes and then FIN, through both bridges; the FIN is handled once.
    ASSERT_TRUE(run_until([&] { return events.fins == 1 && events.downstream.size() == (1u << 20); }));
    for (size_t i = 0; i < events.downstream.size(); i += 4099) {
        ASSERT_EQ(static_cast<uint8_t>(events.downstream[i]), ts::source_pattern(i)) << i;
    }
    run_for(200ms);
    EXPECT_EQ(events.fins, 1);
    EXPECT_FALSE(pool->is_closed()) << "the application may still send";
    pool->send_tcp_fin();
    EXPECT_TRUE(pool->is_closed());
    EXPECT_EQ(events.closed, 1);
    ASSERT_TRUE(run_until([&] { return echo->counters().tcp_fins_seen >= 1; }));
}

TEST_F(RelayTest, ResetFromTheDestinationClosesThePool) {
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_reset_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    const std::string bytes = pattern(100, 2);
    ASSERT_EQ(pool->send_payload(bytes.data(), bytes.size()), 0);
    ASSERT_TRUE(run_until([&] { return pool->is_closed(); }));
    EXPECT_EQ(events.rsts, 1);
    EXPECT_EQ(events.closed, 1);
}

TEST_F(RelayTest, ResetFromTheApplicationReachesTheBridgeAfterClosing) {
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_sink_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().setups_accepted == 1; }));
    const std::string bytes = pattern(64 * 1024, 4);
    ASSERT_EQ(pool->send_payload(bytes.data(), bytes.size()), 0);
    const auto before = std::chrono::steady_clock::now();
    pool->send_tcp_rst();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms) << "closing must not wait for the socket";
    EXPECT_TRUE(pool->is_closed());
    EXPECT_TRUE(pool->get_sockets().empty());
    // The data queued before the RST, and the RST itself, still leave once the pool has closed.
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().tcp_rst_received == 1; }, 5s));
    EXPECT_EQ(bridges[0]->counters().data_received, 1u);
}

TEST_F(RelayTest, ClosingTwiceReportsOnceAndFlushesQueuedData) {
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_sink_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().setups_accepted == 1; }));
    const std::string bytes = pattern(256 * 1024, 6);
    for (size_t i = 0; i < bytes.size(); i += 8192) {
        ASSERT_EQ(pool->send_payload(bytes.data() + i, 8192), 0);
    }
    pool->close("first");
    pool->close("second");
    EXPECT_EQ(events.close_initiated, 1);
    EXPECT_EQ(events.closed, 1);
    EXPECT_TRUE(pool->get_sockets().empty());
    ASSERT_TRUE(run_until([&] { return echo->counters().tcp_sink_bytes == bytes.size(); }, 5s))
        << echo->counters().tcp_sink_bytes;
}

TEST_F(RelayTest, ServerPortChangeMovesTheUdpSocket) {
    start_bridges(1);
    // No keep-alive may join the routing packet in the count, however slowly the bridge answers.
    timings.keep_alive_after = 1h;
    auto pool = make_pool(4, 0, 1, echo->udp_echo_port());
    const std::string first = pattern(300, 1);
    ASSERT_EQ(pool->start(first.data(), first.size()), 0);
    ASSERT_TRUE(run_until([&] { return events.payloads.size() == 1; }));
    const auto socket = pool->get_sockets().at(0);
    // The echo's confirmation leaves after the payload is delivered and counts once its send completes.
    ASSERT_TRUE(run_until([&] { return !socket->sending && socket->outbound_queue.empty(); }));
    const uint64_t sent_before = socket->bytes_sent.load();

    const uint16_t new_port = bridges[0]->change_udp_port();
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().routing_packets_received == 1; }));
    EXPECT_EQ(socket->as_udp().remote_endpoint().port(), new_port);
    EXPECT_EQ(socket->bytes_sent.load(), sent_before + 8);

    const std::string second = pattern(400, 2);
    ASSERT_EQ(pool->send_payload(second.data(), second.size()), 0);
    ASSERT_TRUE(run_until([&] { return events.payloads.size() == 2; }));
    EXPECT_EQ(events.payloads[1], second);

    // A port of 0 and an error report change nothing but a log line.
    bridges[0]->send_server_port_changed(0);
    bridges[0]->send_error_report("Quota exceeded");
    ASSERT_TRUE(run_until([&] { return logged("New port is undefined") && logged("sent error: Quota exceeded"); }));
    EXPECT_EQ(socket->as_udp().remote_endpoint().port(), new_port);
    EXPECT_FALSE(socket->broken);
}

struct RejectionCase {
    uint32_t status;
    const char* reason;
};

class Rejection : public RelayTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(Rejection, ReportsTheReasonAndMarksTheSocketBroken) {
    const RejectionCase& c = GetParam();
    start_bridges(1);
    auto knobs = bridges[0]->knobs();
    knobs.setup_status = c.status;
    bridges[0]->set_knobs(knobs);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    const auto socket = pool->get_sockets().at(0);
    ASSERT_TRUE(run_until([&] { return !events.rejections.empty(); }, 5s));
    EXPECT_EQ(events.rejections.front(), c.reason);
    EXPECT_TRUE(socket->broken);
    EXPECT_FALSE(socket->accepted);
    EXPECT_FALSE(pool->is_closed()) << "a rejection leaves the pool open";
}

INSTANTIATE_TEST_SUITE_P(Statuses, Rejection,
                         ::testing::Values(RejectionCase{1, "FS is connecting to DS"},
                                           RejectionCase{3, "{DEA74309-7A32-4EAA-B3CB-1FC1883C0C30}"},
                                           RejectionCase{4, "Refused"}, RejectionCase{5, "<unknown>"},
                                           RejectionCase{6, "Too many connections on FS"},
                                           RejectionCase{7, "Too many connections on FS for this user"},
                                           RejectionCase{8, "<unknown>"}, RejectionCase{9, "DS is offline"},
                                           RejectionCase{10, "Invalid authentication token"},
                                           RejectionCase{11, "Incompatible BS"}, RejectionCase{12, "Incompatible FS"},
                                           RejectionCase{13, "<unknown>"}),
                         [](const auto& info) { return "status_" + std::to_string(info.param.status); });

TEST_F(RelayTest, SetupResponseWithoutStatusIsOnlyLogged) {
    start_bridges(1);
    auto knobs = bridges[0]->knobs();
    knobs.setup_status = 0;
    bridges[0]->set_knobs(knobs);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return logged("does not contain status"); }, 5s));
    EXPECT_TRUE(events.rejections.empty());
    EXPECT_FALSE(pool->get_sockets().at(0)->broken);
}

TEST_F(RelayTest, PacketFarAheadOfTheWindowBreaksItsSocketOnly) {
    start_bridges(1);
    auto pool = make_pool(2, 1, 0, echo->tcp_echo_port());
    ASSERT_EQ(pool->start(nullptr, 0), 0);
    ASSERT_TRUE(run_until([&] { return bridges[0]->counters().setups_accepted == 1; }));
    const auto socket = pool->get_sockets().at(0);

    std::vector<uint8_t> far;
    const auto& session = pool->get_session_id();
    libtarnova::proxy_protocol::SessionId id;
    std::copy(session.begin(), session.end(), id.begin());
    const std::string payload = "far";
    libtarnova::proxy_protocol::build_data_message(
        far, id, 1 + libtarnova::BridgePool::sequence_window,
        libtarnova::BufferView(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    bridges[0]->send_raw(far);
    ASSERT_TRUE(run_until([&] { return logged("is too far ahead"); }, 5s));
    EXPECT_TRUE(socket->broken);
    EXPECT_TRUE(events.downstream.empty());
    EXPECT_FALSE(pool->is_closed());
}

TEST_F(RelayTest, UnconfirmedCountStopsAtItsLimit) {
    start_bridges(1);
    auto pool = make_pool(4, 0, 1, echo->udp_sink_port());
    const char byte = 'x';
    for (int i = 0; i < 65536 + 10; ++i) {
        ASSERT_EQ(pool->send_payload(&byte, 1), 0);
    }
    EXPECT_EQ(pool->get_unconfirmed_count(), 65535);
}

} // namespace
} // namespace relay_test
