#pragma once

// One transport connection of a bridge pool to one bridge server, over TCP or UDP, IPv4 or IPv6, optionally
// bound to a chosen local interface. It owns the operating-system socket, the receive buffer that the packet
// framing works on, an outbound queue whose sender keeps at most one send in flight, its flags and counters.
// The pool drives everything else (connecting, set-up exchange, receiving, failure handling).

#include <libtarnova/buffer.h>
#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/ping.h>
#include <libtarnova/records.h>
// WithIoContext: an asio object paired with the io_context it was made on.
#include <libtarnova/webservice.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/circular_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace libtarnova {

class BridgePool;
class BridgeServer;
struct OutboundPacket;

enum class BridgeProtocol : uint8_t { tcp = 0, udp = 1 };

// A first-in first-out queue of shared packets that keeps its memory: it grows by doubling and never
// shrinks, so a busy socket stops allocating once it has reached its working size.
class TARNOVA_API PacketQueue {
public:
    using Item = std::shared_ptr<OutboundPacket>;
    using Storage = boost::circular_buffer<Item>;

    void push_back(Item item);
    Item pop_front();
    bool empty() const noexcept { return items.empty(); }
    size_t size() const noexcept { return items.size(); }
    Storage::iterator begin() noexcept { return items.begin(); }
    Storage::iterator end() noexcept { return items.end(); }
    Storage::const_iterator begin() const noexcept { return items.begin(); }
    Storage::const_iterator end() const noexcept { return items.end(); }
    const Item& front() const { return items.front(); }
    Storage::iterator erase(Storage::iterator it) { return items.erase(it); }
    // Removes every item for which the predicate holds, keeping the order of the rest.
    template <typename Predicate> void erase_if(Predicate&& predicate) {
        auto out = items.begin();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (!predicate(*it)) {
                if (out != it) {
                    *out = std::move(*it);
                }
                ++out;
            }
        }
        for (auto excess = items.end() - out; excess > 0; --excess) {
            items.pop_back();
        }
    }

private:
    Storage items;
};

class TARNOVA_API BridgePoolSocket : public std::enable_shared_from_this<BridgePoolSocket> {
public:
    using TcpSocket = WithIoContext<boost::asio::ip::tcp::socket>;
    using UdpSocket = WithIoContext<boost::asio::ip::udp::socket>;
    using Clock = std::chrono::steady_clock;

    BridgePoolSocket(const std::shared_ptr<boost::asio::io_context>& io_context, BridgePoolID pool_id,
                     BridgeProtocol protocol, const Route& route,
                     const std::shared_ptr<NetworkInterface>& network_interface);
    ~BridgePoolSocket();
    BridgePoolSocket(const BridgePoolSocket&) = delete;
    BridgePoolSocket& operator=(const BridgePoolSocket&) = delete;

    // Sends the next queued packet unless a send is in flight, the socket is not ready or closed.
    void activate_sender();
    // Writes every queued packet with blocking sends. Blocks the calling thread: not for the I/O thread.
    void send_all_packets_synchronously();
    // Lets the sender write what is queued, then closes; closes at the deadline at the latest. Never blocks.
    void flush_and_close(std::chrono::nanoseconds deadline);
    // Idempotent.
    void close();
    // Reads and discards until the bridge closes its side, then closes: a TCP socket closed with unread bytes
    // resets the connection, and the bridge would lose what it has not read yet. Called by the pool's receive
    // completion of a drained socket, or by the socket itself.
    void drain();
    bool is_draining() const noexcept { return draining_; }

    boost::asio::ip::tcp::socket& as_tcp() { return std::get<TcpSocket>(socket).value; }
    boost::asio::ip::udp::socket& as_udp() { return std::get<UdpSocket>(socket).value; }
    boost::asio::ip::tcp::socket* as_nullable_tcp() noexcept {
        auto* s = std::get_if<TcpSocket>(&socket);
        return s != nullptr ? &s->value : nullptr;
    }
    boost::asio::ip::udp::socket* as_nullable_udp() noexcept {
        auto* s = std::get_if<UdpSocket>(&socket);
        return s != nullptr ? &s->value : nullptr;
    }

    BridgePoolID pool_id;
    Route route;
    std::shared_ptr<BridgeServer> bridge;
    std::shared_ptr<NetworkInterface> network_interface;
    Buffer receive_buffer;
    // This socket's own set-up request on a dual-bridge route.
    Buffer request_buffer;
    Clock::time_point last_receive_time;
    BridgeProtocol protocol;
    std::variant<std::monostate, TcpSocket, UdpSocket> socket;

    bool ipv4 = false;
    bool ipv6 = false;
    bool ready = false;    // the set-up request has been sent: queued packets may flow
    bool accepted = false; // the bridge accepted the connection
    bool closed = false;
    bool broken = false; // a send or receive failed: the pool replaces the socket
    bool sending = false;
    bool receiving = false; // the pool's TCP read is in flight

    // Steady-clock nanoseconds before which the next receive does not start; 0 for none.
    int64_t receive_pause_deadline = 0;
    std::unique_ptr<boost::asio::steady_timer> receive_timer;
    PacketQueue outbound_queue;
    std::atomic<uint64_t> bytes_sent{0};
    std::atomic<uint64_t> bytes_received{0};

private:
    // Hands every queued datagram to the kernel, many per system call; waits for room when it has none.
    void send_datagrams(boost::asio::ip::udp::socket& udp);
    // Writes the queued packets (up to a batch) with one gathered write.
    void write_stream(boost::asio::ip::tcp::socket& tcp);
    void on_stream_written(const boost::system::error_code& error, size_t bytes);
    void on_writable(const boost::system::error_code& error);
    void on_send_failed(const boost::system::error_code& error);

    void finish_flush();

    // The packets of the stream write in flight, kept alive until it completes, and their buffers. Both keep
    // their memory, so a busy socket stops allocating.
    std::vector<std::shared_ptr<OutboundPacket>> in_flight_;
    std::vector<boost::asio::const_buffer> gather_;

    // Set by flush_and_close: close once the queue has drained.
    bool closing_ = false;
    bool draining_ = false;
    std::unique_ptr<boost::asio::steady_timer> flush_timer_;
};

// Handed to tarnova_callback_connection_socket_created; valid during the call (copies share the references).
struct BridgePoolSocketStartupInfo {
    std::shared_ptr<BridgePool> pool;
    std::shared_ptr<BridgePoolSocket> socket;
    Route route;
    int64_t created = 0;    // steady-clock nanoseconds
    uint32_t protocol = 0;  // 2 TCP, 4 UDP
    uint8_t ip_version = 0; // 4 or 6
};

} // namespace libtarnova

// Socket events for the main program; each is read at the moment of the call and skipped when null. All are
// called on the I/O thread, except the deleted one, which runs wherever the last reference goes.
TARNOVA_EXTERN_C
TARNOVA_API void (*tarnova_callback_connection_socket_created)(const libtarnova::BridgePoolSocketStartupInfo* info);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_socket_closed)(
    const std::shared_ptr<libtarnova::BridgePoolSocket>& socket);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_socket_deleted)(libtarnova::BridgePoolSocket* socket);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_socket_rtt_measured)(
    const std::shared_ptr<libtarnova::BridgePoolSocket>& socket, libtarnova::Ping rtt);
