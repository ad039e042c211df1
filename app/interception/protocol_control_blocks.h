#pragma once

// The connection table one proxy run shares between the packet side and the local server. The packet side
// records each game connection it steers to the local server (as the game opened it, with the app, rule and
// owner); the local server, which only sees a redirected socket, finds them here by the game's local port.
// A plain structure: its users follow the guards documented on each member.
//
// Guards: tcp_lock is always taken alone and exclusively; udp_mutex may be held while a block's creation guard
// is try-locked (never waited for); upstream_mutex guards the queue only and on_upstream_datagrams is never
// called with it held. Owners and rules are copied out under the guard and used after it is released.

#include "interception/connection_info.h"
#include "interception/intercepted_app.h"
#include "interception/proxy_conn_owner.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarnova {

class Connection;

struct TcpControlBlockKey {
    bool is_ipv4 = true;     // the flow's remote address is IPv4
    uint16_t local_port = 0; // host order: the game's socket port
    bool operator==(const TcpControlBlockKey&) const = default;
};

struct TcpControlBlockKeyHash {
    size_t operator()(const TcpControlBlockKey& key) const noexcept;
};

struct TcpControlBlock {
    const InterceptedApp* app = nullptr;
    ConnectionInfo connection_info;
    uint32_t state = 0; // packet-filter method only, see TcpState
    std::shared_ptr<const ProxyConnOwner> owner;
    std::shared_ptr<const InterceptionRule> rule;
    uint64_t nf_endpoint_id = 0; // connection-filter method only
};

struct UdpControlBlockKey {
    uint16_t local_port = 0;                 // host order
    boost::asio::ip::address remote_address; // family, bytes and scope id
    bool operator==(const UdpControlBlockKey&) const = default;
};

struct UdpControlBlockKeyHash {
    size_t operator()(const UdpControlBlockKey& key) const noexcept;
};

struct UdpControlBlock {
    const InterceptedApp* app = nullptr;
    ConnectionInfo connection_info;
    std::shared_ptr<const ProxyConnOwner> owner;
    std::shared_ptr<const InterceptionRule> rule;
    std::weak_ptr<Connection> connection;
    // Held by whoever creates this flow's relayed connection; others only try-lock it. Never empty.
    std::shared_ptr<std::mutex> is_connection_being_created = std::make_shared<std::mutex>();
    std::optional<std::chrono::steady_clock::time_point> first_seen; // only while a log exists
    std::shared_ptr<std::vector<uint8_t>> nf_options;
    uint64_t nf_endpoint_id = 0;
};

// One datagram of the connection-filter path waiting for the local server: header and payload in one block
// from the C allocator, released with std::free.
struct QueuedDatagram {
    static constexpr int32_t max_length = 16384;

    uint8_t ip_version = 4;
    uint16_t local_port = 0;            // host order
    alignas(8) uint8_t remote[28] = {}; // sockaddr_in or sockaddr_in6 as the game sent to it
    uint8_t* payload = nullptr;
    int32_t length = 0;

    // Null when the length is negative or above max_length, or when memory runs out.
    static QueuedDatagram* make(uint8_t ip_version, uint16_t local_port, const void* remote, size_t remote_size,
                                const void* data, int32_t length);
};

struct QueuedDatagramFree {
    void operator()(QueuedDatagram* d) const noexcept;
};

struct ProtocolControlBlocks {
    std::mutex tcp_lock;
    std::unordered_map<TcpControlBlockKey, TcpControlBlock, TcpControlBlockKeyHash> tcp_connections;
    std::mutex udp_mutex;
    std::unordered_map<UdpControlBlockKey, UdpControlBlock, UdpControlBlockKeyHash> udp_connections;
    std::mutex upstream_mutex;
    std::deque<QueuedDatagram*> upstream_queue;
    std::function<void()> on_upstream_datagrams;

    ProtocolControlBlocks() = default;
    ProtocolControlBlocks(const ProtocolControlBlocks&) = delete;
    ProtocolControlBlocks& operator=(const ProtocolControlBlocks&) = delete;
    // Releases the hook, every queued datagram, the UDP blocks and the TCP blocks, in that order.
    ~ProtocolControlBlocks();
};

// Handshake and teardown state of a redirected TCP connection (packet-filter method).
enum TcpState : uint32_t {
    tcp_state_none = 0,        // new block, or an app's connection that did not start through the redirection
    tcp_state_syn = 1,         // the game's SYN was redirected
    tcp_state_syn_ack = 2,     // the local server answered
    tcp_state_established = 3, //
    tcp_state_one_fin = 4,     // one side has sent FIN
    tcp_state_both_fins = 5,   // both sides have sent FIN
};

enum class TcpSegmentOutcome {
    not_handled,       // the redirection leaves the frame to the normal path
    forward,           // reflect the segment
    forward_and_erase, // reflect it; the block is gone (state 0)
    erase_and_reset,   // an app connection opened before the redirection: erase the block, answer with RST
};

namespace tcp_flags {
inline constexpr uint8_t fin = 0x01;
inline constexpr uint8_t syn = 0x02;
inline constexpr uint8_t rst = 0x04;
inline constexpr uint8_t ack = 0x10;
} // namespace tcp_flags

// One segment through the state machine: `from_app` is the game's side, else the local server's. Updates
// `state` and says what becomes of the segment and the block.
TcpSegmentOutcome advanceTcpState(uint32_t& state, bool from_app, uint8_t flags);

} // namespace tarnova
