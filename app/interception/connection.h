#pragma once

// One relayed connection: the game's side (a TCP socket accepted by the local server, or a UDP flow) joined to
// a core-library bridge pool. Held by shared pointer: the local server's map and the application object's lists
// hold it, the connection table's UDP blocks keep a weak reference. Its relay state is touched only on the I/O
// thread; the flags and counters that other threads read are atomic.

#include "interception/connection_info.h"
#include "interception/intercepted_app.h"
#include "interception/proxy_conn_owner.h"

#include <libtarnova/api.h>
#include <libtarnova/bridge_pool.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tarnova {

using SharedBuffer = std::shared_ptr<std::vector<char>>;

// Bytes per second over the last five seconds, in per-second slots keyed by the steady-clock second.
class RateCounter {
public:
    void add(uint64_t bytes);
    // Sum over the slots of the last five seconds.
    uint64_t recent() const;

private:
    struct Slot {
        std::atomic<int64_t> second{-1};
        std::atomic<uint64_t> bytes{0};
    };
    std::array<Slot, 5> ring;
};

// Ring of the last 10 round-trip times; a sample is a spike when it exceeds mean + 3 standard deviations + 3 ms
// of the stored ones (with at least 3 stored).
class RttSpikeDetector {
public:
    bool add_sample(int32_t milliseconds);

private:
    std::array<int32_t, 10> samples{};
    size_t count = 0;
    size_t next = 0;
};

struct TcpRelayState {
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    bool remote_fin = false;                   // the game server closed its sending side
    bool app_fin = false;                      // the game closed its sending side
    std::deque<SharedBuffer> downstream_queue; // the front one is being written
    bool upstream_open = true;                 // the pool takes more upstream payload
    std::array<SharedBuffer, 2> read_buffers;
    uint32_t reads_in_flight = 0; // bit 0 and bit 1
};

struct UdpRelayState {
    boost::asio::ip::udp::endpoint reply_endpoint{boost::asio::ip::udp::v4(), 0};
    std::shared_ptr<std::vector<uint8_t>> nf_options;
    uint64_t nf_endpoint_id = 0;
    boost::asio::ip::udp::endpoint remote_address{boost::asio::ip::udp::v4(), 0};
};

struct PingStatistics {
    int32_t minimum = 0;
    int32_t maximum = 0;
    uint64_t count = 0;
    int64_t sum = 0;
    double jitter = 0;
    int32_t previous = 0;
};

class Connection {
public:
    Connection(const libtarnova::CreateConnectionArgs& args, std::shared_ptr<libtarnova::BridgePool> pool,
               const InterceptedApp* app, std::shared_ptr<const ProxyConnOwner> owner, bool remote_is_ipv6,
               bool not_main_connection, std::optional<uint32_t> log_duration_ms);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The endpoints of the connection-table block this connection relays.
    void setEndpoints(const ConnectionInfo& info);
    void addPingSample(int32_t milliseconds);
    PingStatistics pingStatistics() const;

    static int64_t liveCount();

    const libtarnova::BridgePoolID id;
    const std::shared_ptr<libtarnova::BridgePool> pool;
    const InterceptedApp* const app;
    const std::shared_ptr<const ProxyConnOwner> owner;
    const int32_t protocol; // 2 TCP, 4 UDP
    const bool is_ipv6;
    const bool not_main_connection;
    const std::optional<uint32_t> log_duration_ms;
    const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();

    std::atomic<bool> closed{false};
    std::atomic<bool> detached{false};
    std::atomic<bool> reattach_pending{false};
    std::atomic<uint64_t> upstream_bytes{0};
    std::atomic<uint64_t> downstream_bytes{0};
    RateCounter upstream_rate;
    RateCounter downstream_rate;
    bool announced = false;
    bool closing_reported = false;

    // Endpoints: the game's address and port, the game server's, and the IPv4 form of a mapped server address.
    boost::asio::ip::address local_address;
    uint16_t local_port = 0;
    boost::asio::ip::address remote_address;
    uint16_t remote_port = 0;
    boost::asio::ip::address remote_ipv4;

    std::variant<TcpRelayState, UdpRelayState> relay;
    std::optional<RttSpikeDetector> rtt_spikes;

private:
    mutable std::mutex ping_mutex;
    PingStatistics pings;
};

} // namespace tarnova
