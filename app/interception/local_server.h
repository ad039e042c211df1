#pragma once

// The local end of every intercepted game connection. The packet side steers a game's TCP connection to one of
// the two TCP acceptors (or its UDP datagrams to the UDP socket, or into the connection table's queue) and
// records the flow in the connection table; the local server finds the flow's block, asks the core library for a
// bridge pool, wraps both in a Connection and relays both ways with back-pressure: the game's socket is not read
// while the pool has no room, and the pool's bridge reads are pushed back while the game's socket is slow.
//
// Only what the capture redirected is accepted: a TCP connection must come from the addresses its block
// records, and a datagram without a block is dropped without leaving anything behind. The acceptors listen on
// the listen addresses (loopback unless the packet side gives its own capture addresses), never on every
// interface; the dual-stack UDP socket of the packet-filter method is the one exception, and it serves only
// flows that have a block.
//
// Everything but start() and stop() runs on the I/O thread of the io_context; the connection map, relay states
// and buffer pool have no locks.

#include "core/packet_redirection.h"
#include "interception/connection.h"
#include "interception/protocol_control_blocks.h"

#include <libtarnova/api.h>
#include <libtarnova/bridge_pool.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarnova {

// One datagram as the UDP side sees it.
struct DatagramSource {
    uint16_t local_port = 0;                 // host order: the game's socket port
    boost::asio::ip::address remote_address; // a mapped IPv4 address turned into IPv4
    boost::asio::ip::udp::endpoint endpoint; // the sender (packet filter) or the game's destination (queue)
};

class LocalServer : public std::enable_shared_from_this<LocalServer> {
public:
    struct Ports {
        uint16_t tcp_ipv4 = 0;
        uint16_t tcp_ipv6 = 0;
        uint16_t udp = 0;
    };

    struct ListenAddresses {
        boost::asio::ip::address_v4 ipv4 = boost::asio::ip::address_v4::loopback();
        boost::asio::ip::address_v6 ipv6 = boost::asio::ip::address_v6::loopback();
    };

    // Most pooled downstream buffers kept for reuse; beyond it buffers are made for one use and freed.
    static constexpr size_t buffer_pool_limit = 256;

    LocalServer(DivertDriver method, std::shared_ptr<ProtocolControlBlocks> table,
                std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<libtarnova::API> api);
    // With the application object's client base; throws std::runtime_error "[Proxy] Client base is not
    // available" when there is none.
    static std::shared_ptr<LocalServer> create(DivertDriver method, std::shared_ptr<ProtocolControlBlocks> table);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Before start: where the TCP acceptors listen (the packet filter passes the capture's own addresses).
    void set_listen_addresses(const ListenAddresses& addresses) { listen = addresses; }
    // Before start, for tests: the timings of every pool this server creates.
    void set_pool_timings(const libtarnova::BridgePoolTimings& timings) { pool_timings = timings; }

    // Once, before the packet side starts: listens, starts accepting and receiving, and takes over the core
    // library's connection callbacks. Socket failures throw boost::system::system_error.
    Ports start();
    // Any thread; the first call closes the acceptors, the UDP socket and every connection ("Local server
    // stopped"), each reported closing and closed once.
    void stop();

    std::shared_ptr<Connection> find_connection(libtarnova::BridgePoolID id) const;
    size_t connection_count() const { return connections.size(); }
    size_t buffer_pool_size() const { return buffer_pool.size(); }

    // Set before start (the application object's handlers).
    std::function<void(const std::shared_ptr<Connection>&)> on_connection_created;
    std::function<void(const std::shared_ptr<Connection>&)> on_connection_closing;
    std::function<void(const std::shared_ptr<Connection>&)> on_connection_closed;
    std::function<void(const std::shared_ptr<Connection>&, const char*)> on_connection_rejected;
    std::function<void()> on_high_rtt_detected;
    // Whether the traffic shaper is on and shapes only while the relay is slow (then pings watch for spikes).
    std::function<bool()> shape_only_on_slow;
    // The connection-filter method's way of handing a downstream datagram to the game (the kit's re-injection).
    std::function<void(Connection&, const UdpRelayState&, const char*, size_t)> deliver_udp_downstream;

    // The running server that the core library's callbacks reach.
    static std::shared_ptr<LocalServer> instance();

    // Upstream handling of one datagram (both methods end here).
    void handle_udp_datagram(const DatagramSource& source, const char* data, size_t length);
    void process_queued_datagrams();

    SharedBuffer acquire_buffer(size_t size);

private:
    friend struct LocalServerCallbacks;

    uint16_t start_tcp_local_server(int version);
    void accept_next(boost::asio::ip::tcp::acceptor& acceptor);
    void accept_tcp_connection(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket,
                               const boost::system::error_code& error);
    bool matches_redirection(const boost::asio::ip::tcp::socket& socket, const boost::asio::ip::address& peer,
                             const ConnectionInfo& info) const;
    void read_from_app(const std::shared_ptr<Connection>& connection);
    void on_app_payload(const std::shared_ptr<Connection>& connection, size_t index,
                        const boost::system::error_code& error, size_t bytes);
    void write_to_app(const std::shared_ptr<Connection>& connection);
    void on_app_write_done(const std::shared_ptr<Connection>& connection, const boost::system::error_code& error);
    uint16_t start_udp();
    void receive_udp(size_t slot);
    void on_udp_received(const boost::system::error_code& error, size_t bytes, size_t slot);
    void close_all();
    std::shared_ptr<libtarnova::BridgePool> make_pool(const libtarnova::CreateConnectionArgs& args, const char* what);

    // Callback bodies, on the I/O thread.
    void payload_received(libtarnova::BridgePool& pool, const char* data, size_t size);
    void upstream_buffer_state_changed(libtarnova::BridgePool& pool, bool has_room);
    void tcp_fin_received(libtarnova::BridgePool& pool);
    void close_initiated(libtarnova::BridgePool& pool);
    void closed(libtarnova::BridgePool& pool);
    void rejected(libtarnova::BridgePool& pool, const char* reason);
    void ping_measured(libtarnova::BridgePool& pool, libtarnova::Ping ping);

    struct UdpReceiveSlot {
        std::vector<char> buffer;
        boost::asio::ip::udp::endpoint sender;
    };

    const DivertDriver method;
    const std::shared_ptr<ProtocolControlBlocks> table;
    const std::shared_ptr<boost::asio::io_context> io;
    const std::shared_ptr<libtarnova::API> api;
    std::atomic<bool> stopped{false};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_v4;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_v6;
    std::optional<boost::asio::ip::udp::socket> udp_socket;
    std::array<UdpReceiveSlot, 2> udp_slots;
    std::vector<SharedBuffer> buffer_pool;
    struct PoolIdHash {
        size_t operator()(libtarnova::BridgePoolID id) const noexcept { return id.value; }
    };
    std::unordered_map<libtarnova::BridgePoolID, std::shared_ptr<Connection>, PoolIdHash> connections;
    ListenAddresses listen;
    std::optional<libtarnova::BridgePoolTimings> pool_timings;
};

// The arguments of a bridge pool for one flow of the app; no value (after an Error line) when the app has no
// final server to use.
std::optional<libtarnova::CreateConnectionArgs> make_create_connection_args(const InterceptedApp& app,
                                                                            const InterceptionRule* rule, bool tcp,
                                                                            const TARNOVA_HOST_ADDRESS& destination,
                                                                            uint16_t port, const ProxyConnOwner& owner);

// The logging duration of the app's first connection-logging rule that matches the connection.
std::optional<uint32_t> find_log_connection_rule(const InterceptedApp& app, const ConnectionInfo& info,
                                                 const std::wstring& process_name);

// The destination as the core library takes it; false for an address of neither family.
bool toHostAddress(const boost::asio::ip::address& address, TARNOVA_HOST_ADDRESS& out);

} // namespace tarnova
