// Many short UDP connections through one test bridge, as a game's server browser makes them: each sends one
// datagram, waits for the answer and closes.

#include "relay_fixture.h"

#include <map>

namespace relay_test {
namespace {

std::map<const libtarnova::BridgePool*, std::string>* answers = nullptr;

TEST_F(RelayTest, ThousandShortUdpConnectionsAllGetTheirEcho) {
    // The product's durations: a socket is replaced only after 6 s of silence.
    timings = libtarnova::BridgePoolTimings{};
    start_bridges(1);
    std::map<const libtarnova::BridgePool*, std::string> received;
    answers = &received;
    tarnova_callback_connection_payload_received = [](libtarnova::BridgePool& pool, const char* data, size_t size) {
        (*answers)[&pool].assign(data, size);
        pool.close("answered");
    };

    constexpr int count = 1000;
    std::map<const libtarnova::BridgePool*, std::string> sent;
    for (int i = 0; i < count; ++i) {
        auto pool = make_pool(4, 0, 1, echo->udp_echo_port());
        const std::string datagram = pattern(64 + i % 200, static_cast<uint32_t>(i) + 1);
        sent[pool.get()] = datagram;
        ASSERT_EQ(pool->start(datagram.data(), datagram.size()), 0);
    }
    const bool all = run_until([&] { return received.size() == sent.size(); }, 5s);
    size_t missing = 0, wrong = 0;
    for (const auto& [pool, datagram] : sent) {
        const auto it = received.find(pool);
        missing += it == received.end() ? 1 : 0;
        wrong += it != received.end() && it->second != datagram ? 1 : 0;
    }
    const auto c = bridges[0]->counters();
    EXPECT_TRUE(all) << missing << " of " << count << " got no echo within 5 s; the bridge saw " << c.setup_requests
                     << " set-up requests and " << c.data_received << " data packets";
    EXPECT_EQ(wrong, 0u) << "answers reached the wrong connection";
    EXPECT_EQ(c.data_received, static_cast<uint64_t>(count)) << "each datagram goes to the bridge once";
    answers = nullptr;
}

} // namespace
} // namespace relay_test
