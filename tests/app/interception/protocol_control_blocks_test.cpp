#include "interception/protocol_control_blocks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

using namespace tarnova;
using namespace tarnova::tcp_flags;

namespace {

struct Step {
    bool from_app;
    uint8_t flags;
    uint32_t state_after;
    TcpSegmentOutcome outcome;
};

struct Sequence {
    const char* name;
    uint32_t start;
    std::vector<Step> steps;
};

constexpr auto fwd = TcpSegmentOutcome::forward;
constexpr auto erase = TcpSegmentOutcome::forward_and_erase;
constexpr auto skip = TcpSegmentOutcome::not_handled;
constexpr auto reset = TcpSegmentOutcome::erase_and_reset;
constexpr bool app = true;
constexpr bool ls = false;

TEST(TcpControlBlockState, Sequences) {
    const std::vector<Sequence> sequences = {
        {"handshake, data, app closes first",
         0,
         {{app, syn, 1, fwd},
          {ls, syn | ack, 2, fwd},
          {app, ack, 3, fwd},
          {app, ack, 3, fwd},
          {ls, ack, 3, fwd},
          {app, fin | ack, 4, fwd},
          {ls, fin | ack, 5, fwd},
          {app, ack, 0, erase}}},
        {"two FINs from one side", 3, {{ls, fin | ack, 4, fwd}, {ls, fin | ack, 5, fwd}, {ls, ack, 0, erase}}},
        {"repeated last FIN stays in the last state", 5, {{app, fin | ack, 5, fwd}, {app, ack, 0, erase}}},
        {"RST from the app", 3, {{app, rst, 0, erase}}},
        {"RST from the local server", 2, {{ls, rst | ack, 0, erase}}},
        {"SYN+ACK outside state 1 is not reflected", 0, {{ls, syn | ack, 0, skip}}},
        {"SYN+ACK in state 3", 3, {{ls, syn | ack, 3, skip}}},
        {"SYN+ACK in state 5", 5, {{ls, syn | ack, 5, skip}}},
        {"connection from before the redirection", 0, {{app, ack, 0, reset}}},
        {"plain ACK of the app in state 1", 1, {{app, ack, 1, skip}}},
        {"local server's plain segments early", 1, {{ls, ack, 1, skip}}},
        {"local server's segment without ACK in state 5", 5, {{ls, 0, 5, skip}}},
        {"SYN again re-fills the block", 4, {{app, syn, 1, fwd}}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        uint32_t state = s.start;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& step = s.steps[i];
            EXPECT_EQ(advanceTcpState(state, step.from_app, step.flags), step.outcome) << "step " << i;
            EXPECT_EQ(state, step.state_after) << "step " << i;
        }
    }
    // SYN+ACK from the local server leaves states 0, 2, 3, 4 and 5 as they are.
    for (uint32_t start : {0u, 2u, 3u, 4u, 5u}) {
        uint32_t state = start;
        EXPECT_EQ(advanceTcpState(state, ls, syn | ack), skip);
        EXPECT_EQ(state, start);
    }
}

TEST(ProtocolControlBlocks, KeysAndNewBlocks) {
    ProtocolControlBlocks table;
    table.tcp_connections[{true, 50000}].state = 3;
    table.tcp_connections[{false, 50000}].state = 1;
    EXPECT_EQ(table.tcp_connections.size(), 2u) << "IPv4 and IPv6 blocks of one port are different";
    EXPECT_EQ((table.tcp_connections[{true, 50000}].state), 3u);

    const UdpControlBlockKey key{40000, boost::asio::ip::make_address("203.0.113.7")};
    UdpControlBlock& block = table.udp_connections[key];
    EXPECT_TRUE(block.connection.expired());
    ASSERT_TRUE(block.is_connection_being_created);
    EXPECT_TRUE(block.is_connection_being_created->try_lock()) << "a new block's creation guard is free";
    block.is_connection_being_created->unlock();
    UdpControlBlock& other = table.udp_connections[{40000, boost::asio::ip::make_address("::ffff:203.0.113.7")}];
    EXPECT_NE(block.is_connection_being_created, other.is_connection_being_created);
    EXPECT_EQ(table.udp_connections.size(), 2u);
}

TEST(ProtocolControlBlocks, QueuedDatagramsAreOneBlockAndLeaveWithTheTable) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(3074);
    const std::vector<uint8_t> payload(QueuedDatagram::max_length, 0x5A);
    EXPECT_EQ(QueuedDatagram::make(4, 1, &remote, sizeof(remote), payload.data(), QueuedDatagram::max_length + 1),
              nullptr);
    EXPECT_EQ(QueuedDatagram::make(4, 1, &remote, sizeof(remote), payload.data(), -1), nullptr);
    auto table = std::make_unique<ProtocolControlBlocks>();
    for (int32_t size : {0, 1, QueuedDatagram::max_length}) {
        QueuedDatagram* d = QueuedDatagram::make(4, 50000, &remote, sizeof(remote), payload.data(), size);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->length, size);
        EXPECT_EQ(d->payload, reinterpret_cast<uint8_t*>(d) + sizeof(QueuedDatagram));
        EXPECT_EQ(std::memcmp(d->payload, payload.data(), size_t(size)), 0);
        sockaddr_in back;
        std::memcpy(&back, d->remote, sizeof(back));
        EXPECT_EQ(ntohs(back.sin_port), 3074);
        table->upstream_queue.push_back(d);
    }
    // The table frees what is still queued (the sanitizer builds catch a leak or a double free).
    bool hook_released = false;
    auto marker = std::shared_ptr<void>(nullptr, [&](void*) { hook_released = true; });
    table->on_upstream_datagrams = [marker] {};
    marker.reset();
    table.reset();
    EXPECT_TRUE(hook_released);
}

} // namespace
